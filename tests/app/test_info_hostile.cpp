// The hostile files through vantrel-info as a user would run it for a small
// 16-bit screen: each ends with exit 0 or 1, says why when it refuses, and
// costs little CPU time and memory whatever its header claims.
#include "test_paths.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The budgets below are for an optimised build; the sanitized build is
// unoptimised and checks every load and store, which makes the one legal
// decode three to four times dearer (6 s seen on a busy machine).
#if defined(__SANITIZE_ADDRESS__)
constexpr double kCpuScale = 4.0;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr double kCpuScale = 4.0;
#else
constexpr double kCpuScale = 1.0;
#endif
#else
constexpr double kCpuScale = 1.0;
#endif

struct Finished {
    int Status = -1;  // exit status, or -1 when a signal ended it
    double CpuSeconds = 0;
    long PeakMiB = 0;
    std::string Output;  // standard output and error together
};

// Runs vantrel-info with `args`, its output into a file; the child's own
// resource use comes from wait4, so nothing else in this process counts.
Finished RunInfo(const std::vector<std::string>& args, const std::string& outputFile)
{
    std::vector<std::string> all = {testpaths::BuildDir() + "/vantrel-info"};
    all.insert(all.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, outputFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    Finished f;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << argv[0];
        return f;
    }
    // A run that never ends is a finding too; it is stopped at 60 s.
    int status = 0;
    rusage usage {};
    for (int waited = 0;; ++waited) {
        const pid_t got = wait4(pid, &status, WNOHANG, &usage);
        if (got == pid)
            break;
        if (waited == 6000) {
            kill(pid, SIGKILL);
            wait4(pid, &status, 0, &usage);
            ADD_FAILURE() << "still running after 60 s";
            break;
        }
        usleep(10000);
    }
    f.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.CpuSeconds =
        usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
    f.PeakMiB = usage.ru_maxrss / 1024;
    f.Output = testpaths::ReadFile(outputFile);
    return f;
}

std::string Oversized(const char* size)
{
    return std::string("EOutOfMemory: Picture too large to show: ") + size + " pixels; the limit is 268,435,456 pixels";
}

struct Row {
    const char* File;
    int Status;
    std::string Says;  // a part of the output
    double CpuSeconds = 2.0;
};

TEST(InfoOnHostileFiles, EachEndsCheaplyWithItsAnswer)
{
    const std::string scans = "EJPEG: Progressive JPEG file with more than 500 scans";
    const std::vector<Row> rows = {
        {"bmp-rle8-60000x60000.bmp", 1, Oversized("60000 x 60000")},
        {"rle8-127x8388544.bmp", 1, Oversized("127 x 8388544")},
        {"rle8-32x16711700.bmp", 1, Oversized("32 x 16711700")},
        {"rle8-67108992x20.bmp", 1, Oversized("67108992 x 20")},
        {"gif-65535x65535.gif", 1, Oversized("65535 x 65535")},
        {"tga-38000x38000-24.tga", 1, Oversized("38000 x 38000")},
        {"tga-mutant-a.tga", 1, Oversized("46933 x 32900")},
        {"tga-mutant-b.tga", 1, Oversized("20165 x 65533")},
        {"jpeg-prog-16384x16384-1000scans.jpg", 1, scans},
        {"jpeg-prog-16384x16384-5000scans.jpg", 1, scans},
        // Under 500 scans, but each a pass over 268 million pixels: 4 s and
        // 540 MB if decoded at 1/8.
        {"../fuzz/regressions/large/timeout-progressive-16384x16384-100scans.jpg", 1,
         "EJPEG: Progressive JPEG file with more than 8589934592 pixels over all its scans"},
        // No pixels to write: an error, not a crash or an empty success.
        {"gif-0x1.gif", 1, "cannot write a picture of 0x1 pixels"},
        // An eighth of 65500 x 65500 is within the limits and is decoded:
        // 67 million pixels dithered to 236 greys, which takes the library
        // itself (djpeg -scale 1/8 -colors 236) 1.1 to 2.5 s on a busy
        // machine, then 200 MB of PAM.
        {"jpeg-258B-65500x65500.jpg", 0, "TKXRJPEGImage 8188x8188 header 65500x65500 scale jsEighth", 5.0},
    };
    const std::string dir = testpaths::ScratchDir();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.File);
        const std::string pam = dir + "/out.pam";
        unlink(pam.c_str());
        const Finished f = RunInfo({"--display-bits", "16", "--screen", "1024x740", "--pam", pam,
                                    testpaths::SourceDir() + "/tests/hostile/" + row.File},
                                   dir + "/output.txt");
        EXPECT_EQ(f.Status, row.Status) << f.Output;
        EXPECT_NE(f.Output.find(row.Says), std::string::npos) << f.Output;
        EXPECT_LE(f.CpuSeconds, row.CpuSeconds * kCpuScale);
        EXPECT_LE(f.PeakMiB, 1024);
        std::error_code missing;
        const auto written = std::filesystem::file_size(pam, missing);
        if (row.Status == 0) {
            const std::string header = "P7\nWIDTH 8188\nHEIGHT 8188\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
            std::ifstream in(pam, std::ios::binary);
            std::string start(header.size(), '\0');
            in.read(start.data(), static_cast<std::streamsize>(start.size()));
            EXPECT_EQ(start, header);
            EXPECT_EQ(written, header.size() + 8188ull * 8188 * 3);
        } else {
            EXPECT_TRUE(missing) << written << " bytes written";
        }
    }
}

}  // namespace
