/*
 * Puts buttons, panels, group boxes, tabbed pages and labels on top of Qt widgets, keeping state
 * of their own where Qt's differs from what is wanted. Button handlers run through GuardedCall, so
 * an exception ends in the application's error report. A page control owns the list of sheets, and
 * a sheet whose tab visibility changes calls back into it to rebuild the bar. Label setters store
 * their value first, then derive the shown text, size or tooltip from it again.
 */
#include "controls.h"

#include <QKeyEvent>
#include <QPainter>
#include <QShortcut>
#include <qdrawutil.h>

TButton::TButton(QWidget* parent, TForm& form, const std::string& caption) : QPushButton(parent), FForm(form)
{
    SetCaption(caption);
    setAutoDefault(false);
    // The modal result is set before OnClick runs, so the handler finds it already in place and
    // can still replace it.
    connect(this, &QPushButton::clicked, [this] {
        GuardedCall([this] {
            if (ModalResult != mrNone)
                FForm.SetModalResult(ModalResult);
            if (OnClick)
                OnClick();
        });
    });
}

void TButton::SetDefault(bool value)
{
    FDefault = value;
    setDefault(value);
    FForm.SetDefaultButton(value ? this : nullptr);
}

void TButton::keyPressEvent(QKeyEvent* event)
{
    // With autoDefault off, Qt would press only the default button on Enter; here the focused
    // button is clicked.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    // Keys that carry no text, such as the arrows, skip the handler and keep Qt's own behaviour.
    if (OnKeyPress && !event->text().isEmpty()) {
        char key = event->key() == Qt::Key_Escape ? 27 : static_cast<char>(event->text().at(0).unicode() & 0x7F);
        GuardedCall([&] { OnKeyPress(this, key); });
        // The handler saw the character; the form does not. Space still
        // presses the button unless the handler took it away.
        if (key == ' ' && event->key() == Qt::Key_Space)
            QPushButton::keyPressEvent(event);
        else
            event->accept();
        return;
    }
    QPushButton::keyPressEvent(event);
}

void SetDialogFont(QWidget* form)
{
    QFont font = form->font();
    font.setPixelSize(11);
    form->setFont(font);
}

TPanel::TPanel(QWidget* parent) : QFrame(parent) { SetBevels(bvNone, bvRaised); }

void TPanel::SetBevels(TBevelCut inner, TBevelCut outer)
{
    FInner = inner;
    FOuter = outer;
    setFrameShape(QFrame::NoFrame);
    // One pixel for each bevel in use: bvNone with bvRaised gives 1, two bevels give 2. The
    // margins keep a layout's contents off the lines that paintEvent draws.
    const int width = (inner != bvNone) + (outer != bvNone);
    setContentsMargins(width, width, width, width);
    update();
}

void TPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    QRect r = rect();
    for (TBevelCut cut : {FOuter, FInner}) {
        if (cut == bvNone)
            continue;
        qDrawShadePanel(&painter, r, palette(), cut == bvLowered, 1);
        r.adjust(1, 1, -1, -1);
    }
}

TGroupBox::TGroupBox(QWidget* parent, const std::string& caption) : QGroupBox(parent)
{
    setTitle(QString::fromStdString(caption));
    // The caption's blanks keep it clear of the frame line; a reader is
    // given the words.
    setAccessibleName(QString::fromStdString(caption).trimmed());
}

TTabSheet::TTabSheet(TPageControl& owner, const std::string& caption)
    : QWidget(nullptr),
      FOwner(owner),
      FCaption(caption),
      FPage(new QWidget(this))
{
    // The page has a fixed size and does not follow the sheet, which clips whatever reaches past
    // its own edges.
    FPage->setGeometry(0, 0, 2000, 2000);
}

void TTabSheet::SetTabVisible(bool value)
{
    if (FTabVisible == value)
        return;
    FTabVisible = value;
    FOwner.ShowTabs();
}

void TTabSheet::SetPageVisible(bool value)
{
    // Hides only the sheet's contents; its tab stays in the bar.
    FPageVisible = value;
    FPage->setVisible(value);
}

TPageControl::TPageControl(QWidget* parent) : QTabWidget(parent)
{
    // The toolkit changes sheets only while the focus is on the page
    // control; a tabbed dialog does so wherever the focus is in it.
    for (const bool forward : {true, false}) {
        auto* keys = new QShortcut(
            forward ? QKeySequence(Qt::CTRL | Qt::Key_Tab) : QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Tab), this);
        connect(keys, &QShortcut::activated, this, [this, forward] { SelectNextSheet(forward); });
    }
}

void TPageControl::SelectNextSheet(bool forward)
{
    const int tabs = count();
    for (int step = 1; step < tabs; ++step) {
        // The second modulo wraps a negative remainder: with 3 tabs, going back from 0 gives -1,
        // then 2. Stopping before a full round leaves the current tab out, and with no tabs the
        // division is not reached.
        const int index = ((currentIndex() + (forward ? step : -step)) % tabs + tabs) % tabs;
        if (isTabEnabled(index) && isTabVisible(index)) {
            setCurrentIndex(index);
            return;
        }
    }
}

TTabSheet* TPageControl::AddSheet(const std::string& caption)
{
    auto* sheet = new TTabSheet(*this, caption);
    addTab(sheet, QString::fromStdString(caption));
    // This list keeps the order of creation, including sheets whose tab is out of the bar;
    // ShowTabs restores positions from it.
    FSheets.push_back(sheet);
    return sheet;
}

void TPageControl::ShowTabs()
{
    // A hidden tab is taken out of the bar, not only hidden on it: a hidden
    // tab would still be reached by the arrow keys and the wheel.
    TTabSheet* active = ActivePage();
    // Counts the visible sheets passed so far, which is where a returning tab belongs. With A and
    // C in the bar and B shown again, A raises it to 1, B is inserted at 1, and C is then found at
    // 2.
    int index = 0;
    for (TTabSheet* sheet : FSheets) {
        const int at = indexOf(sheet);
        if (!sheet->TabVisible()) {
            if (at >= 0)
                removeTab(at);
            // removeTab does not delete the sheet, so it can be inserted again later.
            sheet->hide();
            continue;
        }
        if (at < 0)
            insertTab(index, sheet, QString::fromStdString(sheet->Caption()));
        ++index;
    }
    // Taking tabs out or putting them in can change the current one. If the active sheet itself
    // was hidden, Qt's choice of a neighbour stands.
    if (active && active->TabVisible())
        setCurrentWidget(active);
}

void TPageControl::SetActivePage(TTabSheet* sheet)
{
    if (sheet && indexOf(sheet) >= 0)
        setCurrentWidget(sheet);
}

void TPageControl::keyPressEvent(QKeyEvent* event)
{
    QTabWidget::keyPressEvent(event);
    // Enter keeps the state Qt left it in, so it can still travel on to the parent; other keys
    // with text stop here.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        return;
    if (!event->text().isEmpty())
        event->accept();
}

TTabSheet* TPageControl::ActivePage() const { return dynamic_cast<TTabSheet*>(currentWidget()); }

std::vector<std::string> TPageControl::VisibleTabs() const
{
    std::vector<std::string> tabs;
    for (auto* sheet : FSheets)
        if (sheet->TabVisible())
            tabs.push_back(sheet->Caption());
    return tabs;
}

void SetBounds(QWidget* widget, int left, int top, int width, int height)
{
    widget->setGeometry(left, top, width, height);
}

TLabel::TLabel(QWidget* parent, const std::string& caption) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetCaption(caption);
}

void TLabel::SetCaption(const std::string& caption)
{
    // The full caption is kept because the label's text may be shortened; SetElideWidth starts
    // from it again.
    FCaption = caption;
    const QString text = QString::fromStdString(caption);
    setText(FElideWidth > 0 ? fontMetrics().elidedText(text, Qt::ElideMiddle, FElideWidth) : text);
    Fit();
}

void TLabel::SetElideWidth(int width)
{
    FElideWidth = width;
    SetCaption(FCaption);
}

void TLabel::SetHint(const std::string& hint)
{
    FHint = hint;
    UpdateToolTip();
}

void TLabel::SetShowHint(bool value)
{
    FShowHint = value;
    UpdateToolTip();
}

// With hints off, an empty text clears both the tooltip and the accessible description.
void TLabel::UpdateToolTip() { SetPlainHint(*this, FShowHint ? FHint : std::string()); }

void TLabel::SetWordWrap(bool value)
{
    setWordWrap(value);
    Fit();
}

void TLabel::SetAutoSize(bool value)
{
    FAutoSize = value;
    Fit();
}

void TLabel::SetPosition(int left, int top) { move(left, top); }

void TLabel::Fit()
{
    if (!FAutoSize)
        return;
    if (wordWrap()) {
        // A wrapping label keeps its width and grows downwards.
        const int w = width() > 1 ? width() : sizeHint().width();
        // heightForWidth gives -1 when the label has no height that depends on width; the size
        // hint serves then.
        resize(w, heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height());
    } else {
        resize(sizeHint());
    }
}
