/*
 * Reads files and memory behind one stream interface. ReadBuffer rests on ReadUpTo, which repeats
 * Read until the count is met or nothing more comes. Both kinds of stream seek through SeekTarget,
 * so a position may lie past the end but not below 0. A file stream keeps its own position apart
 * from the C library's and aligns the two only when a read needs it. Long file reads are split so
 * that a process-wide callback can run in between and end them.
 */
#include "classes.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Positions are clamped at 0; overflow of a hostile offset saturates.
int64_t TStream::SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin)
{
    // From position 10, an offset of -25 with soCurrent gives -15, which becomes 0.
    const int64_t base = origin == soCurrent ? position : origin == soEnd ? size : 0;
    int64_t next;
    if (__builtin_add_overflow(base, offset, &next))
        next = offset > 0 ? INT64_MAX : 0;
    return next < 0 ? 0 : next;
}

int64_t TStream::ReadUpTo(void* buffer, int64_t count)
{
    auto* at = static_cast<uint8_t*>(buffer);
    int64_t total = 0;
    while (total < count) {
        const int64_t got = Read(at + total, count - total);
        if (got <= 0)
            break;
        total += got;
    }
    return total;
}

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    // On failure the buffer may be partly filled, and the position has moved past what was read.
    if (count < 0 || ReadUpTo(buffer, count) != count)
        throw EReadError("Stream read error");
}

namespace {

const char* notRegular(mode_t mode)
{
    if (S_ISDIR(mode))
        return "It is a folder, not a regular file.";
    if (S_ISFIFO(mode))
        return "It is a pipe (FIFO), not a regular file.";
    if (S_ISCHR(mode))
        return "It is a character device, not a regular file.";
    if (S_ISBLK(mode))
        return "It is a block device, not a regular file.";
    if (S_ISSOCK(mode))
        return "It is a socket, not a regular file.";
    return "It is not a regular file.";
}

}  // namespace

// Only regular files: a pipe would block the open or a read for ever, and a
// device such as /dev/zero never ends. O_NONBLOCK keeps the open of a pipe
// with no writer from waiting; it changes nothing for a regular file.
TFileStream::TFileStream(const std::string& fileName)
{
    const auto cannotOpen = [&](const std::string& why) {
        return EFOpenError("Cannot open file \"" + fileName + "\". " + why);
    };
    const int fd = open(fileName.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        // Saved first, because the stat below may overwrite errno.
        const int err = errno;
        // A socket cannot be opened at all; say what it is rather than why.
        struct stat st { };
        if (stat(fileName.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
            throw cannotOpen(notRegular(st.st_mode));
        throw cannotOpen(std::strerror(err));
    }
    // Asks about the open descriptor rather than the name, which may point to another file by now.
    struct stat st { };
    if (fstat(fd, &st) != 0) {
        const int err = errno;
        close(fd);
        throw cannotOpen(std::strerror(err));
    }
    if (!S_ISREG(st.st_mode)) {
        close(fd);
        throw cannotOpen(notRegular(st.st_mode));
    }
    // On success the FILE owns the descriptor. On failure it is closed by hand, since the
    // destructor does not run when a constructor throws.
    FFile = fdopen(fd, "rb");
    if (!FFile) {
        const int err = errno;
        close(fd);
        throw cannotOpen(std::strerror(err));
    }
    FSize = static_cast<int64_t>(st.st_size);
}

TFileStream::~TFileStream()
{
    if (FFile)
        std::fclose(FFile);
}

// One plain pointer for the whole process, without locking: set it before other threads read
// files.
static TServeDuringRead gServeDuringRead = nullptr;

void SetServeDuringRead(TServeDuringRead serve) { gServeDuringRead = serve; }

namespace {

// Reading this much from the page cache takes a few milliseconds.
constexpr int64_t kBytesPerServe = int64_t(4) << 20;

}  // namespace

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPosition < 0 || FPosition >= FSize)
        return 0;
    count = std::min(count, FSize - FPosition);
    // Seeking only when the two positions differ lets consecutive reads keep using the C library's
    // buffer.
    if (FFilePosition != FPosition) {
        if (fseeko(FFile, FPosition, SEEK_SET) != 0)
            return 0;
        FFilePosition = FPosition;
    }
    auto* at = static_cast<uint8_t*>(buffer);
    int64_t total = 0;
    while (total < count) {
        // The unserved count carries over between calls, so many small reads lead to a serve too.
        // With 3 MiB unserved, a 6 MiB read goes in pieces of 1, 4 and 1 MiB, serves after the
        // first two and leaves 1 MiB counted.
        const int64_t piece = std::min(count - total, kBytesPerServe - FUnserved);
        const size_t got = std::fread(at + total, 1, static_cast<size_t>(piece), FFile);
        total += static_cast<int64_t>(got);
        FPosition += static_cast<int64_t>(got);
        FUnserved += static_cast<int64_t>(got);
        // After an error or an early end the C library's place is not relied on; -1 makes the next
        // read seek.
        if (got != static_cast<size_t>(piece)) {
            FFilePosition = -1;
            break;
        }
        FFilePosition = FPosition;
        if (FUnserved >= kBytesPerServe) {
            FUnserved = 0;
            // The positions are already up to date here, so the stream stays consistent when
            // EAbort leaves the loop.
            if (gServeDuringRead && !gServeDuringRead())
                throw EAbort();
        }
    }
    return total;
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    // No I/O happens here; the next Read moves the file.
    FPosition = SeekTarget(FPosition, FSize, offset, origin);
    return FPosition;
}

int64_t TFileStream::Size() { return FSize; }

TFileIdentity TFileStream::Identity() const
{
    // Asked afresh on each call, so changes since the open show up.
    struct stat st { };
    if (!FFile || fstat(fileno(FFile), &st) != 0)
        return {};
    return {static_cast<uint64_t>(st.st_dev),         static_cast<uint64_t>(st.st_ino),
            static_cast<int64_t>(st.st_size),         static_cast<int64_t>(st.st_mtim.tv_sec),
            static_cast<int64_t>(st.st_mtim.tv_nsec), static_cast<int64_t>(st.st_ctim.tv_sec),
            static_cast<int64_t>(st.st_ctim.tv_nsec)};
}

void TFileStream::SkipZeros()
{
    if (FPosition >= FSize)
        return;
    // Inside a hole that ends at 1 MiB, position 8192 moves to 1048576; inside data it stays.
    // Errors other than ENXIO leave it unchanged.
    const off_t data = lseek(fileno(FFile), FPosition, SEEK_DATA);
    if (data < 0) {
        // No data from here on: the rest of the file is a hole.
        if (errno == ENXIO)
            FPosition = FSize;
    } else if (data > FPosition) {
        // The file may have grown since the open, so data found beyond the recorded size is cut to
        // it.
        FPosition = std::min<int64_t>(data, FSize);
    }
    // The lseek moved the descriptor beneath the C library, so the next Read has to seek first.
    FFilePosition = -1;
}

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    // An empty stream leaves here, before its null data pointer could reach memcpy.
    if (count <= 0 || FPosition >= static_cast<int64_t>(FSize))
        return 0;
    const int64_t left = static_cast<int64_t>(FSize) - FPosition;
    const int64_t n = count < left ? count : left;
    std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    FPosition = SeekTarget(FPosition, static_cast<int64_t>(FSize), offset, origin);
    return FPosition;
}
