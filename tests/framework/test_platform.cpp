#include "fdlimit.h"
#include "platform.h"

#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

#include <sys/resource.h>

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

// A low soft limit is raised to the hard one; a hard limit below what is
// needed is named in the one line the viewer prints.
TEST(FileDescriptorLimit, SoftRaisedToHardAndTooFewNamed)
{
    rlimit start {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &start), 0);
    if (start.rlim_max == RLIM_INFINITY || start.rlim_max < 64)
        GTEST_SKIP() << "hard limit " << start.rlim_max;
    rlimit low = start;
    low.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(RaiseFileDescriptorLimit(), "");
    rlimit now {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, start.rlim_max);
    const long more = static_cast<long>(start.rlim_max) + 1;
    EXPECT_EQ(RaiseFileDescriptorLimit(more), "only " + std::to_string(start.rlim_max) +
                                                  " files may be open at once (ulimit -n); at least " +
                                                  std::to_string(more) + " are needed");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &start), 0);
}
