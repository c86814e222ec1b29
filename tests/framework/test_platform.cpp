/*
 * Checks how the platform helpers report a screen too shallow to draw on, too few file descriptors
 * and a display that cannot be opened. Problems come back as text, with an empty string for none,
 * so the tests compare messages directly. The descriptor limit and the environment belong to the
 * whole process, so the tests that change them save the old values first and put them back. The
 * screen tests also depend on whether a Qt application object exists at that moment.
 */
#include "fdlimit.h"
#include "platform.h"

#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

#include <sys/resource.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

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
    // QGuiApplication keeps references to argc and argv, so both must outlive it; as locals
    // declared before it, they are destroyed after it.
    int argc = 1;
    char name[] = "test_platform";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    EXPECT_TRUE(RasterWindowCanBePainted());
    EXPECT_TRUE(ScreenCanBePainted());
    // Whatever the two questions above needed to find their answer, no window may remain in the
    // application's list afterwards.
    EXPECT_TRUE(QGuiApplication::allWindows().isEmpty());
}

// A low soft limit is raised to the hard one; a hard limit below what is
// needed is named in the one line the viewer prints.
TEST(FileDescriptorLimit, SoftRaisedToHardAndTooFewNamed)
{
    rlimit start {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &start), 0);
    // An unlimited hard limit gives no finite count to go one past below, so the test is skipped.
    if (start.rlim_max == RLIM_INFINITY || start.rlim_max < 64)
        GTEST_SKIP() << "hard limit " << start.rlim_max;
    rlimit low = start;
    // Only the soft limit is lowered. An unprivileged process may raise it again up to the hard
    // limit, but could not undo a lowered hard limit.
    low.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(RaiseFileDescriptorLimit(), "");
    rlimit now {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, start.rlim_max);
    // One more than the hard limit cannot be met even after raising: with a hard limit of 4096
    // this asks for 4097, and the message must name both numbers.
    const long more = static_cast<long>(start.rlim_max) + 1;
    EXPECT_EQ(RaiseFileDescriptorLimit(more), "only " + std::to_string(start.rlim_max) +
                                                  " files may be open at once (ulimit -n); at least " +
                                                  std::to_string(more) + " are needed");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &start), 0);
}

// The environment is set for each case and put back afterwards.
class DisplayEnvironment : public ::testing::Test {
protected:
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                                             "XDG_RUNTIME_DIR"};
    void SetUp() override
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The value is copied because later changes to the environment may invalidate getenv's
            // pointer. nullopt keeps an unset variable distinct from one set to an empty string.
            saved.emplace_back(name, value ? std::optional<std::string>(value) : std::nullopt);
            unsetenv(name);
        }
    }
    void TearDown() override
    {
        for (const auto& [name, value] : saved)
            value ? setenv(name.c_str(), value->c_str(), 1) : unsetenv(name.c_str());
    }
    std::vector<std::pair<std::string, std::optional<std::string>>> saved;
};

TEST_F(DisplayEnvironment, ProblemsNameTheDisplayOrTheVariable)
{
    struct Case {
        const char* Name;
        std::vector<std::pair<const char*, const char*>> Set;
        // Matched as a part of the message, not the whole of it.
        const char* Expected;  // nullptr: no problem
    };
    const Case cases[] = {
        {"nothing set", {}, "DISPLAY is not set"},
        {"X asked for, no DISPLAY", {{"QT_QPA_PLATFORM", "xcb"}}, "DISPLAY is not set"},
        {"offscreen needs no display", {{"QT_QPA_PLATFORM", "offscreen"}}, nullptr},
        {"a later platform needing none", {{"QT_QPA_PLATFORM", "xcb;offscreen"}}, nullptr},
        {"platform options are not part of the name", {{"QT_QPA_PLATFORM", "offscreen:size=10x10"}}, nullptr},
        {"Wayland without a runtime directory",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "nowhere"}},
         "\"nowhere\": XDG_RUNTIME_DIR is not set"},
        {"Wayland's default name", {{"QT_QPA_PLATFORM", "wayland"}}, "\"wayland-0\""},
        {"Wayland to an absolute socket that is not there",
         {{"QT_QPA_PLATFORM", "wayland"}, {"WAYLAND_DISPLAY", "/nonexistent/wayland-socket"}},
         "cannot open the Wayland display \"/nonexistent/wayland-socket\"; start its compositor"},
        {"a Wayland session tries both",
         {{"XDG_SESSION_TYPE", "wayland"}, {"WAYLAND_DISPLAY", "/nonexistent/w"}},
         "\"/nonexistent/w\"; start its compositor, or set WAYLAND_DISPLAY to a running one; no X display"},
    };
    for (const Case& c : cases) {
        // Clears what the previous case set, so that each case sees only its own variables.
        for (const char* name : kNames)
            unsetenv(name);
        for (const auto& [name, value] : c.Set)
            setenv(name, value, 1);
        const std::string problem = DisplayProblem();
        if (c.Expected)
            EXPECT_NE(problem.find(c.Expected), std::string::npos) << c.Name << ": " << problem;
        else
            EXPECT_EQ(problem, "") << c.Name;
        // The problem has to fit on one line, whichever displays it names.
        EXPECT_EQ(problem.find('\n'), std::string::npos) << c.Name;
    }
}
