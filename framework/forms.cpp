#include "forms.h"

#include "controls.h"
#include "platform.h"

#include <algorithm>

#include <QAbstractFileIconProvider>
#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QGridLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPaintEngine>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>
#include <QWindow>

#include <fontconfig/fontconfig.h>
#include <thread>

TApplication* Application = nullptr;

void GuardedCall(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        if (Application)
            Application->HandleException(e);
    } catch (...) {
        if (Application)
            Application->HandleException(Exception("Unknown error"));
    }
}

QString PlainToolTip(const std::string& text)
{
    if (text.empty())
        return {};
    // Qt guesses whether a tooltip is markup; escaping inside a rich-text
    // paragraph makes every character show as itself.
    return QStringLiteral("<p style='white-space:pre'>") + QString::fromStdString(text).toHtmlEscaped() +
           QStringLiteral("</p>");
}

// ---- TApplication ----

TApplication::TApplication(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        FArgs.emplace_back(argv[i] ? argv[i] : "");
    FQtName = argc > 0 && argv[0] ? argv[0] : "vantrel";
    FQtArgv[0] = FQtName.data();
    FQtArgc = 1;
    // Loading the font configuration takes as long as connecting to the
    // display; done beside it, the first window's measuring finds it ready.
    const std::jthread fonts([] { FcInit(); });
    FQt = std::make_unique<QApplication>(FQtArgc, FQtArgv);
    // The menu bar belongs to the window, whose size includes it; asking the
    // desktop for a global menu also costs a bus round trip at start-up.
    QCoreApplication::setAttribute(Qt::AA_DontUseNativeMenuBar);
    Application = this;
    InstallFormsPlatformProviders();
}

TApplication::~TApplication()
{
    SetMainFormColorProvider(nullptr);
    SetFullScreenClientSizeProvider(nullptr);
    SetProgramEndingProvider(nullptr);
    if (Application == this)
        Application = nullptr;
}

void TApplication::RegisterForm(TForm* form)
{
    if (!FMainForm)
        FMainForm = form;
}

void TApplication::UnregisterForm(TForm* form)
{
    if (FMainForm == form)
        FMainForm = nullptr;
}

void TApplication::Run()
{
    if (FMainForm && !FTerminated) {
        FMainForm->show();
        FMainForm->activateWindow();
        FMainForm->setFocus();
        QApplication::exec();
    }
}

void TApplication::Terminate()
{
    FTerminated = true;
    QCoreApplication::exit(0);
}

std::string TApplication::ParamStr(int index) const
{
    if (index < 0 || index >= static_cast<int>(FArgs.size()))
        return {};
    return FArgs[index];
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, int flags)
{
    if (MessageBoxHook)
        return MessageBoxHook(text, caption, flags);
    QString shown = QString::fromStdString(text);
    // A lone carriage return is a line break on the design's platform.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QChar('\r'), QChar('\n'));
    QMessageBox box(FMainForm && FMainForm->isVisible() ? FMainForm : nullptr);
    // Transient for the main window through its parent; a close box only.
    box.setWindowFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    box.setTextFormat(Qt::PlainText);
    box.setIcon((flags & 0xF0) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(shown);
    box.setStandardButtons(QMessageBox::Ok);
    // The window manager cuts a title to the box's width: make room for it in
    // a bold title font beside the frame's icon and buttons.
    if (auto* grid = qobject_cast<QGridLayout*>(box.layout())) {
        QFont titleFont = box.font();
        titleFont.setBold(true);
        const int titleBar = box.style()->pixelMetric(QStyle::PM_TitleBarHeight);
        int width = QFontMetrics(titleFont).horizontalAdvance(box.windowTitle()) + 4 * titleBar;
        if (QScreen* screen = QGuiApplication::primaryScreen())
            width = std::min(width, screen->availableGeometry().width() * 3 / 4);
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Fixed, QSizePolicy::Minimum), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    box.exec();
    FocusMainForm();
    return IDOK;
}

void TApplication::FocusMainForm(const QWidget* closing)
{
    if (FMainForm && FMainForm != closing && FMainForm->isVisible()) {
        FMainForm->activateWindow();
        FMainForm->setFocus(Qt::OtherFocusReason);
    }
}

void TApplication::HandleException(const std::exception& e)
{
    std::string message = e.what();
    if (message.empty())
        message = "Unknown error";
    MessageBox(message, FTitle, MB_ICONERROR);
}

// ---- Platform answers that need the widgets ----

void InstallFormsPlatformProviders()
{
    SetMainFormColorProvider(
        [] { return Application && Application->MainForm() ? Application->MainForm()->Color() : clBtnFace; });
    SetProgramEndingProvider([] { return Application && Application->Terminated(); });
    SetFullScreenClientSizeProvider([] {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return TSize {1024, 768};
        const QRect area = screen->availableGeometry();
        // The client of the main window itself when its whole frame fills the
        // work area, so that a fitted picture leaves title bar, menu and
        // borders on screen.
        TFrameExtents frame;
        int menuBar = 0;
        if (Application && Application->MainForm()) {
            frame = Application->MainForm()->FrameExtents();
            menuBar = Application->MainForm()->MenuBarHeight();
        } else {
            frame.Top = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
        }
        return FullScreenClientArea({area.width(), area.height()}, frame, menuBar);
    });
}

// ---- Controls ----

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
    FCaption = caption;
    setText(QString::fromStdString(caption));
    Fit();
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

void TLabel::UpdateToolTip() { setToolTip(FShowHint ? PlainToolTip(FHint) : QString()); }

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
        resize(w, heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height());
    } else {
        resize(sizeHint());
    }
}

// ---- TImage ----

TImage::TImage(QWidget* parent) : QWidget(parent), FPicture(std::make_unique<TPicture>())
{
    // The control paints its own background, so that nothing behind it is
    // painted where it lies off the desktop.
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    FPicture->OnChange = [this](TObject*) { PictureChanged(); };
    FPicture->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow,
                                  const TRect& r, const std::string& msg) {
        PictureProgress(sender, stage, percent, redrawNow, r, msg);
    };
}

TImage::~TImage()
{
    FPicture->OnChange = nullptr;
    FPicture->OnProgress = nullptr;
}

void TImage::SetStretch(bool value)
{
    if (FStretch != value) {
        FStretch = value;
        update();
    }
}

TRect TImage::DestRect()
{
    TGraphic* graphic = FPicture->Graphic();
    if (!graphic)
        return {};
    if (FStretch)
        return {0, 0, width(), height()};
    const int w = graphic->Width();
    const int h = graphic->Height();
    if (Center) {
        const int left = (width() - w) / 2;
        const int top = (height() - h) / 2;
        return {left, top, left + w, top + h};
    }
    return {0, 0, w, h};
}

void TImage::PictureChanged() { update(); }

void TImage::PictureProgress(TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow, const TRect& r,
                             const std::string& msg)
{
    if (FPreparing && sender == static_cast<TObject*>(FPreparing) && stage == psRunning && r.Height() > 0) {
        if (FReadyRows.Height() <= 0)
            FReadyRows = r;
        else
            FReadyRows = {0, std::min(FReadyRows.Top, r.Top), std::max(FReadyRows.Right, r.Right),
                          std::max(FReadyRows.Bottom, r.Bottom)};
    }
    if (IncrementalDisplay && redrawNow && !FPainting && isVisible())
        repaint();
    if (OnProgress)
        OnProgress(sender, stage, percent, redrawNow, r, msg);
}

void TImage::SchedulePreparation()
{
    if (FPreparationScheduled)
        return;
    FPreparationScheduled = true;
    std::weak_ptr<TGraphic> weak = FPicture->GraphicPtr();
    // Slow preparation (a JPEG decode) runs outside the paint, so that its
    // progress reports can repaint the rows as they arrive.
    QTimer::singleShot(0, this, [this, weak] { Prepare(weak); });
}

void TImage::Prepare(const std::weak_ptr<TGraphic>& weak)
{
    std::shared_ptr<TGraphic> graphic = weak.lock();
    if (!graphic || graphic != FPicture->GraphicPtr()) {
        FPreparationScheduled = false;
        // Another picture came meanwhile; its paint asks for it anew.
        update();
        return;
    }
    // Nothing is painted while a long decode runs: the window first takes
    // its new size and is painted whole, so that no unpainted part or image
    // of the old window stays on screen meanwhile.
    auto* form = dynamic_cast<TForm*>(window());
    if (form && !form->SizeSettled()) {
        QPointer<TImage> self(this);
        form->WhenSizeSettled([self, weak] {
            if (self)
                self->Prepare(weak);
        });
        return;
    }
    if (graphic->NeedsPreparation() && window()->isVisible()) {
        window()->repaint();
        // An opaque control is left out of its window's repaint.
        repaint();
    }
    FPreparationScheduled = false;
    TGraphic* const outer = FPreparing;
    const TRect outerRows = FReadyRows;
    FPreparing = graphic.get();
    FReadyRows = {};
    GuardedCall([&] {
        if (graphic->NeedsPreparation())
            graphic->Prepare();
    });
    FPreparing = outer;
    FReadyRows = outerRows;
    update();
}

QRect TImage::OnScreen() const
{
    // Only X11 and the headless platform know where a window lies.
    static const bool placed =
        QGuiApplication::platformName() == "xcb" || QGuiApplication::platformName() == "offscreen";
    const QScreen* desk = screen();
    if (!placed || !desk || !isVisible())
        return rect();
    // An X server without an active output gives a desktop of no size: then
    // where the window lies is not known.
    QRect all = desk->virtualGeometry();
    if (all.isEmpty())
        return rect();
    // A pixel to spare all round: under a fractional scale a window's logical
    // place is rounded, and the desktop's edge may fall inside a pixel.
    all.adjust(-1, -1, 1, 1);
    return rect() & QRect(mapFromGlobal(all.topLeft()), all.size());
}

void TImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (window() != this) {
        window()->removeEventFilter(this);
        window()->installEventFilter(this);
    }
    WatchScreen();
}

void TImage::WatchScreen()
{
    QScreen* desk = screen();
    if (desk == FWatchedScreen)
        return;
    QObject::disconnect(FScreenWatch);
    FWatchedScreen = desk;
    if (desk)
        FScreenWatch = connect(desk, &QScreen::virtualGeometryChanged, this, [this] { PaintUncovered(); });
}

void TImage::PaintUncovered()
{
    if (FUnpainted.isEmpty())
        return;
    const QRegion now = FUnpainted & OnScreen();
    if (!now.isEmpty())
        update(now);
}

bool TImage::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Move || event->type() == QEvent::Show) {
        WatchScreen();
        PaintUncovered();
    }
    return QWidget::eventFilter(watched, event);
}

void TImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // A window larger than the desktop is painted only where it can be seen:
    // a picture shown unshrunk then touches no more of the window's buffer
    // than the screen holds. A grab paints elsewhere and gets everything.
    QRegion seen = event->region();
    QBackingStore* store = backingStore();
    if (store && painter.paintEngine() && painter.paintEngine()->paintDevice() == store->paintDevice()) {
        seen &= OnScreen();
        FUnpainted = (FUnpainted + event->region()) - seen;
    }
    painter.setClipRegion(seen);
    std::shared_ptr<TGraphic> graphic = FPicture->GraphicPtr();
    const TRect dest = graphic && !graphic->NeedsPreparation() ? DestRect() : TRect {};
    QRect picture(dest.Left, dest.Top, dest.Width(), dest.Height());
    // While a decode runs, rows it has not reported hold nothing yet: the
    // window's colour shows there, not black.
    if (graphic && graphic.get() == FPreparing && !picture.isEmpty()) {
        const int rows = graphic->Height();
        if (rows <= 0 || FReadyRows.Height() <= 0) {
            picture = QRect();
        } else {
            const int top = dest.Top + static_cast<int>(int64_t(FReadyRows.Top) * dest.Height() / rows);
            const int bottom =
                dest.Top + static_cast<int>((int64_t(FReadyRows.Bottom) * dest.Height() + rows - 1) / rows);
            picture &= QRect(dest.Left, top, dest.Width(), bottom - top);
        }
    }
    for (const QRect& r : seen - QRegion(picture))
        painter.fillRect(r, palette().brush(QPalette::Window));
    if (!graphic)
        return;
    if (graphic->NeedsPreparation()) {
        SchedulePreparation();
        return;
    }
    TCanvas canvas(painter);
    const QRect exposed = (seen & picture).boundingRect();
    if (exposed.isEmpty())
        return;
    canvas.ClipRect = {exposed.left(), exposed.top(), exposed.right() + 1, exposed.bottom() + 1};
    FPainting = true;
    std::string error;
    try {
        canvas.StretchDraw(dest, *graphic);
    } catch (const std::exception& e) {
        error = e.what();
    }
    FPainting = false;
    // An error while painting is reported after the paint, not from inside it.
    if (!error.empty())
        QTimer::singleShot(0, this, [error] {
            if (Application)
                Application->HandleException(Exception(error));
        });
}

// ---- Menus ----

TMainMenu::TMainMenu(TForm& form) : FBar(new QMenuBar(&form)) { form.SetMenu(this); }

TMenuItem* TMainMenu::Add(const std::string& caption)
{
    auto item = std::make_unique<TMenuItem>();
    item->FCaption = caption;
    item->FMenu = FBar->addMenu(QString::fromStdString(caption));
    item->FAction = item->FMenu->menuAction();
    // A menu closed with Esc leaves the bar in keyboard mode, where every
    // further Esc is the bar's. Once no menu is open any more (arrow keys
    // open the next one), the keys belong to the form again.
    QMenuBar* bar = FBar;
    QObject::connect(item->FMenu, &QMenu::aboutToHide, bar, [bar] {
        QTimer::singleShot(0, bar, [bar] {
            QWidget* form = bar->window();
            if (!QApplication::activePopupWidget() && bar->hasFocus() && form->isVisible())
                form->setFocus(Qt::OtherFocusReason);
        });
    });
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

TMenuItem* TMenuItem::Add(const std::string& caption, std::function<void()> onClick)
{
    auto item = std::make_unique<TMenuItem>();
    item->FCaption = caption;
    item->FOnClick = std::move(onClick);
    if (FMenu) {
        if (caption == "-") {
            item->FAction = FMenu->addSeparator();
        } else {
            item->FAction = FMenu->addAction(QString::fromStdString(caption));
            TMenuItem* raw = item.get();
            QObject::connect(item->FAction, &QAction::triggered, [raw] { raw->Click(); });
        }
    }
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

void TMenuItem::Click()
{
    if (FOnClick)
        GuardedCall(FOnClick);
}

// ---- Open dialog ----

std::function<bool(TOpenDialog&)> TOpenDialog::ExecuteHook;

static std::vector<std::string> splitBar(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t bar = text.find('|', start);
        if (bar == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return parts;
}

std::vector<std::string> TOpenDialog::NameFilters() const
{
    std::vector<std::string> filters;
    const auto parts = splitBar(Filter);
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string description = parts[i];
        const auto paren = description.find(" (");
        if (paren != std::string::npos)
            description.erase(paren);
        std::string patterns;
        std::string list = parts[i + 1];
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos)
                end = list.size();
            const std::string one = list.substr(start, end - start);
            start = end + 1;
            if (one.empty())
                continue;
            const std::string upper = AsciiUpper(one);
            patterns += (patterns.empty() ? "" : " ") + one;
            if (upper != one)
                patterns += " " + upper;
        }
        filters.push_back(description + " (" + patterns + ")");
    }
    return filters;
}

namespace {

// The widest text each detail column shows for the files the filters let
// through: sizes up to four digits in every unit, the types of the filters'
// extensions and of folders, a date in every month.
QStringList columnSamples(int column, const QStringList& filters, const QAbstractFileIconProvider* icons)
{
    QStringList samples;
    const QLocale locale = QLocale::system();
    if (column == 1) {
        for (qint64 unit = 1; unit <= qint64(1) << 40; unit <<= 10)
            samples << locale.formattedDataSize(unit * 1023 + (unit > 1 ? unit - unit / 100 : 0));
    } else if (column == 2) {
        const QMimeDatabase mimes;
        for (const QString& filter : filters) {
            // "Description (*.a *.A)"
            const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
            const QString patterns = filter.mid(open + 1).chopped(filter.endsWith(QLatin1Char(')')) ? 1 : 0);
            for (const QString& pattern : patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                samples << mimes.mimeTypeForFile(pattern, QMimeDatabase::MatchExtension).comment();
        }
        if (icons)
            samples << icons->type(QFileInfo(QDir::rootPath()));
    } else if (column == 3) {
        for (int month = 1; month <= 12; ++month)
            samples << locale.toString(QDateTime(QDate(2000, month, 28), QTime(20, 58, 58)), QLocale::ShortFormat);
    }
    return samples;
}

// Qt's file dialog reads double quotes in its name box as a list of several
// names, so a file called say "cheese".jpg could neither be typed nor opened
// once chosen. Here a name box with a double quote that names an existing
// file or folder as it stands is taken as that one name; anything else is
// left to Qt (wildcards, ~, lists).
// Its detail columns are also made wide enough for what they show: Qt sizes
// them for short English texts and cuts sizes, types and dates.
class TFileDialog : public QFileDialog {
public:
    explicit TFileDialog(QWidget* owner) : QFileDialog(owner) { }

    // After the options are set: Qt builds its widgets only for its own dialog.
    void Prepare()
    {
        FNameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        FOpenButton = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        FTree = findChild<QTreeView*>(QStringLiteral("treeView"));
        if (FTree)
            PrepareColumns();
        if (!FNameEdit)
            return;
        // Runs after Qt's own handler, which may have greyed Open.
        connect(FNameEdit, &QLineEdit::textChanged, this, [this] {
            if (FOpenButton && !LiteralName().isEmpty())
                FOpenButton->setEnabled(true);
        });
        FNameEdit->installEventFilter(this);
    }

    QString Chosen() const { return FChosen.isEmpty() ? selectedFiles().value(0) : FChosen; }

    void accept() override
    {
        const QString literal = LiteralName();
        if (literal.isEmpty()) {
            if (FNameEdit && FNameEdit->text().contains(QLatin1Char('"')) && !QtReadingExists()) {
                // Qt would name only the quoted part as missing.
                QMessageBox::warning(this, windowTitle(),
                                     QFileDialog::tr("%1\nFile not found.\nPlease verify the "
                                                     "correct file name was given.")
                                         .arg(FNameEdit->text()));
                return;
            }
            QFileDialog::accept();
            return;
        }
        const QFileInfo info(literal);
        if (info.isDir()) {
            setDirectory(info.absoluteFilePath());
            FNameEdit->clear();
            return;
        }
        FChosen = info.absoluteFilePath();
        QDialog::accept();
    }

protected:
    // Only once shown are the list's width and the dialog's place known; the
    // window is not on screen yet.
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        if (!FTree || FWidened)
            return;
        FWidened = true;
        int needed = 2 * FTree->frameWidth() + FTree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FTree);
        for (const int width : FNeeded)
            needed += width;
        QRect frame = geometry();
        int wider = needed - FTree->width();
        if (const QScreen* screen = this->screen())
            wider = std::min(wider, screen->availableGeometry().width() - frameGeometry().width());
        if (wider <= 0)
            return;
        // Wider about the same centre, as Qt placed it over the main window.
        frame.adjust(-wider / 2, 0, wider - wider / 2, 0);
        if (const QScreen* screen = this->screen())
            frame.moveLeft(std::max(frame.left(), screen->availableGeometry().left()));
        setGeometry(frame);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Enter in the name box opens such a name even while Qt keeps Open
        // greyed, and says what is wrong with a quoted name Qt cannot read.
        if (watched == FNameEdit && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
                (!LiteralName().isEmpty() || FNameEdit->text().contains(QLatin1Char('"')))) {
                accept();
                return true;
            }
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    // The existing file or folder the name box names as typed, when the text
    // holds a double quote; empty otherwise (Qt's own reading then holds).
    QString LiteralName() const
    {
        if (!FNameEdit)
            return {};
        const QString text = FNameEdit->text();
        if (!text.contains(QLatin1Char('"')))
            return {};
        const QFileInfo info(QDir::isAbsolutePath(text) ? text : directory().absoluteFilePath(text));
        return info.exists() ? info.absoluteFilePath() : QString();
    }

    // Whether Qt's own reading of the name box (quotes as a list) names only
    // existing entries, as for "a.jpg" typed with quotes around a plain name.
    // A reading of nothing but stray quotes is the folder itself.
    bool QtReadingExists() const
    {
        const QStringList files = selectedFiles();
        const QString here = directory().absolutePath();
        return !files.isEmpty() && std::all_of(files.begin(), files.end(), [&](const QString& f) {
            const QFileInfo info(f);
            return info.exists() && info.absoluteFilePath() != here;
        });
    }

    void PrepareColumns()
    {
        QHeaderView* header = FTree->header();
        const QFontMetrics metrics(FTree->font());
        // The item delegate's text margins on either side.
        const int margins = 2 * (FTree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FTree) + 1) + 4;
        const int columns = std::min(header->count(), int(std::size(FNeeded)));
        for (int column = 0; column < columns; ++column) {
            int width = std::max(header->sectionSize(column), header->sectionSizeHint(column));
            for (const QString& sample : columnSamples(column, nameFilters(), iconProvider()))
                width = std::max(width, metrics.horizontalAdvance(sample) + margins);
            FNeeded[column] = width;
            header->resizeSection(column, width);
        }
        // Names, and any type the contents of a file reveal, once the folder is read.
        if (auto* model = findChild<QFileSystemModel*>())
            connect(model, &QFileSystemModel::directoryLoaded, this,
                    [this] { QTimer::singleShot(0, this, [this] { FitColumnsToContents(); }); });
    }

    // Columns grow to what the folder holds, the name column only as far as
    // the others stay in view.
    void FitColumnsToContents()
    {
        QHeaderView* header = FTree->header();
        const int columns = std::min(header->count(), int(std::size(FNeeded)));
        int others = 0;
        for (int column = 1; column < columns; ++column) {
            FNeeded[column] = std::max(FNeeded[column], ContentWidth(column));
            others += FNeeded[column];
        }
        const int name = std::min(ContentWidth(0), FTree->viewport()->width() - others);
        FNeeded[0] = std::max(FNeeded[0], name);
        for (int column = 0; column < columns; ++column)
            if (header->sectionSize(column) < FNeeded[column])
                header->resizeSection(column, FNeeded[column]);
    }

    // QTreeView hides the hint it overrides; the view's own rows decide.
    int ContentWidth(int column) const
    {
        return static_cast<const QAbstractItemView*>(FTree)->sizeHintForColumn(column);
    }

    QLineEdit* FNameEdit = nullptr;
    QPushButton* FOpenButton = nullptr;
    QTreeView* FTree = nullptr;
    int FNeeded[4] = {};
    bool FWidened = false;
    QString FChosen;
};

}  // namespace

bool TOpenDialog::Execute()
{
    if (ExecuteHook)
        return ExecuteHook(*this);
    // Qt's dialog keeps its folders, places and columns in a per-user
    // settings file that it rewrites on closing; the viewer writes no file.
    // Under a path that can never be a folder, its settings are read-only
    // and empty.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null/settings"));
    TFileDialog dialog(FOwner);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode((Options & ofFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList filters;
    for (const auto& f : NameFilters())
        filters << QString::fromStdString(f);
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[FilterIndex - 1]);
    dialog.Prepare();
    const int result = dialog.exec();
    // The window below is painted again now, not after the load that follows.
    if (FOwner && FOwner->window()->isVisible())
        FOwner->window()->repaint();
    if (result != QDialog::Accepted)
        return false;
    const QString chosen = dialog.Chosen();
    if (chosen.isEmpty())
        return false;
    FileName = chosen.toStdString();
    return true;
}

// ---- Timer ----

TTimer::TTimer(QObject* owner) : FTimer(new QTimer(owner))
{
    FTimer->setInterval(FInterval);
    QObject::connect(FTimer, &QTimer::timeout, [this] {
        if (OnTimer)
            GuardedCall(OnTimer);
    });
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value)
{
    if (value)
        FTimer->start(FInterval);
    else
        FTimer->stop();
}

bool TTimer::Enabled() const { return FTimer->isActive(); }

void TTimer::SetInterval(int ms)
{
    FInterval = ms;
    FTimer->setInterval(ms);
}

// ---- TForm ----

TForm::TForm() : QWidget(nullptr), FArea(new QWidget(this)), FClient(new QWidget(FArea))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FArea);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    auto* areaLayout = new QGridLayout(FArea);
    areaLayout->setContentsMargins(0, 0, 0, 0);
    areaLayout->addWidget(FClient, 0, 0, Qt::AlignCenter);
    FClient->setFixedSize(100, 100);
    setFocusPolicy(Qt::StrongFocus);
    SetColor(clBtnFace);
    ApplyWindowFlags();
    if (Application)
        Application->RegisterForm(this);
}

TForm::~TForm()
{
    if (Application)
        Application->UnregisterForm(this);
}

void TForm::setVisible(bool visible)
{
    if (visible)
        CreateComponents();
    QWidget::setVisible(visible);
}

void TForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

std::string TForm::Caption() const { return windowTitle().toStdString(); }

void TForm::SetClientSize(int width, int height)
{
    // A window system shows no window of no width or height, and a control
    // of no size is never painted (a JPEG there would never be decoded).
    FClient->setFixedSize(std::max(1, width), std::max(1, height));
    UpdateMinimumSize();
    // The form's own layout learns of the new size now, not at the next
    // layout request, so that centring right after uses it.
    FArea->updateGeometry();
    if (layout())
        layout()->activate();
    const QSize before = size();
    adjustSize();
    if (isVisible() && size() != before)
        AwaitSize();
}

void TForm::AwaitSize()
{
    QWindow* window = windowHandle();
    if (!window)
        return;
    if (!FWatchingWindow) {
        window->installEventFilter(this);
        FWatchingWindow = true;
    }
    if (!FSettleGuard) {
        FSettleGuard = new QTimer(this);
        FSettleGuard->setSingleShot(true);
        // A window manager may refuse the size or answer with another one.
        FSettleGuard->setInterval(400);
        QObject::connect(FSettleGuard, &QTimer::timeout, this, [this] { SettleSize(); });
    }
    FSizePending = true;
    FSettleGuard->start();
}

void TForm::WhenSizeSettled(std::function<void()> call)
{
    if (FSizePending) {
        FSettledCalls.push_back(std::move(call));
        return;
    }
    QTimer::singleShot(0, this, [call = std::move(call)] { GuardedCall(call); });
}

void TForm::SettleSize()
{
    FSizePending = false;
    if (FSettleGuard)
        FSettleGuard->stop();
    std::vector<std::function<void()>> calls;
    calls.swap(FSettledCalls);
    for (auto& call : calls)
        QTimer::singleShot(0, this, [call = std::move(call)] { GuardedCall(call); });
}

bool TForm::eventFilter(QObject* watched, QEvent* event)
{
    // The window system's report of the window's size, before the widgets see it.
    if (FSizePending && watched == windowHandle() && event->type() == QEvent::Resize &&
        static_cast<QResizeEvent*>(event)->size() == size())
        SettleSize();
    return QWidget::eventFilter(watched, event);
}

TSize TForm::MinimumClientSize() const
{
    if (!FMenuBar)
        return {};
    // Every menu title on the bar (none hidden behind an extension button),
    // and room for the frame's icon and three buttons beside a readable part
    // of the caption.
    const int titleBar = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const int captionPart = 4 * titleBar + 16 * QFontMetrics(font()).averageCharWidth();
    int menuWidth = 0;
    for (QAction* action : FMenuBar->actions())
        menuWidth = std::max(menuWidth, FMenuBar->actionGeometry(action).right() + 1);
    menuWidth = std::max(menuWidth, FMenuBar->sizeHint().width());
    return {std::max(menuWidth, captionPart), 1};
}

int TForm::MenuBarHeight() const { return FMenuBar ? FMenuBar->sizeHint().height() : 0; }

namespace {
TFrameExtents gLastFrame;
bool gFrameMeasured = false;
}  // namespace

TFrameExtents TForm::FrameExtents() const
{
    if (FFrameKnown && isVisible()) {
        const QRect frame = frameGeometry();
        const QRect inner = geometry();
        gLastFrame = {inner.left() - frame.left(), inner.top() - frame.top(), frame.right() - inner.right(),
                      frame.bottom() - inner.bottom()};
        gFrameMeasured = true;
        return gLastFrame;
    }
    if (gFrameMeasured)
        return gLastFrame;
    TFrameExtents guess;
    guess.Top = style()->pixelMetric(QStyle::PM_TitleBarHeight);
    return guess;
}

void TForm::UpdateMinimumSize()
{
    const TSize minimum = MinimumClientSize();
    FArea->setMinimumSize(minimum.Width, minimum.Height);
}

void TForm::SetClientWidth(int width) { SetClientSize(width, FClient->height()); }
void TForm::SetClientHeight(int height) { SetClientSize(FClient->width(), height); }
int TForm::ClientWidth() const { return FClient->width(); }
int TForm::ClientHeight() const { return FClient->height(); }

void TForm::SetPosition(TPosition position)
{
    FPosition = position;
    if (position == poScreenCenter)
        CentreOnScreen();
}

void TForm::CentreOnScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    // The size a pending layout request would give, before it is used here.
    if (layout())
        layout()->activate();
    adjustSize();
    const QRect area = screen->availableGeometry();
    const TFrameExtents frame = FrameExtents();
    FCentredByGuess = !(FFrameKnown && isVisible());
    const int frameWidth = width() + frame.Left + frame.Right;
    const int frameHeight = height() + frame.Top + frame.Bottom;
    // The frame is centred; one larger than the work area starts at its
    // top-left, so that title bar, menu and close box stay reachable.
    const int left = frameWidth > area.width() ? area.left() : area.left() + (area.width() - frameWidth) / 2;
    const int top = frameHeight > area.height() ? area.top() : area.top() + (area.height() - frameHeight) / 2;
    // Client coordinates: the window manager puts the frame around them.
    setGeometry(left + frame.Left, top + frame.Top, width(), height());
}

void TForm::SetBorderStyle(TFormBorderStyle style)
{
    FBorderStyle = style;
    ApplyWindowFlags();
}

void TForm::SetBorderIcons(int icons)
{
    FBorderIcons = icons;
    ApplyWindowFlags();
}

void TForm::ApplyWindowFlags()
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (FBorderStyle == bsDialog) {
        flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    } else {
        if (FBorderIcons & biSystemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (FBorderIcons & biMinimize)
            flags |= Qt::WindowMinimizeButtonHint;
        if ((FBorderIcons & biMaximize) && FBorderStyle == bsSizeable)
            flags |= Qt::WindowMaximizeButtonHint;
    }
    const bool wasVisible = isVisible();
    setWindowFlags(flags);
    if (wasVisible)
        show();
}

void TForm::SetColor(TColor color)
{
    FColor = color;
    const uint32_t rgb = ColorToRGB(color);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
    setPalette(pal);
    setAutoFillBackground(true);
}

void TForm::SetHint(const std::string& hint)
{
    FHint = hint;
    UpdateToolTip();
}

void TForm::SetShowHint(bool value)
{
    FShowHint = value;
    UpdateToolTip();
}

// On the room around a small client too: the hint covers the whole client area.
void TForm::UpdateToolTip() { FArea->setToolTip(FShowHint ? PlainToolTip(FHint) : QString()); }

void TForm::SetMenu(TMainMenu* menu)
{
    FMenuBar = menu ? menu->Bar() : nullptr;
    if (auto* box = qobject_cast<QVBoxLayout*>(layout()))
        box->setMenuBar(FMenuBar);
    UpdateMinimumSize();
}

void TForm::Close()
{
    if (FModalLoop) {
        if (FModalResult == mrNone)
            FModalResult = mrCancel;
        FModalLoop->quit();
        return;
    }
    if (Application && Application->MainForm() == this) {
        hide();
        Application->Terminate();
        return;
    }
    hide();
}

int TForm::ShowModal()
{
    if (FModalLoop)
        return mrNone;
    FModalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    // Transient for the main window: the window manager keeps it above the
    // main window and minimises the two together, so it cannot be lost
    // while the main window waits for it.
    TForm* owner = Application ? Application->MainForm() : nullptr;
    if (owner && owner != this && owner->isVisible()) {
        winId();
        windowHandle()->setTransientParent(owner->windowHandle());
    }
    QEventLoop loop;
    FModalLoop = &loop;
    show();
    activateWindow();
    if (FModalResult == mrNone)
        loop.exec();
    FModalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    if (Application)
        Application->FocusMainForm(this);
    return FModalResult;
}

void TForm::SetModalResult(int result)
{
    FModalResult = result;
    if (result != mrNone && FModalLoop)
        FModalLoop->quit();
}

void TForm::KeyPress(char key)
{
    if (OnKeyPress) {
        GuardedCall([&] { OnKeyPress(this, key); });
    }
}

bool TForm::event(QEvent* event)
{
    switch (event->type()) {
    case QEvent::Paint:
        // Painted means mapped: the window manager has put its frame around
        // the form by now. Centring done on a guessed frame is redone.
        if (!FFrameKnown && isVisible()) {
            const TFrameExtents guessed = FrameExtents();
            FFrameKnown = true;
            if (FCentredByGuess && FPosition == poScreenCenter && guessed != FrameExtents())
                QTimer::singleShot(0, this, [this] {
                    if (FPosition == poScreenCenter)
                        CentreOnScreen();
                });
            FCentredByGuess = false;
        }
        break;
    case QEvent::Hide:
        FFrameKnown = false;
        // A hidden window gets no more reports of its size.
        if (FSizePending)
            SettleSize();
        break;
    default: break;
    }
    return QWidget::event(event);
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (FPosition == poScreenCenter)
        CentreOnScreen();
    if (OnShow && !event->spontaneous())
        GuardedCall(OnShow);
}

void TForm::closeEvent(QCloseEvent* event)
{
    // The close box: a modal form ends its showing, the main form ends the program.
    if (FModalLoop) {
        event->ignore();
        Close();
        return;
    }
    event->accept();
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    char key = 0;
    if (event->key() == Qt::Key_Escape)
        key = 27;
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        key = 13;
    else if (!event->text().isEmpty() && event->text().at(0).unicode() < 128)
        key = static_cast<char>(event->text().at(0).unicode());
    if (key == 13 && FDefaultButton && FDefaultButton->isVisible() && FDefaultButton->isEnabled()) {
        FDefaultButton->click();
        return;
    }
    if (key != 0) {
        KeyPress(key);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
