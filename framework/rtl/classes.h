// Streams: the reading side only; the viewer never writes a file.
#pragma once

#include "sysutils.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

class EStreamError : public Exception {
public:
    using Exception::Exception;
};
class EReadError : public EStreamError {
public:
    using EStreamError::EStreamError;
};
class EFOpenError : public EStreamError {
public:
    using EStreamError::EStreamError;
};

enum TSeekOrigin { soBeginning, soCurrent, soEnd };

class TStream {
public:
    virtual ~TStream() = default;
    // Reads up to count bytes; returns how many arrived (0 at the end).
    virtual int64_t Read(void* buffer, int64_t count) = 0;
    // Moves the position; a position past the end is allowed (reads then
    // deliver nothing). Returns the new position.
    virtual int64_t Seek(int64_t offset, TSeekOrigin origin) = 0;
    virtual int64_t Size() = 0;

    int64_t Position() { return Seek(0, soCurrent); }
    void SetPosition(int64_t position) { Seek(position, soBeginning); }
    // Up to count bytes, fewer only at the end (a single Read may deliver
    // less before it); returns how many arrived.
    int64_t ReadUpTo(void* buffer, int64_t count);
    // Exactly count bytes, or EReadError.
    void ReadBuffer(void* buffer, int64_t count);
    // Moves past a stretch the storage knows holds only zero bytes (a hole
    // in a sparse file), at most to the end; a stream that cannot tell
    // stays where it is.
    virtual void SkipZeros() { }

protected:
    // The position a Seek moves to, the same rule for every stream.
    static int64_t SeekTarget(int64_t position, int64_t size, int64_t offset, TSeekOrigin origin);
};

// What tells one file from another at a moment: a file replaced, rewritten
// or touched since differs in one of these. The change time is the one a
// writer cannot put back, so a rewrite of the same size with its
// modification time restored still counts as another file.
struct TFileIdentity {
    uint64_t Device = 0;
    uint64_t Inode = 0;
    int64_t Size = 0;
    int64_t ModifiedSeconds = 0;
    int64_t ModifiedNanoseconds = 0;
    int64_t ChangedSeconds = 0;
    int64_t ChangedNanoseconds = 0;
    bool operator==(const TFileIdentity&) const = default;
};

// A file stream calls this between pieces of a long read; false ends the
// read with EAbort. The platform layer installs the serving of the message
// queue; without one a read runs through.
using TServeDuringRead = bool (*)();
void SetServeDuringRead(TServeDuringRead serve);

// Reads a file through the C library's buffered I/O.
class TFileStream : public TStream {
public:
    // Raises EFOpenError when the file cannot be opened for reading.
    explicit TFileStream(const std::string& fileName);
    // Reads never go past the size the file had at the open: a file another
    // process keeps growing is not followed. Every few megabytes the queue is
    // served, and once the program is ending the read raises EAbort.
    ~TFileStream() override;
    TFileStream(const TFileStream&) = delete;
    TFileStream& operator=(const TFileStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override;
    void SkipZeros() override;
    // The open file's identity now (fstat); a default one when that fails.
    TFileIdentity Identity() const;

private:
    std::FILE* FFile = nullptr;
    int64_t FPosition = 0;
    int64_t FFilePosition = 0;  // where the C library's file stands, -1 unknown
    int64_t FSize = 0;
    int64_t FUnserved = 0;  // bytes read since the queue was last served
};

// A stream over bytes in memory (owned copy, or a view of caller's bytes).
class TMemoryStream : public TStream {
public:
    TMemoryStream() = default;
    explicit TMemoryStream(std::vector<uint8_t> bytes)
        : FBytes(std::move(bytes)),
          FData(FBytes.data()),
          FSize(FBytes.size())
    {
    }
    TMemoryStream(const void* data, size_t size) : FData(static_cast<const uint8_t*>(data)), FSize(size) { }
    // A copy would read through FData into the original's bytes.
    TMemoryStream(const TMemoryStream&) = delete;
    TMemoryStream& operator=(const TMemoryStream&) = delete;

    int64_t Read(void* buffer, int64_t count) override;
    int64_t Seek(int64_t offset, TSeekOrigin origin) override;
    int64_t Size() override { return static_cast<int64_t>(FSize); }

private:
    std::vector<uint8_t> FBytes;
    const uint8_t* FData = nullptr;
    size_t FSize = 0;
    int64_t FPosition = 0;
};
