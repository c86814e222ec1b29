/*
 * Runs one table of seek and read steps against a file stream and two memory streams over the same
 * ten bytes, then checks which kinds of directory entry a file stream agrees to open. Kinds()
 * supplies a factory for each source, so both seek tests start on a fresh stream at position 0.
 * Within a table the position carries over from step to step, which makes the order of the rows
 * part of the expected values. The file tests build their entries in the scratch folder and
 * compare complete error messages.
 */
#include "classes.h"

#include "test_paths.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Streams own a descriptor or point into bytes: a copy would share them.
static_assert(!std::is_copy_constructible_v<TFileStream> && !std::is_copy_assignable_v<TFileStream>);
static_assert(!std::is_copy_constructible_v<TMemoryStream> && !std::is_copy_assignable_v<TMemoryStream>);
static_assert(!std::is_move_constructible_v<TMemoryStream> && !std::is_move_assignable_v<TMemoryStream>);

const std::string kTen = "0123456789";

struct StreamKind {
    const char* Name;
    std::function<std::unique_ptr<TStream>()> Open;
};

// The lambdas use the two statics without capturing them, so the returned factories stay usable
// after this function ends. The file is written once, at the first call.
std::vector<StreamKind> Kinds()
{
    static const std::string path = [] {
        const std::string p = testpaths::ScratchDir() + "/ten";
        testpaths::WriteFile(p, kTen);
        return p;
    }();
    // Static because the view entry passes the address of these bytes; a local vector would be
    // gone by the time a stream is opened.
    static const std::vector<uint8_t> bytes(kTen.begin(), kTen.end());
    return {
        {"file", [] { return std::make_unique<TFileStream>(path); }},
        {"memory copy", [] { return std::make_unique<TMemoryStream>(bytes); }},
        {"memory view", [] { return std::make_unique<TMemoryStream>(bytes.data(), bytes.size()); }},
    };
}

// Every stream moves by the same rule: from the start, the position or the
// end; never before 0; past the end allowed, where reads deliver nothing; an
// offset that overflows saturates instead of wrapping.
TEST(StreamSeek, OneRuleForEveryStream)
{
    struct Step {
        int64_t Offset;
        TSeekOrigin Origin;
        int64_t Position;
        const char* Next;  // what a read of three bytes then delivers
    };
    // Rows depend on the ones before, including the three bytes read after each seek: the first
    // row leaves the position at 3, so 2 from the current position gives 5. Inserting or moving a
    // row changes what the soCurrent rows after it must expect.
    const Step steps[] = {
        {0, soCurrent, 0, "012"},
        {2, soCurrent, 5, "567"},
        {-1, soEnd, 9, "9"},
        {-4, soCurrent, 6, "678"},
        {-100, soCurrent, 0, "012"},
        {-11, soEnd, 0, "012"},
        {7, soBeginning, 7, "789"},
        {-3, soBeginning, 0, "012"},
        {0, soEnd, 10, ""},
        {5, soEnd, 15, ""},
        {-6, soCurrent, 9, "9"},
        {INT64_MAX, soCurrent, INT64_MAX, ""},
        {1, soCurrent, INT64_MAX, ""},
        {INT64_MIN, soCurrent, 0, "012"},
        {INT64_MAX, soEnd, INT64_MAX, ""},
        {INT64_MIN, soEnd, 0, "012"},
        {4, soBeginning, 4, "456"},
    };
    for (const StreamKind& kind : Kinds()) {
        SCOPED_TRACE(kind.Name);
        const auto stream = kind.Open();
        EXPECT_EQ(stream->Size(), 10);
        for (const Step& step : steps) {
            SCOPED_TRACE(std::to_string(step.Offset) + " from " + std::to_string(int(step.Origin)));
            EXPECT_EQ(stream->Seek(step.Offset, step.Origin), step.Position);
            EXPECT_EQ(stream->Position(), step.Position);
            char got[3] = {};
            const int64_t n = stream->Read(got, 3);
            // Built from the count the stream returned, so a short read is compared by length as
            // well as by content: at 9 it must be "9", one byte.
            EXPECT_EQ(std::string(got, size_t(n)), step.Next);
            // At INT64_MAX the sum is left out, because adding a nonzero count there would
            // overflow a signed integer.
            EXPECT_EQ(stream->Position(), step.Position == INT64_MAX ? INT64_MAX : step.Position + n);
        }
    }
}

TEST(StreamSeek, ReadBufferNeedsEveryByte)
{
    for (const StreamKind& kind : Kinds()) {
        SCOPED_TRACE(kind.Name);
        const auto stream = kind.Open();
        char got[10] = {};
        // From 8 just two of the ten bytes are left, so a request for three must throw. The
        // position is set again afterwards, so nothing depends on where the failed read left it.
        stream->SetPosition(8);
        EXPECT_THROW(stream->ReadBuffer(got, 3), EReadError);
        stream->SetPosition(7);
        stream->ReadBuffer(got, 3);
        EXPECT_EQ(std::string(got, 3), "789");
        // The stream now stands at its end, where a negative count is still an error and a count
        // of zero still succeeds.
        EXPECT_THROW(stream->ReadBuffer(got, -1), EReadError);
        EXPECT_NO_THROW(stream->ReadBuffer(got, 0));
    }
}

// Only regular files open, through a link too; anything else is refused at
// the open, before a read could block or never end, with a message naming
// what it is.
TEST(FileStream, OnlyRegularFilesOpen)
{
    const std::string dir = testpaths::ScratchDir() + "/kinds";
    std::filesystem::create_directories(dir);
    testpaths::WriteFile(dir + "/real.gif", "GIF89a");
    // mkfifo, like bind below, fails if the name already exists, so the folder must not hold these
    // entries beforehand.
    ASSERT_EQ(mkfifo((dir + "/pipe.gif").c_str(), 0600), 0);
    std::filesystem::create_symlink(dir + "/real.gif", dir + "/link.gif");
    std::filesystem::create_symlink("/dev/zero", dir + "/zero.jpg");
    std::filesystem::create_symlink(dir + "/pipe.gif", dir + "/link-to-pipe.gif");
    const int listening = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = dir + "/socket.bmp";
    // Strictly less, to leave room for the terminating zero that strcpy writes into the fixed
    // array.
    ASSERT_LT(socketPath.size(), sizeof(address.sun_path));
    std::strcpy(address.sun_path, socketPath.c_str());
    // Binding is what creates the socket's entry in the folder; no listen call is needed for that.
    ASSERT_EQ(bind(listening, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    struct Case {
        const char* Name;
        const char* Says;  // "" when the file opens
    };
    // The empty name makes the path the folder itself with a trailing slash.
    const std::vector<Case> cases = {
        {"real.gif", ""},
        {"link.gif", ""},
        {"pipe.gif", "It is a pipe (FIFO), not a regular file."},
        {"link-to-pipe.gif", "It is a pipe (FIFO), not a regular file."},
        {"zero.jpg", "It is a character device, not a regular file."},
        {"socket.bmp", "It is a socket, not a regular file."},
        {"", "It is a folder, not a regular file."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        const std::string path = dir + "/" + c.Name;
        try {
            TFileStream stream(path);
            EXPECT_STREQ(c.Says, "");
            EXPECT_EQ(stream.Size(), 6);
        } catch (const EFOpenError& e) {
            EXPECT_EQ(e.Message(), "Cannot open file \"" + path + "\". " + c.Says);
        }
    }
    close(listening);
}

}  // namespace
