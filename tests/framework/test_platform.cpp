#include "platform.h"

#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

TEST(UnpaintableScreen, MessageNamesTheDepth)
{
    const struct {
        int bits;
        const char* message;
    } cases[] = {
        {8, "This display's 8-bit colour mode cannot be drawn; use a display of 15 bits or more"},
        {4, "This display's 4-bit colour mode cannot be drawn; use a display of 15 bits or more"},
        {1, "This display's 1-bit colour mode cannot be drawn; use a display of 15 bits or more"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnpaintableScreenMessage(c.bits), c.message) << c.bits;
}

TEST(UnpaintableScreen, NoApplicationCountsAsPaintable)
{
    // The info tool runs without a GUI application and must never be refused.
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(ScreenCanBePainted());
}

TEST(UnpaintableScreen, AskingLeavesNoWindow)
{
    int argc = 1;
    char name[] = "test_platform";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    EXPECT_TRUE(RasterWindowCanBePainted());
    EXPECT_TRUE(ScreenCanBePainted());
    EXPECT_TRUE(QGuiApplication::allWindows().isEmpty());
}
