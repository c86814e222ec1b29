#include "forms.h"

#include "controls.h"
#include "platform.h"

#include <QAction>
#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QEventLoop>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPaintEngine>
#include <QPainter>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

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
    FQt = std::make_unique<QApplication>(FQtArgc, FQtArgv);
    Application = this;
    InstallFormsPlatformProviders();
}

TApplication::~TApplication()
{
    SetMainFormColorProvider(nullptr);
    SetFullScreenClientSizeProvider(nullptr);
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
    box.setTextFormat(Qt::PlainText);
    box.setIcon((flags & 0xF0) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(shown);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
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
    SetMainFormColorProvider([] {
        return Application && Application->MainForm() ? Application->MainForm()->Color() : clBtnFace;
    });
    SetFullScreenClientSizeProvider([] {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return TSize {1024, 768};
        const QRect area = screen->availableGeometry();
        // A full-screen window loses its title bar; the side frames lie off screen.
        int titleBar = 0;
        if (Application && Application->MainForm() && Application->MainForm()->isVisible()) {
            const TForm* form = Application->MainForm();
            titleBar = form->geometry().top() - form->frameGeometry().top();
        } else {
            titleBar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
        }
        return TSize {area.width(), area.height() - titleBar};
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
    QTimer::singleShot(0, this, [this, weak] {
        FPreparationScheduled = false;
        std::shared_ptr<TGraphic> graphic = weak.lock();
        if (!graphic || graphic != FPicture->GraphicPtr())
            return;
        GuardedCall([&] {
            if (graphic->NeedsPreparation())
                graphic->Prepare();
        });
        update();
    });
}

QRect TImage::OnScreen() const
{
    // Only X11 and the headless platform know where a window lies.
    static const bool placed
        = QGuiApplication::platformName() == "xcb" || QGuiApplication::platformName() == "offscreen";
    const QScreen* desk = screen();
    if (!placed || !desk || !isVisible())
        return rect();
    const QRect all = desk->virtualGeometry();
    return rect() & QRect(mapFromGlobal(all.topLeft()), all.size());
}

void TImage::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (window() != this) {
        window()->removeEventFilter(this);
        window()->installEventFilter(this);
    }
}

bool TImage::eventFilter(QObject* watched, QEvent* event)
{
    if ((event->type() == QEvent::Move || event->type() == QEvent::Show) && !FUnpainted.isEmpty()) {
        const QRegion now = FUnpainted & OnScreen();
        if (!now.isEmpty())
            update(now);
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
    const QRect picture(dest.Left, dest.Top, dest.Width(), dest.Height());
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
    canvas.ClipRect = { exposed.left(), exposed.top(), exposed.right() + 1, exposed.bottom() + 1 };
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
            std::string upper = one;
            for (auto& c : upper)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
            patterns += (patterns.empty() ? "" : " ") + one;
            if (upper != one)
                patterns += " " + upper;
        }
        filters.push_back(description + " (" + patterns + ")");
    }
    return filters;
}

bool TOpenDialog::Execute()
{
    if (ExecuteHook)
        return ExecuteHook(*this);
    QFileDialog dialog(FOwner);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode((Options & ofFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList filters;
    for (const auto& f : NameFilters())
        filters << QString::fromStdString(f);
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[FilterIndex - 1]);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().first().toStdString();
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

TForm::TForm() : QWidget(nullptr), FClient(new QWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FClient);
    layout->setSizeConstraint(QLayout::SetFixedSize);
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

void TForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

std::string TForm::Caption() const { return windowTitle().toStdString(); }

void TForm::SetClientSize(int width, int height)
{
    FClient->setFixedSize(std::max(0, width), std::max(0, height));
    adjustSize();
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
    adjustSize();
    const QRect area = screen->availableGeometry();
    const QSize frame = frameGeometry().size().isValid() && isVisible() ? frameGeometry().size() : size();
    move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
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

void TForm::UpdateToolTip() { FClient->setToolTip(FShowHint ? PlainToolTip(FHint) : QString()); }

void TForm::SetMenu(TMainMenu* menu)
{
    FMenuBar = menu ? menu->Bar() : nullptr;
    if (auto* box = qobject_cast<QVBoxLayout*>(layout()))
        box->setMenuBar(FMenuBar);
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
    QEventLoop loop;
    FModalLoop = &loop;
    show();
    activateWindow();
    if (FModalResult == mrNone)
        loop.exec();
    FModalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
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
