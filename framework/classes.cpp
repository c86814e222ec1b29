/*
 * Streams that read bytes from an opened file or a block of memory, each keeping its own position.
 * ReadBuffer builds on Read: it repeats the call until the full count has arrived, and throws if
 * the data ends first. Seek only moves the position, even past the end, where a later Read
 * delivers 0 bytes.
 */
#include "classes.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>

void TStream::ReadBuffer(void* buffer, int64_t count)
{
    if (count < 0)
        throw EReadError("Stream read error");
    // A read may deliver less than asked before the end.
    auto* at = static_cast<uint8_t*>(buffer);
    while (count > 0) {
        const int64_t got = Read(at, count);
        if (got <= 0)
            throw EReadError("Stream read error");
        at += got;
        count -= got;
    }
}

TFileStream::TFileStream(const std::string& fileName)
{
    FFile = std::fopen(fileName.c_str(), "rb");
    if (!FFile)
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
    struct stat st {};
    if (fstat(fileno(FFile), &st) != 0 || S_ISDIR(st.st_mode)) {
        // Taken before fclose, which may change errno. After a failed fstat the zeroed st is no
        // directory, so errno is used.
        const int err = S_ISDIR(st.st_mode) ? EISDIR : errno;
        std::fclose(FFile);
        FFile = nullptr;
        throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(err));
    }
    // Pipes and devices count as size 0, so soEnd starts from 0 there.
    FSize = S_ISREG(st.st_mode) ? static_cast<int64_t>(st.st_size) : 0;
}

TFileStream::~TFileStream()
{
    if (FFile)
        std::fclose(FFile);
}

int64_t TFileStream::Read(void* buffer, int64_t count)
{
    if (count <= 0)
        return 0;
    if (FPosition < 0)
        return 0;
    // Seek leaves the C file alone; the real move happens here, and sequential reads skip it.
    if (FFilePosition != FPosition) {
        if (fseeko(FFile, FPosition, SEEK_SET) != 0)
            return 0;
        FFilePosition = FPosition;
    }
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(count), FFile);
    FPosition += static_cast<int64_t>(got);
    // After a short read -1 matches no position, so the next Read seeks again, which also clears
    // the end-of-file state.
    FFilePosition = got == static_cast<size_t>(count) ? FPosition : -1;
    return static_cast<int64_t>(got);
}

int64_t TFileStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = 0;
    if (origin == soCurrent)
        base = FPosition;
    else if (origin == soEnd)
        base = FSize;
    // Positions are clamped at 0; overflow of a hostile offset saturates.
    int64_t next;
    // From position 10, an offset of INT64_MAX gives INT64_MAX, and -20 gives 0.
    if (__builtin_add_overflow(base, offset, &next))
        next = offset > 0 ? INT64_MAX : 0;
    FPosition = next < 0 ? 0 : next;
    return FPosition;
}

int64_t TFileStream::Size() { return FSize; }

int64_t TMemoryStream::Read(void* buffer, int64_t count)
{
    if (count <= 0 || FPosition >= static_cast<int64_t>(FSize))
        return 0;
    // With 10 bytes, position 8 and count 5, left is 2 and 2 bytes are copied.
    const int64_t left = static_cast<int64_t>(FSize) - FPosition;
    const int64_t n = count < left ? count : left;
    std::memcpy(buffer, FData + FPosition, static_cast<size_t>(n));
    FPosition += n;
    return n;
}

int64_t TMemoryStream::Seek(int64_t offset, TSeekOrigin origin)
{
    int64_t base = 0;
    if (origin == soCurrent)
        base = FPosition;
    else if (origin == soEnd)
        base = static_cast<int64_t>(FSize);
    int64_t next;
    if (__builtin_add_overflow(base, offset, &next))
        next = offset > 0 ? INT64_MAX : 0;
    FPosition = next < 0 ? 0 : next;
    return FPosition;
}
