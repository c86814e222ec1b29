// TGIF: the first image of a GIF stream, decoded with our own LZW decoder
// into an 8-bit bitmap whose palette is the file's colour table.
#include "GIFimage.h"
#include "littleendian.h"

#include "platform.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <vector>

namespace {

constexpr uint8_t ExtensionIntroducer = 0x21;
constexpr uint8_t ImageSeparator = 0x2C;
constexpr uint8_t Trailer = 0x3B;
constexpr uint8_t GraphicControlLabel = 0xF9;
constexpr uint8_t TransparentColourFlag = 0x01;

constexpr uint8_t TableFollows = 0x80;
constexpr uint8_t InterlacedFlag = 0x40;
constexpr int MaxCodeWidth = 12;
// What reading one block costs beside its bytes, in the pacer's units of work.
constexpr int64_t kWorkPerBlock = 64;

// Interlaced images store every eighth row from 0, then from 4, then every
// fourth from 2, then every second from 1.
constexpr int PassFirstRow[4] = {0, 4, 2, 1};
constexpr int PassStep[4] = {8, 8, 4, 2};

}  // namespace

// The code table and the stack need no clearing: the decoder reads only
// entries it has filled since the last reset. Colour table entries that no
// file reaches show black.
TGIF::TGIF(TColor backgroundColor)
    : FBackgroundColor(backgroundColor),
      FColourTable(new uint32_t[256]()),
      FPrefix(std::make_unique_for_overwrite<uint16_t[]>(MaxCodes)),
      FSuffix(std::make_unique_for_overwrite<uint8_t[]>(MaxCodes)),
      FStack(std::make_unique_for_overwrite<uint8_t[]>(MaxCodes))
{
}

// The palette goes with the bitmap that holds it.
TGIF::~TGIF() = default;

void TGIF::Draw(TCanvas& canvas, const TRect& rect)
{
    if (FBitmap)
        canvas.StretchDraw(rect, *FBitmap);
}

int TGIF::GetHeight() { return FBitmap ? FHeight : 0; }

int TGIF::GetWidth() { return FBitmap ? FWidth : 0; }

// ---- Stream primitives ----

uint8_t TGIF::ReadByte()
{
    uint8_t value;
    FStream->ReadBuffer(&value, 1);
    return value;
}

int TGIF::ReadDataBlock(uint8_t* destination)
{
    const uint8_t count = ReadByte();
    if (count == 0)
        return 0;
    return static_cast<int>(FStream->Read(destination, count));
}

void TGIF::SkipDataBlocks()
{
    uint8_t scratch[256];
    while (ReadDataBlock(scratch) != 0) { }
}

void TGIF::ReadColourTable(int count)
{
    for (int i = 0; i < count; ++i) {
        const uint32_t red = ReadByte();
        const uint32_t green = ReadByte();
        const uint32_t blue = ReadByte();
        FColourTable[static_cast<size_t>(i)] = red | (green << 8) | (blue << 16);
    }
}

// A graphic control extension names a transparent colour only when bit 0 of
// its packed field (byte 0) is set; encoders write the extension for delays
// and disposal too. Both come from the last sub-block that delivered data:
// its index is byte 3, 0 when that one was shorter, and an extension without
// data names none. A later extension overwrites what an earlier one said.
void TGIF::ReadExtension()
{
    const uint8_t label = ReadByte();
    uint8_t scratch[256];
    uint8_t packed = 0;
    uint8_t index = 0;
    for (;;) {
        scratch[0] = 0;
        scratch[3] = 0;
        if (ReadDataBlock(scratch) == 0)
            break;
        packed = scratch[0];
        index = scratch[3];
    }
    if (label == GraphicControlLabel) {
        TransparentFound = (packed & TransparentColourFlag) != 0;
        if (TransparentFound)
            TransparentIndex = index;
    }
}

bool TGIF::ReadHeader()
{
    TransparentFound = false;

    uint8_t header[6];
    if (FStream->Read(header, 6) < 6)
        throw ENotGIF("Not a .GIF file");
    if (std::memcmp(header, "GIF", 3) != 0)
        throw ENotGIF("Not a .GIF file (\"GIF\" not first three characters");
    if (std::memcmp(header + 3, "87a", 3) != 0 && std::memcmp(header + 3, "89a", 3) != 0)
        throw ENotGIF("Not a GIF file (bad version in header)");

    // A header without a screen descriptor is an empty picture, not an error.
    uint8_t screen[7];
    if (FStream->Read(screen, 7) < 7)
        return false;
    FColourBits = (screen[4] & 7) + 1;
    FColourCount = static_cast<uint16_t>(1 << FColourBits);
    if (screen[4] & TableFollows)
        ReadColourTable(FColourCount);

    uint16_t width = 0;
    uint16_t height = 0;
    // A file can hold millions of blocks before its image.
    TWorkPacer pacer;
    for (;;) {
        pacer.Work(kWorkPerBlock);
        const uint8_t introducer = ReadByte();
        if (introducer == ExtensionIntroducer) {
            ReadExtension();
            continue;
        } else if (introducer == ImageSeparator) {
            uint8_t descriptor[9];
            if (FStream->Read(descriptor, 9) < 9)
                throw ENotGIF("Unexpected end of file");
            width = ReadLE16(descriptor + 4);
            height = ReadLE16(descriptor + 6);
            FInterlaced = (descriptor[8] & InterlacedFlag) != 0;
            // A local table overwrites only the first entries of the global one.
            if (descriptor[8] & TableFollows) {
                FColourBits = (descriptor[8] & 7) + 1;
                FColourCount = static_cast<uint16_t>(1 << FColourBits);
                ReadColourTable(FColourCount);
            }
            FCodeSize = ReadByte();
            if (FCodeSize < 2 || FCodeSize > 11)
                throw ENotGIF("Invalid code size: " + IntToStr(FCodeSize));
            break;
        } else if (introducer == Trailer) {
            throw ENotGIF("Not a .GIF file");
        }
        // Anything else between blocks is skipped up to the next block; a
        // block that follows at once is read without a look ahead.
        SkipToIntroducer();
    }

    InitDecoder();
    FWidth = width;
    FHeight = height;
    return true;
}

void TGIF::SkipToIntroducer()
{
    // In pieces, not a read a byte: a file can hold a gigabyte of junk. The
    // pieces start small and double, so that a block that follows at once
    // costs a few bytes read again, not a whole piece: what is read stays
    // within twice what is skipped, and a million blocks in a row cost no
    // more than their own bytes.
    std::vector<uint8_t> piece(size_t(1) << 16);
    int64_t size = 1;
    for (;; size = std::min<int64_t>(2 * size, static_cast<int64_t>(piece.size()))) {
        // Zero bytes start no block.
        FStream->SkipZeros();
        const int64_t got = FStream->Read(piece.data(), size);
        if (got <= 0)
            throw EReadError("Stream read error");
        const auto end = piece.begin() + got;
        const auto at = std::find_if(piece.begin(), end, [](uint8_t b) {
            return b == ExtensionIntroducer || b == ImageSeparator || b == Trailer;
        });
        if (at != end) {
            FStream->Seek(-(end - at), soCurrent);
            return;
        }
    }
}

// ---- LZW decoder ----

void TGIF::InitDecoder()
{
    FLastByte = 2;
    FLastBit = 0;
    FCurBit = 0;
    FDataDone = false;
    FClearCode = 1 << FCodeSize;
    FEndCode = FClearCode + 1;
    FFresh = true;
    ResetCodeTable();
}

void TGIF::ResetCodeTable()
{
    FCodeWidth = FCodeSize + 1;
    FCodeLimit = 2 * FClearCode;
    FNextCode = FClearCode + 2;
    FStackDepth = 0;
}

// Codes are packed least significant bit first. Bytes 0 and 1 of the block
// buffer carry the end of the previous sub-block so that a code straddling
// two sub-blocks is cut from one 24-bit window; the third byte of a window may
// lie past the data (at most byte 258), and the mask drops it.
inline int TGIF::GetCode()
{
    while (FCurBit + FCodeWidth > FLastBit) {
        if (FDataDone)
            return FEndCode;
        FBlockBuffer[0] = FBlockBuffer[FLastByte - 2];
        FBlockBuffer[1] = FBlockBuffer[FLastByte - 1];
        const int count = ReadDataBlock(FBlockBuffer + 2);
        if (count == 0) {
            FDataDone = true;
            return FEndCode;
        }
        FCurBit = FCurBit - FLastBit + 16;
        FLastByte = count + 2;
        FLastBit = FLastByte * 8;
    }
    const uint8_t* p = FBlockBuffer + (FCurBit >> 3);
    const uint32_t window = p[0] | (uint32_t(p[1]) << 8) | (uint32_t(p[2]) << 16);
    const int code = static_cast<int>((window >> (FCurBit & 7)) & ((1u << FCodeWidth) - 1));
    FCurBit += FCodeWidth;
    return code;
}

// Every table entry's prefix is a smaller code that is a literal or an entry
// filled since the last reset, so following prefixes ends at a literal after
// fewer than 4096 steps; the stack is empty whenever a code is taken, so it
// never holds more than that.
[[gnu::always_inline]] inline int TGIF::NextPixel()
{
    int code;
    if (FFresh) {
        FFresh = false;
        code = FClearCode;
    } else {
        if (FStackDepth > 0)
            return FStack[static_cast<size_t>(--FStackDepth)];
        code = GetCode();
    }

    if (code == FClearCode) {
        ResetCodeTable();
        do
            code = GetCode();
        while (code == FClearCode);
        // Nothing to stand for yet: the end code or a table code reads as 0.
        if (code > FClearCode)
            code = 0;
        FFirstCode = FOldCode = code;
        return code;
    }

    if (code == FEndCode) {
        if (!FDataDone) {
            SkipDataBlocks();
            FDataDone = true;
        }
        return 0;
    }

    // Locals: byte stores through the stack could otherwise alias the
    // fields and force a reload at every step of the chain.
    uint8_t* const stack = FStack.get();
    const uint16_t* const prefix = FPrefix.get();
    const uint8_t* const suffix = FSuffix.get();
    const int clearCode = FClearCode;
    int depth = FStackDepth;
    int incoming = code;
    if (code >= FNextCode) {
        // The entry being defined is the previous string plus its own first
        // pixel; a code beyond it is read as if it were that entry.
        if (code > FNextCode)
            incoming = 0;
        stack[depth++] = static_cast<uint8_t>(FFirstCode);
        code = FOldCode;
    }
    while (code >= clearCode) {
        stack[depth++] = suffix[code];
        code = prefix[code];
    }
    FStackDepth = depth;
    FFirstCode = code;

    // A full table takes no entries; codes stay 12 bits until a clear code.
    if (FNextCode < MaxCodes) {
        FPrefix[static_cast<size_t>(FNextCode)] = static_cast<uint16_t>(FOldCode);
        FSuffix[static_cast<size_t>(FNextCode)] = static_cast<uint8_t>(FFirstCode);
        ++FNextCode;
        if (FNextCode >= FCodeLimit && FCodeWidth < MaxCodeWidth) {
            ++FCodeWidth;
            FCodeLimit *= 2;
        }
    }
    FOldCode = incoming;
    return FFirstCode;
}

// Once the data is done, the stack is empty and no whole code is left in the
// block buffer, every further pixel is 0.
bool TGIF::Exhausted() const { return FDataDone && FStackDepth == 0 && FCurBit + FCodeWidth > FLastBit; }

// Fills FWidth pixels. False when the decoder is exhausted: the rest of this
// row has been set to 0, and every later pixel would be 0 as well.
bool TGIF::ReadRow(uint8_t* row)
{
    uint8_t* out = row;
    uint8_t* const end = row + FWidth;
    while (out < end) {
        if (FStackDepth > 0) {
            // The waiting string, handed out in one run, top of stack first:
            // eight pixels at a time are eight stack bytes in reverse.
            int run = static_cast<int>(std::min<ptrdiff_t>(FStackDepth, end - out));
            const uint8_t* top = FStack.get() + FStackDepth;
            FStackDepth -= run;
            for (; run >= 8; run -= 8, top -= 8, out += 8) {
                uint64_t eight;
                std::memcpy(&eight, top - 8, 8);
                eight = __builtin_bswap64(eight);
                std::memcpy(out, &eight, 8);
            }
            while (run-- > 0)
                *out++ = *--top;
            continue;
        }
        *out++ = static_cast<uint8_t>(NextPixel());
        if (FDataDone && Exhausted()) {
            std::memset(out, 0, static_cast<size_t>(end - out));
            return false;
        }
    }
    return true;
}

void TGIF::LoadFromStream(TStream& stream)
{
    FStream = &stream;
    if (!ReadHeader())
        return;

    // The new bitmap takes the object's place only once its pixels exist, so
    // a picture too large for the machine leaves no bitmap at all.
    FBitmap.reset();
    auto bitmap = std::make_shared<TBitmap>();
    bitmap->SetHandleType(0);
    bitmap->SetHandle(0);
    bitmap->SetPixelFormat(pf8bit);
    bitmap->SetHeight(FHeight);
    bitmap->SetWidth(FWidth);
    FBitmap = bitmap;

    TLogPalette logPalette;
    logPalette.palVersion = 0x300;
    logPalette.palNumEntries = 256;
    for (int i = 0; i < 256; ++i) {
        const uint32_t c = FColourTable[static_cast<size_t>(i)];
        logPalette.palPalEntry[i] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                     static_cast<uint8_t>(c >> 16), PC_NOCOLLAPSE};
    }
    if (TransparentFound) {
        const uint32_t c = ColorToRGB(FBackgroundColor);
        logPalette.palPalEntry[TransparentIndex] = {static_cast<uint8_t>(c), static_cast<uint8_t>(c >> 8),
                                                    static_cast<uint8_t>(c >> 16), PC_NOCOLLAPSE};
    }
    FBitmap->SetPalette(CreatePalette(logPalette));
    SetPaletteModified(true);

    // A zero-width picture has no pixels to decode and no row memory.
    if (FWidth == 0 || FHeight == 0)
        return;
    std::unique_ptr<uint8_t[]> row(new (std::nothrow) uint8_t[FWidth]);
    if (!row)
        throw EOutOfMemory("Not enough memory for a row of " + IntToStr(FWidth) + " pixels");

    // Rows after the decoder is exhausted stay as the new bitmap has them: 0.
    // A few bytes can stand for millions of pixels: the queue is served by
    // the rows decoded and by their pixels, the bitmap held across it.
    TWorkPacer pacer;
    int decoded = 0;
    bool more = true;
    auto decodeRow = [&](int y) {
        pacer.Row(decoded++);
        more = ReadRow(row.get());
        std::memcpy(bitmap->ScanLine(y), row.get(), FWidth);
        pacer.Work(FWidth);
    };
    if (FInterlaced) {
        for (int pass = 0; pass < 4 && more; ++pass)
            for (int y = PassFirstRow[pass]; y < FHeight && more; y += PassStep[pass])
                decodeRow(y);
    } else {
        for (int y = 0; y < FHeight && more; ++y)
            decodeRow(y);
    }
}

namespace GIFimage {
void initialization()
{
    const TGraphicFactory create = [] { return std::shared_ptr<TGraphic>(std::make_shared<TGIF>(MainFormColor())); };
    TPicture::RegisterFileFormat("gif", "GIF format", {std::type_index(typeid(TGIF)), create});
}
void finalization() { TPicture::UnregisterGraphicClass(typeid(TGIF)); }
}  // namespace GIFimage
