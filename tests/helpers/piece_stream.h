// A stream over bytes in memory whose reads deliver fewer bytes than asked,
// in pieces of odd sizes, as a pipe or a network file system may.
#pragma once

#include "classes.h"

#include <string>
#include <vector>

namespace piecestream {

class PieceStream : public TMemoryStream {
public:
    // Reads cycle through the piece sizes (each at least 1).
    PieceStream(const std::string& bytes, std::vector<int64_t> pieces)
        : TMemoryStream(bytes.data(), bytes.size()),
          FPieces(std::move(pieces))
    {
    }

    int64_t Read(void* buffer, int64_t count) override
    {
        const int64_t piece = FPieces[FNext++ % FPieces.size()];
        ++Reads;
        return TMemoryStream::Read(buffer, count < piece ? count : piece);
    }

    int64_t Reads = 0;

private:
    std::vector<int64_t> FPieces;
    size_t FNext = 0;
};

}  // namespace piecestream
