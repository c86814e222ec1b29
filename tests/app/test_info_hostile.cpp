// The hostile files through vantrel-info as a user would run it for a small
// 16-bit screen: each ends with exit 0 or 1, says why when it refuses, and
// costs what the file holds and the output needs, whatever its header claims:
// the bytes it reads and writes (the kernel's counts for the child) and its
// peak memory.
#include "bmp_writer.h"
#include "test_paths.h"
#include "tga_writer.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

// The address sanitizer's run-time marks a shadow byte for every eight bytes
// a program is handed, touched or not: a picture's untouched pixel memory
// costs its eighth there.
#if defined(__SANITIZE_ADDRESS__)
constexpr long kSanitizerMiB = 256;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr long kSanitizerMiB = 256;
#else
constexpr long kSanitizerMiB = 0;
#endif
#else
constexpr long kSanitizerMiB = 0;
#endif

struct Finished {
    int Status = -1;  // exit status, or -1 when a signal ended it
    long PeakMiB = 0;
    int64_t BytesRead = -1;  // by read calls of every kind
    int64_t BytesWritten = -1;
    std::string Output;  // standard output and error together
};

// One count of /proc/PID/io.
int64_t IoCount(const std::string& io, const std::string& key)
{
    const size_t at = io.find(key + ": ");
    return at == std::string::npos ? -1 : std::stoll(io.substr(at + key.size() + 2));
}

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
        ADD_FAILURE() << "cannot start " << argv[0] << ": " << std::strerror(spawned);
        return f;
    }
    // A run that never ends is a finding too: a ceiling far above any
    // ending run stops it. Waiting leaves the child unreaped, so that its
    // counts can still be read.
    siginfo_t info {};
    for (int waited = 0;; ++waited) {
        info.si_pid = 0;
        if (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 && info.si_pid == pid)
            break;
        if (waited == 12000) {
            kill(pid, SIGKILL);
            ADD_FAILURE() << "still running after 120 s";
            waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT);
            break;
        }
        usleep(10000);
    }
    const std::string io = testpaths::ReadFile("/proc/" + std::to_string(pid) + "/io");
    int status = 0;
    rusage usage {};
    wait4(pid, &status, 0, &usage);
    f.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    f.PeakMiB = usage.ru_maxrss / 1024;
    f.BytesRead = IoCount(io, "rchar");
    f.BytesWritten = IoCount(io, "wchar");
    f.Output = testpaths::ReadFile(outputFile);
    return f;
}

std::string Oversized(const char* size)
{
    return std::string("EOutOfMemory: Picture too large to show: ") + size + " pixels; the limit is 268,435,456 pixels";
}

std::string PamHeader(int64_t width, int64_t height)
{
    return "P7\nWIDTH " + std::to_string(width) + "\nHEIGHT " + std::to_string(height) +
           "\nDEPTH 3\nMAXVAL 255\nTUPLTYPE RGB\nENDHDR\n";
}

int64_t PamBytes(int64_t width, int64_t height)
{
    return static_cast<int64_t>(PamHeader(width, height).size()) + width * height * 3;
}

struct Row {
    std::string File;  // a name in tests/hostile, or a path
    int Status;
    std::string Says;  // a part of the output
    int64_t Pam = 0;  // the PAM bytes a success writes
    long PeakMiB = 1024;
};

// Files of each class made here, a few kilobytes each (one sparse).
std::vector<Row> MadeFiles(const std::string& dir)
{
    using namespace bmpwriter;
    std::vector<Row> rows;
    // Runs of 255 pixels, then the end of the bitmap.
    std::string runs;
    for (int i = 0; i < 500; ++i)
        runs += std::string("\xFF\x07", 2);
    runs += std::string("\x00\x01", 2);
    auto rle = [&](const char* name, int width, int height, uint16_t bits, const std::string& pixels) {
        BmpFields f;
        f.Width = width;
        f.Height = height;
        f.Bits = bits;
        f.Compression = bits == 8 ? kRle8 : kRle4;
        f.Palette = {0x000000, 0x102030, 0x405060, 0x708090, 0xA0B0C0, 0xD0E0F0, 0x336699, 0x996633};
        f.Pixels = pixels;
        testpaths::WriteFile(dir + "/" + name, BmpFile(f));
        return dir + "/" + name;
    };
    // A wide or tall shape costs its rows, not per-column or per-row tables.
    rows.push_back(
        {rle("rle8-268435456x1.bmp", 1 << 28, 1, 8, runs), 0, "TBitmap 268435456x1 pf8bit", PamBytes(1 << 28, 1), 128});
    std::string tall;
    for (int i = 0; i < 500; ++i)
        tall += std::string("\x01\x07\x00\x00", 4);  // one pixel, end of the row
    rows.push_back({rle("rle8-1x16777216.bmp", 1, 1 << 24, 8, tall + std::string("\x00\x01", 2)), 0,
                    "TBitmap 1x16777216 pf8bit", PamBytes(1, 1 << 24), 128});
    // Each row a few runs: 64 rows of 3 million 4-bit pixels.
    std::string wide;
    for (int y = 0; y < 64; ++y) {
        for (int i = 0; i < 20; ++i)
            wide += std::string("\xFF\x12", 2);
        wide += std::string("\x00\x00", 2);
    }
    rows.push_back({rle("rle4-3000000x64.bmp", 3000000, 64, 4, wide + std::string("\x00\x01", 2)), 0,
                    "TBitmap 3000000x64 pf4bit", PamBytes(3000000, 64), 256});
    // A 16-bit Targa with one row of data, adapted for a 16-bit screen.
    tgawriter::TgaFields tga;
    tga.Width = 16383;
    tga.Height = 16384;
    tga.PixelSize = 16;
    testpaths::WriteFile(dir + "/tga16-one-row.tga", tgawriter::TgaFile(tga, std::string(2 * 16383, '\x5A')));
    rows.push_back({dir + "/tga16-one-row.tga", 0, "16383x16384", PamBytes(16383, 16384), 128});
    // A gigabyte of hole between a GIF's screen and its image.
    const std::string gif = dir + "/gif-sparse-1GB.gif";
    const std::string screen("GIF89a\x04\x00\x02\x00\x80\x00\x00\x00\x00\x00\xFF\xFF\xFF\x01", 20);
    const std::string image("\x2C\x00\x00\x00\x00\x04\x00\x02\x00\x00\x02\x02\x84\x51\x00\x3B", 16);
    testpaths::WriteFile(gif, screen);
    if (truncate(gif.c_str(), int64_t(1) << 30) == 0) {
        std::ofstream(gif, std::ios::app | std::ios::binary) << image;
        rows.push_back({gif, 0, "TGIF 4x2", PamBytes(4, 2), 1024});
    } else {
        ADD_FAILURE() << "cannot make " << gif;
    }
    // Several scans of the largest picture from a file of 610 bytes: its
    // coefficients are refused before any pass.
    std::string jpeg = testpaths::ReadFile(testpaths::SourceDir() + "/tests/fuzz/corpus/jpeg/cjpeg-progressive.jpg");
    const size_t sof = jpeg.find("\xFF\xC2");
    if (sof != std::string::npos) {
        jpeg[sof + 5] = jpeg[sof + 7] = '\x40';
        jpeg[sof + 6] = jpeg[sof + 8] = '\x00';
    }
    testpaths::WriteFile(dir + "/jpeg-prog-16384x16384.jpg", jpeg);
    rows.push_back({dir + "/jpeg-prog-16384x16384.jpg", 1,
                    "EJPEG: Not enough memory for the 805306368 bytes of coefficients of a JPEG file of 16384 x 16384 "
                    "pixels in several scans"});
    return rows;
}

TEST(InfoOnHostileFiles, EachEndsWithItsAnswerAtTheCostOfWhatItHolds)
{
    const std::string scans = "EJPEG: Progressive JPEG file with more than 500 scans";
    const std::string dir = testpaths::ScratchDir();
    std::vector<Row> rows = {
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
        // Under 500 scans, but each a pass over 268 million pixels.
        {"../fuzz/regressions/large/timeout-progressive-16384x16384-100scans.jpg", 1,
         "EJPEG: Progressive JPEG file with more than 8589934592 pixels over all its scans"},
        // No pixels to write: an error, not a crash or an empty success.
        {"gif-0x1.gif", 1, "cannot write a picture of 0x1 pixels"},
        // An eighth of 65500 x 65500 is within the limits and is decoded.
        {"jpeg-258B-65500x65500.jpg", 0, "TKXRJPEGImage 8188x8188 header 65500x65500 scale jsEighth",
         PamBytes(8188, 8188)},
    };
    for (Row& made : MadeFiles(dir))
        rows.push_back(std::move(made));
    for (const Row& row : rows) {
        SCOPED_TRACE(row.File);
        const std::string file = row.File[0] == '/' ? row.File : testpaths::SourceDir() + "/tests/hostile/" + row.File;
        // Outputs over 256 MB go nowhere; their bytes are counted all the same.
        const bool keep = row.Pam <= (int64_t(256) << 20);
        const std::string pam = keep ? dir + "/out.pam" : "/dev/null";
        unlink((dir + "/out.pam").c_str());
        const Finished f =
            RunInfo({"--display-bits", "16", "--screen", "1024x740", "--pam", pam, file}, dir + "/output.txt");
        EXPECT_EQ(f.Status, row.Status) << f.Output;
        EXPECT_NE(f.Output.find(row.Says), std::string::npos) << f.Output;
        EXPECT_LE(f.PeakMiB, row.PeakMiB + kSanitizerMiB);
        // What is read is what the file holds (a hole holds nothing) and
        // what a start-up reads besides.
        struct stat st { };
        ASSERT_EQ(stat(file.c_str(), &st), 0);
        const int64_t held = std::min<int64_t>(st.st_size, int64_t(st.st_blocks) * 512);
        EXPECT_LE(f.BytesRead, held + (int64_t(16) << 20));
        // What is written is the PAM and the report.
        EXPECT_GE(f.BytesWritten, row.Pam);
        EXPECT_LE(f.BytesWritten, row.Pam + 65536);
        std::error_code missing;
        const auto written = std::filesystem::file_size(dir + "/out.pam", missing);
        if (row.Status == 0 && keep) {
            const std::string header = PamHeader(8188, 8188);
            EXPECT_EQ(static_cast<int64_t>(written), row.Pam);
            if (row.File.find("65500") != std::string::npos) {
                std::ifstream in(dir + "/out.pam", std::ios::binary);
                std::string start(header.size(), '\0');
                in.read(start.data(), static_cast<std::streamsize>(start.size()));
                EXPECT_EQ(start, header);
            }
        } else if (row.Status != 0) {
            EXPECT_TRUE(missing) << written << " bytes written";
        }
    }
    for (const char* made : {"/rle8-268435456x1.bmp", "/rle8-1x16777216.bmp", "/rle4-3000000x64.bmp",
                             "/tga16-one-row.tga", "/gif-sparse-1GB.gif", "/jpeg-prog-16384x16384.jpg", "/out.pam"})
        unlink((dir + made).c_str());
}

}  // namespace
