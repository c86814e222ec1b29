#include "image_control.h"

#include "form_host.h"
#include "forms.h"
#include "jpeg.h"

#include <algorithm>

#include <QAccessible>
#include <QBackingStore>
#include <QGuiApplication>
#include <QPaintEngine>
#include <QPaintEvent>
#include <QPainter>
#include <QTimer>
#include <QWindow>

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

TSize TImage::PictureSize()
{
    TGraphic* graphic = FPicture->Graphic();
    if (!graphic)
        return {};
    if (auto* jpeg = dynamic_cast<TJPEGImage*>(graphic))
        return {jpeg->HeaderWidth(), jpeg->HeaderHeight()};
    return {graphic->Width(), graphic->Height()};
}

void TImage::PictureChanged()
{
    update();
    // A reader names the area by its picture and describes it by its size;
    // rows arriving change neither.
    const TSize size = PictureSize();
    if (FPicture->Graphic() == FToldGraphic && size.Width == FToldSize.Width && size.Height == FToldSize.Height)
        return;
    FToldGraphic = FPicture->Graphic();
    FToldSize = size;
    if (QAccessible::isActive())
        for (const QAccessible::Event change : {QAccessible::NameChanged, QAccessible::DescriptionChanged}) {
            QAccessibleEvent event(this, change);
            QAccessible::updateAccessibility(&event);
        }
}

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
    // Of a graphic being prepared only the rows reported so far are drawn:
    // with none, a repaint would show the background alone, and the paint
    // that ends the preparation follows anyway.
    const bool nothingToShow = FPreparing && sender == static_cast<TObject*>(FPreparing) && FReadyRows.Height() <= 0;
    if (IncrementalDisplay && redrawNow && !FPainting && isVisible() && !nothingToShow)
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
    if (graphic->NeedsPreparation() && !graphic->PreparationReady() && window()->isVisible()) {
        window()->repaint();
        // An opaque control is left out of its window's repaint.
        repaint();
    }
    FPreparationScheduled = false;
    RunPreparation(graphic);
}

void TImage::TakeReadyPreparation()
{
    const std::shared_ptr<TGraphic> graphic = FPicture->GraphicPtr();
    if (graphic && graphic->NeedsPreparation() && graphic->PreparationReady())
        RunPreparation(graphic, true);
}

void TImage::RunPreparation(const std::shared_ptr<TGraphic>& graphic, bool allRowsReady)
{
    TGraphic* const outer = FPreparing;
    const TRect outerRows = FReadyRows;
    FPreparing = graphic.get();
    // Rows made elsewhere come in one piece, without reports of their own:
    // a paint served from the handlers of its end shows them all.
    FReadyRows = allRowsReady ? TRect {0, 0, graphic->Width(), graphic->Height()} : TRect {};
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

QRect TImage::ShownPicture()
{
    const std::shared_ptr<TGraphic> graphic = FPicture->GraphicPtr();
    const TRect dest = graphic && !graphic->NeedsPreparation() ? DestRect() : TRect {};
    QRect picture(dest.Left, dest.Top, dest.Width(), dest.Height());
    // While a decode runs, rows it has not reported hold nothing yet: the
    // window's colour shows there, not black.
    if (graphic && graphic.get() == FPreparing && !picture.isEmpty()) {
        const int rows = graphic->Height();
        if (rows <= 0 || FReadyRows.Height() <= 0)
            return {};
        const int top = dest.Top + static_cast<int>(int64_t(FReadyRows.Top) * dest.Height() / rows);
        const int bottom = dest.Top + static_cast<int>((int64_t(FReadyRows.Bottom) * dest.Height() + rows - 1) / rows);
        picture &= QRect(dest.Left, top, dest.Width(), bottom - top);
    }
    return picture;
}

void TImage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    // A window larger than the desktop is painted only where it can be seen:
    // a picture shown unshrunk then touches no more of the window's buffer
    // than the screen holds. A grab paints elsewhere and gets everything.
    QRegion seen = event->region();
    QBackingStore* store = backingStore();
    const bool onStore = store && painter.paintEngine() && painter.paintEngine()->paintDevice() == store->paintDevice();
    if (onStore) {
        seen &= OnScreen();
        FUnpainted = (FUnpainted + event->region()) - seen;
    }
    painter.setClipRegion(seen);
    std::shared_ptr<TGraphic> graphic = FPicture->GraphicPtr();
    const TRect dest = graphic && !graphic->NeedsPreparation() ? DestRect() : TRect {};
    const QRect picture = ShownPicture();
    for (const QRect& r : seen - QRegion(picture))
        painter.fillRect(r, palette().brush(QPalette::Window));
    if (!graphic)
        return;
    if (graphic->NeedsPreparation()) {
        SchedulePreparation();
        return;
    }
    TCanvas canvas(painter);
    // The toolkit paints an X11 window's buffer in a format with alpha even
    // where the window has none.
    const QWindow* shown = window()->windowHandle();
    canvas.SurfaceKeepsAlpha =
        !(onStore && shown && !shown->format().hasAlpha() && QGuiApplication::platformName() == QLatin1String("xcb"));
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
        QTimer::singleShot(0, this, [error] { GuardedCall([&] { throw Exception(error); }); });
}
