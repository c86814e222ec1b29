#include "jpeg.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

constexpr size_t kUnknown = std::numeric_limits<size_t>::max();
// The headers of nearly every file are in the first piece; pieces then
// double up to the largest.
constexpr size_t kFirstPiece = size_t(64) << 10;
constexpr size_t kReadPiece = size_t(4) << 20;

// The most a restart adds: its marker and a padded, stuffed last byte.
constexpr uint64_t kRestartBytes = 8;
constexpr uint64_t kScanSlack = 1024;

bool IsRestart(uint8_t m) { return m >= 0xD0 && m <= 0xD7; }

uint64_t Ceil(uint64_t a, uint64_t b) { return (a + b - 1) / b; }

}  // namespace

void TJPEGExtent::Walk(const uint8_t* d, size_t have)
{
    while (FPhase == Phase::Markers || FPhase == Phase::Entropy) {
        if (FPhase == Phase::Entropy) {
            if (!WalkEntropy(d, have))
                return;
            continue;
        }
        if (FPos == 0) {
            if (have < 2)
                return;
            if (d[0] != 0xFF || d[1] != 0xD8)
                return GiveUp();
            FPos = 2;
            continue;
        }
        if (FPos + 1 >= have)
            return;
        if (d[FPos] != 0xFF)
            return GiveUp();
        const uint8_t m = d[FPos + 1];
        if (m == 0xFF) {
            ++FPos;
            continue;
        }
        if (m == 0x01 || IsRestart(m)) {
            FPos += 2;
            continue;
        }
        // What follows the end of the image is kept: its bytes count as the
        // file's in the budgets.
        if (m == 0xD9)
            return GiveUp();
        if (m == 0x00 || m == 0xD8)
            return GiveUp();
        if (FPos + 3 >= have)
            return;
        const size_t length = (static_cast<size_t>(d[FPos + 2]) << 8) | d[FPos + 3];
        if (length < 2)
            return GiveUp();
        const size_t next = FPos + 2 + length;
        const bool sof = m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA;
        const bool otherFrame = (m >= 0xC3 && m <= 0xCF && m != 0xC4 && m != 0xCC && !sof);
        if (otherFrame)
            return GiveUp();
        if (sof || m == 0xDA || m == 0xDD) {
            if (next > have)
                return;
            const uint8_t* s = d + FPos + 4;
            const size_t n = length - 2;
            if (sof && !ReadFrame(s, n, m >= 0xC9))
                return GiveUp();
            if (m == 0xDD) {
                if (n < 2)
                    return GiveUp();
                FRestartInterval = (static_cast<unsigned>(s[0]) << 8) | s[1];
            }
            if (m == 0xDA) {
                if (!StartScan(s, n, next))
                    return GiveUp();
                FPos = next;
                continue;
            }
        }
        FPos = next;
    }
}

bool TJPEGExtent::ReadFrame(const uint8_t* s, size_t n, bool arithmetic)
{
    if (FComponents > 0 || n < 6)
        return false;
    const unsigned height = (static_cast<unsigned>(s[1]) << 8) | s[2];
    const unsigned width = (static_cast<unsigned>(s[3]) << 8) | s[4];
    const int count = s[5];
    // A height given later by a DNL marker is left to the library.
    if (height == 0 || width == 0 || count < 1 || count > kMostComponents || n < 6 + 3 * static_cast<size_t>(count))
        return false;
    int hMax = 1, vMax = 1;
    for (int c = 0; c < count; ++c) {
        const uint8_t* p = s + 6 + 3 * c;
        const int h = p[1] >> 4, v = p[1] & 15;
        if (h < 1 || h > 4 || v < 1 || v > 4)
            return false;
        FIds[c] = p[0];
        FUnits[c] = h * v;
        hMax = std::max(hMax, h);
        vMax = std::max(vMax, v);
    }
    FComponents = count;
    FMcus = Ceil(width, 8 * static_cast<uint64_t>(hMax)) * Ceil(height, 8 * static_cast<uint64_t>(vMax));
    // Generous for every Huffman scan, sequential or progressive: 64 codes
    // of 16 bits with 16 more bits each, every byte stuffed. An arithmetic
    // decision costs at most about 16 bits, a coefficient a few dozen.
    FBlockBytes = arithmetic ? 16384 : 1024;
    return true;
}

bool TJPEGExtent::StartScan(const uint8_t* s, size_t n, size_t dataStart)
{
    if (FComponents == 0 || n < 1)
        return false;
    const int count = s[0];
    if (count < 1 || count > FComponents || n < 1 + 2 * static_cast<size_t>(count))
        return false;
    uint64_t units = 0;
    for (int c = 0; c < count; ++c) {
        const int* found = std::find(FIds, FIds + FComponents, s[1 + 2 * c]);
        if (found == FIds + FComponents)
            return false;
        units += static_cast<uint64_t>(FUnits[found - FIds]);
    }
    // Whole MCUs, padded even where a single component's scan codes fewer.
    const uint64_t blocks = FMcus * units;
    const uint64_t mcus = count == 1 ? blocks : FMcus;
    const uint64_t restarts = FRestartInterval > 0 ? Ceil(mcus, FRestartInterval) : 0;
    const uint64_t bound = blocks * FBlockBytes + restarts * kRestartBytes + kScanSlack;
    FScanStart = dataStart;
    FScanLast = bound >= kUnknown - 2 - dataStart ? kUnknown - 2 : static_cast<size_t>(dataStart + bound);
    FPhase = Phase::Entropy;
    return true;
}

// The scan ends at the first marker other than a restart or a stuffed zero;
// one that starts after the bound is not waited for.
bool TJPEGExtent::WalkEntropy(const uint8_t* d, size_t have)
{
    size_t p = std::max(FPos, FScanStart);
    while (true) {
        const size_t searchEnd = std::min(have > 0 ? have - 1 : 0, FScanLast + 1);
        if (p >= searchEnd)
            break;
        const void* hit = std::memchr(d + p, 0xFF, searchEnd - p);
        if (!hit) {
            p = searchEnd;
            break;
        }
        p = static_cast<size_t>(static_cast<const uint8_t*>(hit) - d);
        const uint8_t m = d[p + 1];
        if (m == 0x00 || IsRestart(m)) {
            p += 2;
            continue;
        }
        if (m == 0xFF) {
            ++p;
            continue;
        }
        FPos = p;
        FPhase = Phase::Markers;
        return true;
    }
    FPos = p;
    if (p > FScanLast) {
        FEnd = FScanLast;
        FPhase = Phase::Done;
    }
    return false;
}

void TJPEGExtent::GiveUp() { FPhase = Phase::Unwalkable; }

bool TJPEGExtent::KeepsAll() const { return FPhase == Phase::Unwalkable; }

size_t TJPEGExtent::End() const { return FPhase == Phase::Done ? FEnd : kUnknown; }

size_t TJPEGExtent::Wanted() const
{
    if (FPhase == Phase::Done)
        return FEnd;
    if (FPhase == Phase::Entropy)
        return FScanLast + 2;
    return kUnknown;
}

std::shared_ptr<TJPEGData> ReadJPEGData(TStream& stream)
{
    // The size the stream reports bounds the read; the frame then bounds
    // what is kept of it.
    const int64_t reported = std::max<int64_t>(stream.Size() - stream.Position(), 0);
    if (static_cast<uint64_t>(reported) > PictureMemoryLimit())
        throw EOutOfMemory("Not enough memory for a JPEG file of " + IntToStr(reported) + " bytes");
    auto data = std::make_shared<TJPEGData>();
    const size_t remaining = static_cast<size_t>(reported);
    size_t capacity = 0, got = 0;
    TJPEGExtent extent;
    while (got < remaining) {
        const size_t want = std::min(remaining, extent.Wanted());
        if (got >= want)
            break;
        const size_t ask = std::min(want - got, std::clamp(got, kFirstPiece, kReadPiece));
        if (got + ask > capacity) {
            // Grown at most to the bound of the scan being read: a file of
            // one scan takes two allocations at most, one kept whole a
            // single one more.
            const size_t scan = extent.KeepsAll() ? remaining : extent.Wanted() == kUnknown ? 0 : want;
            const size_t grown = std::min(remaining, std::max({got + ask, 2 * capacity, scan}));
            auto bytes = std::make_unique_for_overwrite<uint8_t[]>(grown);
            if (got > 0)
                std::memcpy(bytes.get(), data->Bytes.get(), got);
            data->Bytes = std::move(bytes);
            capacity = grown;
        }
        const int64_t n = stream.ReadUpTo(data->Bytes.get() + got, static_cast<int64_t>(ask));
        got += static_cast<size_t>(n);
        extent.Walk(data->Bytes.get(), got);
        if (static_cast<size_t>(n) < ask)
            break;
    }
    data->Size = std::min(got, extent.End());
    return data;
}
