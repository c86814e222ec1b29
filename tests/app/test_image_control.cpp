// The picture control paints its own background, and in a window larger than
// the desktop only the part on the desktop, painting the rest once a move
// brings it on.
#include "app_fixture.h"
#include "image_control.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTest>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace {

// A bitmap whose pixel at (x, y) tells where it is, and which records the
// part of the control each draw was asked to fill.
class TRecordingBitmap : public TBitmap {
public:
    TRecordingBitmap(int width, int height)
    {
        SetPixelFormat(pf24bit);
        SetSize(width, height);
        for (int y = 0; y < height; ++y) {
            uint8_t* row = ScanLine(y);
            for (int x = 0; x < width; ++x) {
                row[3 * x] = static_cast<uint8_t>(x);
                row[3 * x + 1] = static_cast<uint8_t>(y);
                row[3 * x + 2] = static_cast<uint8_t>((x >> 8) * 16 + (y >> 8));
            }
        }
    }
    void Draw(TCanvas& canvas, const TRect& rect) override
    {
        const TRect& c = canvas.ClipRect;
        Drawn += c.IsEmpty() ? QRect(rect.Left, rect.Top, rect.Width(), rect.Height())
                             : QRect(c.Left, c.Top, c.Width(), c.Height());
        TBitmap::Draw(canvas, rect);
    }
    QRegion Drawn;
};

QRgb expectedAt(int x, int y) { return qRgb((x >> 8) * 16 + (y >> 8), y & 255, x & 255); }

// The device pixel at the middle of logical pixel p of a grab, which has as
// many device pixels to each logical one as the scale factor says.
QRgb logicalPixel(const QImage& grab, QPoint p)
{
    const qreal ratio = grab.devicePixelRatio();
    return grab.pixel(int(p.x() * ratio + ratio / 2), int(p.y() * ratio + ratio / 2));
}

struct Window {
    QWidget Top;
    TImage* Image;
    std::shared_ptr<TRecordingBitmap> Bitmap;
    Window(int width, int height) : Bitmap(std::make_shared<TRecordingBitmap>(width, height))
    {
        auto* layout = new QVBoxLayout(&Top);
        layout->setContentsMargins(0, 0, 0, 0);
        Image = new TImage(&Top);
        layout->addWidget(Image);
        Image->Center = true;
        Image->Picture().SetGraphic(Bitmap);
        Top.resize(width, height);
    }
};

TEST(ImageControl, WindowLargerThanTheDesktopIsPaintedWhereSeenAndWhereMovesBringIt)
{
    testapp::EnsureApplication();
    const QRect desk = QGuiApplication::primaryScreen()->geometry();
    Window window(desk.width() * 3, desk.height() * 3);
    window.Top.move(-desk.width(), -desk.height());
    window.Top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.Top));
    QCoreApplication::processEvents();

    // Only about the middle third lies on the desktop (the frame shifts it).
    const auto onDesk = [&] { return QRect(window.Image->mapFromGlobal(desk.topLeft()), desk.size()); };
    const QRect middle = onDesk();
    ASSERT_TRUE(window.Image->rect().contains(middle));
    // A pixel to spare round the desktop is allowed.
    EXPECT_EQ(window.Bitmap->Drawn - middle.adjusted(-1, -1, 1, 1), QRegion()) << "drew off the desktop";
    EXPECT_EQ(QRegion(middle) - window.Bitmap->Drawn, QRegion()) << "left part of the desktop undrawn";

    // Moved so that its top-left third is seen: that part is drawn now.
    window.Bitmap->Drawn = QRegion();
    window.Top.move(0, 0);
    QCoreApplication::processEvents();
    const QRect corner = onDesk() & window.Image->rect();
    ASSERT_LT(corner.left(), middle.left());
    EXPECT_EQ(QRegion(corner) - window.Bitmap->Drawn, QRegion()) << "a part moved onto the desktop stays undrawn";
    EXPECT_EQ(window.Bitmap->Drawn - corner.adjusted(-1, -1, 1, 1), QRegion());

    // A grab is not the screen: it gets the whole picture.
    const QImage grabbed = window.Image->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QSize size = window.Image->size();
    ASSERT_EQ(grabbed.deviceIndependentSize().toSize(), size);
    for (const QPoint p : {QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1), QPoint(size.width() / 2, 5),
                           QPoint(5, size.height() - 7)})
        EXPECT_EQ(logicalPixel(grabbed, p), expectedAt(p.x(), p.y())) << p.x() << "," << p.y();
}

TEST(ImageControl, AroundACentredPictureTheWindowColourIsPainted)
{
    testapp::EnsureApplication();
    Window window(40, 20);
    QPalette palette = window.Top.palette();
    palette.setColor(QPalette::Window, QColor(10, 200, 30));
    window.Top.setPalette(palette);
    window.Top.resize(100, 60);
    window.Top.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&window.Top));
    const QImage shown = window.Image->grab().toImage().convertToFormat(QImage::Format_RGB32);
    const int left = (window.Image->width() - 40) / 2, top = (window.Image->height() - 20) / 2;
    struct Case {
        QPoint At;
        QRgb Colour;
    };
    for (const Case& c :
         {Case {{0, 0}, qRgb(10, 200, 30)}, Case {{left - 1, top + 5}, qRgb(10, 200, 30)},
          Case {{left + 40, top + 19}, qRgb(10, 200, 30)}, Case {{left + 3, top + 20}, qRgb(10, 200, 30)},
          Case {{left, top}, expectedAt(0, 0)}, Case {{left + 39, top + 19}, expectedAt(39, 19)}})
        EXPECT_EQ(logicalPixel(shown, c.At), c.Colour) << c.At.x() << "," << c.At.y();
}

}  // namespace
