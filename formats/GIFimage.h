// The GIFimage unit: TGIF reads the first image of a GIF87a or GIF89a stream
// with its own LZW decoder into an 8-bit palette bitmap.
#pragma once

#include "graphics.h"

#include <cstdint>
#include <memory>

class ENotGIF : public Exception {
public:
    using Exception::Exception;
};

class TGIF : public TGraphic {
public:
    // Transparent pixels show the background colour; there is no mask.
    explicit TGIF(TColor backgroundColor = clBtnFace);
    ~TGIF() override;

    void Draw(TCanvas& canvas, const TRect& rect) override;
    // Reads from the stream's current position; raises ENotGIF or lets the
    // stream's read error pass.
    void LoadFromStream(TStream& stream) override;

    TBitmap* Bitmap() const { return FBitmap.get(); }
    std::shared_ptr<TBitmap> BitmapPtr() const { return FBitmap; }

    // A graphic control extension came before the first image descriptor.
    bool TransparentFound = false;
    // Its transparent colour index; kept from earlier loads when none came.
    uint8_t TransparentIndex = 0;

protected:
    int GetHeight() override;
    int GetWidth() override;

private:
    static constexpr int MaxCodes = 4096;

    uint8_t ReadByte();
    int ReadDataBlock(uint8_t* destination);
    void SkipDataBlocks();
    // Leaves the stream at the next byte that starts a block.
    void SkipToIntroducer();
    void ReadColourTable(int count);
    void ReadExtension();
    bool ReadHeader();
    void InitDecoder();
    void ResetCodeTable();
    int GetCode();
    int NextPixel();
    bool ReadRow(uint8_t* row);
    bool Exhausted() const;

    std::shared_ptr<TBitmap> FBitmap;
    TColor FBackgroundColor;
    std::unique_ptr<uint32_t[]> FColourTable;
    uint16_t FColourCount = 0;
    int32_t FColourBits = 0;
    uint16_t FWidth = 0;
    uint16_t FHeight = 0;
    TStream* FStream = nullptr;
    uint8_t FBlockBuffer[260] = {};
    int32_t FLastByte = 0;
    int32_t FLastBit = 0;
    int32_t FCurBit = 0;
    bool FDataDone = false;
    int32_t FCodeSize = 0;
    int32_t FClearCode = 0;
    int32_t FEndCode = 0;
    int32_t FCodeWidth = 0;
    int32_t FCodeLimit = 0;
    int32_t FNextCode = 0;
    bool FFresh = false;
    int32_t FOldCode = 0;
    int32_t FFirstCode = 0;
    std::unique_ptr<uint16_t[]> FPrefix;
    std::unique_ptr<uint8_t[]> FSuffix;
    std::unique_ptr<uint8_t[]> FStack;
    int32_t FStackDepth = 0;
    bool FInterlaced = false;
};

namespace GIFimage {
// Registers TGIF for "gif"; each one made shows the main window's colour
// behind transparent pixels.
void initialization();
// Withdraws TGIF.
void finalization();
}  // namespace GIFimage
