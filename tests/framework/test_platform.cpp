/*
 * Checks the startup conditions a GUI program depends on: a paintable screen, enough file
 * descriptors, a reachable display and a session bus. Each area is driven by changing real process
 * state, namely the descriptor limit, environment variables and socket files, and then comparing
 * what the platform functions return or leave behind. That state is shared by the whole process,
 * so the tests save it first and put it back at the end. The screen tests also depend on order,
 * because one needs no Qt application to exist and the next creates one that lives only inside its
 * own body.
 */
#include "fdlimit.h"
#include "platform.h"
#include "test_paths.h"

#include <QGuiApplication>
#include <QWindow>
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

TEST(UnpaintableScreen, MessageNamesTheDepth)
{
    // The whole sentence is compared, so a change of wording in the message has to be made here
    // too. The depths used are all below the 15 bits the message asks for.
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
    // QGuiApplication keeps references to argc and argv, so both are declared before it and
    // outlive it. The array ends in a null pointer, which argc does not count.
    int argc = 1;
    char name[] = "test_platform";
    char* argv[] = {name, nullptr};
    QGuiApplication app(argc, argv);
    // The test expects to run on Qt's offscreen platform; on another one it stops here, before
    // asking about painting.
    ASSERT_EQ(QGuiApplication::platformName(), "offscreen");
    EXPECT_TRUE(RasterWindowCanBePainted());
    EXPECT_TRUE(ScreenCanBePainted());
    // Any window made in order to answer the two questions must be gone again by now.
    EXPECT_TRUE(QGuiApplication::allWindows().isEmpty());
}

// A low soft limit is raised to the hard one; a hard limit below what is
// needed is named in the one line the viewer prints.
TEST(FileDescriptorLimit, SoftRaisedToHardAndTooFewNamed)
{
    rlimit start {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &start), 0);
    // The test later asks for one descriptor more than the hard limit, which makes no sense when
    // that limit is infinite.
    if (start.rlim_max == RLIM_INFINITY || start.rlim_max < 64)
        GTEST_SKIP() << "hard limit " << start.rlim_max;
    rlimit low = start;
    // Only the soft limit is lowered. The hard limit stays as it was, so a process without
    // privileges may raise the soft one again.
    low.rlim_cur = 16;
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
    EXPECT_EQ(RaiseFileDescriptorLimit(), "");
    rlimit now {};
    ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
    EXPECT_EQ(now.rlim_cur, start.rlim_max);
    // One more than the hard limit cannot be met by raising the soft one. With a hard limit of
    // 4096 the call asks for 4097, and the message must name both numbers.
    const long more = static_cast<long>(start.rlim_max) + 1;
    EXPECT_EQ(RaiseFileDescriptorLimit(more), "only " + std::to_string(start.rlim_max) +
                                                  " files may be open at once (ulimit -n); at least " +
                                                  std::to_string(more) + " are needed");
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &start), 0);
}

// The environment is set for each case and put back afterwards.
class DisplayEnvironment : public ::testing::Test {
protected:
    // A variable that a case sets must be listed here, since this list decides what is cleared
    // between cases and restored at the end.
    static constexpr const char* kNames[] = {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XDG_SESSION_TYPE",
                                             "XDG_RUNTIME_DIR"};
    void SetUp() override
    {
        for (const char* name : kNames) {
            const char* value = std::getenv(name);
            // The value is copied because the pointer from getenv may not survive later changes to
            // the environment. An unset variable is kept as nullopt, distinct from one set to an
            // empty string.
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
        // A fragment that the problem text must contain, not the whole text.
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
        // Clears what the previous case set, so that the cases do not depend on their order.
        for (const char* name : kNames)
            unsetenv(name);
        for (const auto& [name, value] : c.Set)
            setenv(name, value, 1);
        const std::string problem = DisplayProblem();
        if (c.Expected)
            EXPECT_NE(problem.find(c.Expected), std::string::npos) << c.Name << ": " << problem;
        else
            EXPECT_EQ(problem, "") << c.Name;
        // Holds for every case: the problem is a single line, or empty.
        EXPECT_EQ(problem.find('\n'), std::string::npos) << c.Name;
    }
}

namespace {

// A listening-capable socket bound at path, as a bus daemon leaves one.
void BindSocket(const std::string& path)
{
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(fd, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Strictly less leaves room for the terminating zero, which the zeroed address already
    // supplies, as the copy below leaves it out.
    ASSERT_LT(path.size(), sizeof address.sun_path);
    std::memcpy(address.sun_path, path.c_str(), path.size());
    ASSERT_EQ(bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0) << path;
    // Closing the descriptor does not remove the socket's file, so the path stays behind as a
    // socket with nobody listening.
    close(fd);
}

}  // namespace

// A bus is reachable exactly where libdbus finds one without dbus-launch;
// everywhere else the toolkit is given an address that fails at once.
TEST(SessionBus, ReachableAsLibdbusFindsIt)
{
    const std::string root = testpaths::ScratchDir();
    const std::string withSocket = root + "/socket", none = root + "/none", file = root + "/file",
                      link = root + "/link", foreign = root + "/foreign";
    for (const std::string& dir : {withSocket, none, file, link, foreign})
        ASSERT_EQ(mkdir(dir.c_str(), 0700), 0) << dir;
    BindSocket(withSocket + "/bus");
    testpaths::WriteFile(file + "/bus", "");
    // The link leads to a real socket, so this case differs from the accepted one only by the link
    // itself.
    ASSERT_EQ(symlink((withSocket + "/bus").c_str(), (link + "/bus").c_str()), 0);
    BindSocket(foreign + "/bus");
    // Giving the file to another user id normally needs root, so the result decides whether that
    // case is tried below.
    const bool foreignOwned = chown((foreign + "/bus").c_str(), getuid() + 1, getgid()) == 0;

    struct Case {
        const char* Name;
        const char* Address;  // nullptr: unset
        const char* RuntimeDir;
        bool Reachable;
    };
    // The cases hold pointers into the strings above, which must stay unchanged. The check for the
    // foreign folder compares these pointers, not the text.
    const Case cases[] = {
        {"an address", "unix:path=/nonexistent/bus", nullptr, true},
        {"an address beside a runtime folder without a bus", "unix:path=/nonexistent/bus", none.c_str(), true},
        {"nothing set", nullptr, nullptr, false},
        {"an empty address is no address", "", nullptr, false},
        {"the user's bus socket", nullptr, withSocket.c_str(), true},
        {"the user's bus socket, an empty address", "", withSocket.c_str(), true},
        {"a runtime folder without a bus", nullptr, none.c_str(), false},
        {"a bus that is not a socket", nullptr, file.c_str(), false},
        {"a link to a socket", nullptr, link.c_str(), false},
        {"another user's socket", nullptr, foreign.c_str(), false},
    };
    const char* savedAddress = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* savedRuntime = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the loop overwrites the variables the pointers refer to.
    const std::optional<std::string> address = savedAddress ? std::optional<std::string>(savedAddress) : std::nullopt;
    const std::optional<std::string> runtime = savedRuntime ? std::optional<std::string>(savedRuntime) : std::nullopt;
    for (const Case& c : cases) {
        // Only root can give a file away.
        if (c.RuntimeDir == foreign.c_str() && !foreignOwned) {
            std::printf("not tried without root: %s\n", c.Name);
            continue;
        }
        EXPECT_EQ(SessionBusReachable(c.Address, c.RuntimeDir), c.Reachable) << c.Name;
        // The first check passes its values as arguments, while the next call takes none, so the
        // same case is now put into the environment.
        c.Address ? setenv("DBUS_SESSION_BUS_ADDRESS", c.Address, 1) : unsetenv("DBUS_SESSION_BUS_ADDRESS");
        c.RuntimeDir ? setenv("XDG_RUNTIME_DIR", c.RuntimeDir, 1) : unsetenv("XDG_RUNTIME_DIR");
        KeepSessionBusFromAutolaunching();
        const char* now = std::getenv("DBUS_SESSION_BUS_ADDRESS");
        if (c.Reachable) {
            // A bus found through the runtime folder is left for libdbus to find.
            EXPECT_EQ(now ? std::string(now) : "(unset)", c.Address ? c.Address : "(unset)") << c.Name;
        } else {
            // Both an unset and an empty address must have been replaced. EXPECT_STREQ accepts a
            // null pointer, so a variable still unset is reported as a failure.
            EXPECT_STREQ(now, "disabled:") << c.Name;
        }
    }
    address ? setenv("DBUS_SESSION_BUS_ADDRESS", address->c_str(), 1) : unsetenv("DBUS_SESSION_BUS_ADDRESS");
    runtime ? setenv("XDG_RUNTIME_DIR", runtime->c_str(), 1) : unsetenv("XDG_RUNTIME_DIR");
}
