#include "forms.h"

#include "platform.h"
#include "x11_window.h"

#include <algorithm>
#include <cstdint>

#include <sys/mman.h>
#include <unistd.h>

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QBackingStore>
#include <QCloseEvent>
#include <QEventLoop>
#include <QGridLayout>
#include <QImage>
#include <QKeyEvent>
#include <QMenuBar>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <xcb/xcb.h>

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
    // The form takes the keys when nothing on it does, but is no stop for
    // Tab: there it would hold the focus with nothing to show for it.
    setFocusPolicy(Qt::ClickFocus);
    SetColor(clBtnFace);
    ApplyWindowFlags();
    if (FormHost())
        FormHost()->RegisterForm(this);
}

TForm::~TForm()
{
    if (FormHost())
        FormHost()->UnregisterForm(this);
}

void TForm::setVisible(bool visible)
{
    if (visible)
        CreateComponents();
    QWidget::setVisible(visible);
}

namespace {

// How long the frame must stay put before its place is judged.
constexpr int kPlacementSettleMs = 150;
// How long after a centring the window's place is still its own doing.
constexpr int kPlacementJudgedForMs = 2000;

}  // namespace

// Tells a form when the window manager publishes its frame: the toolkit
// only notes it, and no move may come with it. One for each application
// object, which ends it.
class TFrameWatch : public QObject, public QAbstractNativeEventFilter {
public:
    static void Install()
    {
        static QPointer<TFrameWatch> watch;
        xcb_connection_t* connection = X11Connection();
        if (watch || !connection)
            return;
        const xcb_atom_t atom = InternAtom(connection, "_NET_FRAME_EXTENTS", false);
        if (atom == XCB_ATOM_NONE)
            return;
        watch = new TFrameWatch(atom);
        qGuiApp->installNativeEventFilter(watch);
    }

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) override
    {
        if (eventType != "xcb_generic_event_t")
            return false;
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7F) != XCB_PROPERTY_NOTIFY)
            return false;
        const auto* property = static_cast<const xcb_property_notify_event_t*>(message);
        if (property->atom != FAtom)
            return false;
        // The toolkit reads the new frame once it has seen this event itself.
        if (auto* form = dynamic_cast<TForm*>(QWidget::find(property->window)))
            QTimer::singleShot(0, form, [form] { form->FramePublished(); });
        return false;
    }

private:
    explicit TFrameWatch(xcb_atom_t atom) : QObject(qGuiApp), FAtom(atom) { }
    xcb_atom_t FAtom;
};

bool OnWayland()
{
    return HaveGuiApplication() && QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

bool TitleCentredByToolkit() { return OnWayland(); }

int CaptionRoom(const QWidget& form, const QString& caption, bool wholeCaption)
{
    const int titleBar = form.style()->pixelMetric(QStyle::PM_TitleBarHeight);
    const int part = 4 * titleBar + 16 * QFontMetrics(form.font()).averageCharWidth();
    if (!wholeCaption)
        return part;
    QFont bold = form.font();
    bold.setBold(true);
    // Centred, the caption needs the room of the buttons on either side.
    int whole = 8 * titleBar + QFontMetrics(bold).horizontalAdvance(caption);
    if (const QScreen* screen = form.screen() ? form.screen() : QGuiApplication::primaryScreen())
        whole = std::min(whole, WorkArea(*screen).width() * 9 / 10);
    return std::max(part, whole);
}

void TForm::SetCaption(const std::string& caption)
{
    setWindowTitle(QString::fromStdString(caption));
    // A decoration that centres the caption cuts both of its ends, the file
    // name first: the form makes room for the whole caption there.
    if (FMenuBar && TitleCentredByToolkit())
        SetClientSize(ClientWidth(), ClientHeight());
}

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

void TForm::ReserveClientSize(int width, int height)
{
    if (!isVisible() || QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    QBackingStore* store = backingStore();
    if (!store)
        return;
    // The menu bar and the layout around the client keep their size.
    const QSize window =
        size() + QSize(std::max(width, MinimumClientSize().Width), std::max(height, 1)) - FClient->size();
    if (window.width() <= store->size().width() && window.height() <= store->size().height())
        return;
    // The toolkit makes a new shared buffer whenever the window grows, and
    // each page of it is zeroed at its first write: for a window filled by a
    // photo that was half the time from the load to its first paint.
    store->resize(window);
    // Only inside a paint is the device the new buffer (under a scale factor
    // it is a view of it that the paint makes).
    store->beginPaint(QRegion(QRect(QPoint(), window)));
    if (auto* image = dynamic_cast<QImage*>(store->paintDevice()); image && !image->isNull()) {
        const auto page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const auto bits = reinterpret_cast<uintptr_t>(image->bits());
        const auto first = bits & ~(page - 1);
        const auto last = bits + static_cast<uintptr_t>(image->sizeInBytes());
#ifdef MADV_POPULATE_WRITE
        if (madvise(reinterpret_cast<void*>(first), last - first, MADV_POPULATE_WRITE) != 0)
#endif
            for (uintptr_t at = bits; at < last; at += page)
                *reinterpret_cast<volatile uchar*>(at) = 0;
        // An expose before the resize copies this buffer to the screen.
        render(image, QPoint(), QRegion(rect()), DrawWindowBackground | DrawChildren);
    }
    store->endPaint();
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
    // and room for the frame's icon and three buttons beside the caption.
    const int captionPart = CaptionRoom(*this, windowTitle(), TitleCentredByToolkit());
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
    if (FFrameKnown && isVisible() && windowHandle()) {
        // The window's own margins: the widget keeps the ones it had at its
        // last move, and a frame may be published later without one.
        const QMargins frame = windowHandle()->frameMargins();
        gLastFrame = {frame.left(), frame.top(), frame.right(), frame.bottom()};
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

QScreen* TForm::PlacementScreen() const
{
    const TForm* main = FormHost() ? FormHost()->MainForm() : nullptr;
    const TForm* placed = nullptr;
    if (isVisible() && FFrameKnown)
        placed = this;
    else if (main && main != this && main->isVisible())
        placed = main;
    if (placed) {
        if (QScreen* screen = QGuiApplication::screenAt(placed->frameGeometry().center()))
            return screen;
        if (QScreen* screen = placed->screen())
            return screen;
    }
    return QGuiApplication::primaryScreen();
}

void TForm::CentreOnScreen()
{
    QScreen* screen = PlacementScreen();
    if (!screen)
        return;
    // The size a pending layout request would give, before it is used here.
    if (layout())
        layout()->activate();
    adjustSize();
    const QRect area = WorkArea(*screen);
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
    FPlacedClient = {left + frame.Left, top + frame.Top};
    FPlacedFrame = frame;
    FPlacedArea = area;
    FPlacementTries = 0;
    FPlacedAt.start();
    if (!FCentredByGuess)
        AwaitPlacement();
    // Wayland compositors place a window once, when it is first mapped,
    // and never move it for the client: one that has grown since is mapped
    // anew, for its compositor to place at its present size.
    if (!FCentredByGuess && !FMappingAnew && OnWayland() &&
        (width() > FMappedSize.width() || height() > FMappedSize.height()))
        QTimer::singleShot(0, this, [this] { MapAnewForPlacement(); });
}

void TForm::MapAnewForPlacement()
{
    if (!isVisible() || FMappingAnew)
        return;
    const bool active = isActiveWindow();
    FMappingAnew = true;
    hide();
    show();
    FMappingAnew = false;
    if (active)
        activateWindow();
}

void TForm::AwaitPlacement()
{
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return;
    if (!FPlacementCheck) {
        FPlacementCheck = new QTimer(this);
        FPlacementCheck->setSingleShot(true);
        connect(FPlacementCheck, &QTimer::timeout, this, [this] { CheckPlacement(); });
    }
    FPlacementCheck->start(kPlacementSettleMs);
}

void TForm::FramePublished()
{
    // Judged once it has settled, as a move is.
    if (isVisible() && FFrameKnown)
        AwaitPlacement();
}

void TForm::CheckPlacement()
{
    if (!isVisible() || !FFrameKnown)
        return;
    // Later moves are the user's (and a form never centred has none of its
    // own); only a frame that leaves less room counts.
    if (!FPlacedAt.isValid() || FPlacedAt.elapsed() > kPlacementJudgedForMs) {
        FrameMeasured();
        return;
    }
    const TFrameExtents frame = FrameExtents();
    // A window manager may publish its frame only after the first paint
    // (fluxbox): the form may need to fit a smaller room, which centres it,
    // and is otherwise centred again on the frame it has now.
    if (frame != FPlacedFrame) {
        FrameMeasured();
        if (frame != FPlacedFrame && FPosition == poScreenCenter)
            CentreOnScreen();
        return;
    }
    // Where the server has the window: the toolkit keeps the place it asked
    // for when a refusing window manager reports no change.
    QPoint placed;
    if (!ClientOnScreen(windowHandle(), placed))
        return;
    const QPoint frameAt(placed.x() - frame.Left, placed.y() - frame.Top);
    const QPoint wanted(FPlacedClient.x() - frame.Left, FPlacedClient.y() - frame.Top);
    // Only a title bar or left edge put off the work area is undone: the
    // window manager's own choices inside it stand.
    const bool wantedInside = wanted.x() >= FPlacedArea.left() && wanted.y() >= FPlacedArea.top();
    const bool offArea = frameAt.x() < FPlacedArea.left() || frameAt.y() < FPlacedArea.top();
    if (placed == FPlacedClient || !wantedInside || !offArea)
        return;
    ++FPlacementTries;
    // Window managers that refuse to place a window larger than the work
    // area (IceWM keeps it at the corner) refuse a second request as well.
    const bool larger = size().width() + frame.Left + frame.Right > FPlacedArea.width() ||
                        size().height() + frame.Top + frame.Bottom > FPlacedArea.height();
    if (larger && FPlacementTries == 1)
        ++FPlacementTries;
    if (FPlacementTries == 1) {
        setGeometry(QRect(FPlacedClient, size()));
        FPlacementCheck->start(kPlacementSettleMs);
    } else if (FPlacementTries == 2) {
        // Some window managers keep a window larger than the work area at its
        // corner on every request; the place a window is mapped at stands.
        const bool active = isActiveWindow();
        if (MapAnewAt(windowHandle(), FPlacedClient) && active)
            QTimer::singleShot(kPlacementSettleMs, this, [this] { activateWindow(); });
    }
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
void TForm::UpdateToolTip() { SetPlainHint(*FArea, FShowHint ? FHint : std::string()); }

void TForm::SetMenu(QMenuBar* bar)
{
    FMenuBar = bar;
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
    if (FormHost() && FormHost()->MainForm() == this) {
        hide();
        FormHost()->Terminate();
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
    TForm* owner = FormHost() ? FormHost()->MainForm() : nullptr;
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
    if (FormHost())
        FormHost()->FocusMainForm(this);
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
            FMappedSize = size();
            if (FCentredByGuess && FPosition == poScreenCenter && guessed != FrameExtents())
                QTimer::singleShot(0, this, [this] {
                    if (FPosition == poScreenCenter)
                        CentreOnScreen();
                });
            else if (FCentredByGuess && FPosition == poScreenCenter)
                AwaitPlacement();
            FCentredByGuess = false;
            QTimer::singleShot(0, this, [this] { FrameMeasured(); });
        }
        break;
    case QEvent::Move:
        // The window manager is still placing the window.
        if (FPlacementCheck && FPlacementCheck->isActive())
            FPlacementCheck->start(kPlacementSettleMs);
        break;
    case QEvent::Hide:
        FFrameKnown = false;
        if (FPlacementCheck)
            FPlacementCheck->stop();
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
    PaintBackgroundInServer(windowHandle(), ColorToRGB(FColor));
    TFrameWatch::Install();
    QWidget::showEvent(event);
    if (FPosition == poScreenCenter)
        CentreOnScreen();
    if (OnShow && !event->spontaneous() && !FMappingAnew)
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
    if (FormHost() && FormHost()->MainForm() == this)
        FormHost()->Terminate();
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
