#include "jpeg_decode.h"

#include <algorithm>
#include <cstring>

// Segments are skipped by their length, and entropy-coded data holds no 0xFF
// other than stuffed 0xFF00 and restart markers.
int CountScans(const uint8_t* data, size_t size, int most)
{
    constexpr uint8_t kSos = 0xDA, kEoi = 0xD9, kSoi = 0xD8;
    int scans = 0;
    size_t i = 0;
    while (i + 1 < size && scans <= most) {
        const void* mark = std::memchr(data + i, 0xFF, size - i - 1);
        if (!mark)
            break;
        i = static_cast<size_t>(static_cast<const uint8_t*>(mark) - data);
        const uint8_t m = data[i + 1];
        // Fill bytes, stuffed zeros, restart markers and markers without a
        // length carry nothing to skip.
        if (m == 0xFF) {
            ++i;
            continue;
        }
        if (m == 0x00 || m == 0x01 || (m >= 0xD0 && m <= 0xD7) || m == kSoi) {
            i += 2;
            continue;
        }
        if (m == kEoi || i + 3 >= size)
            break;
        if (m == kSos)
            ++scans;
        const size_t length = (static_cast<size_t>(data[i + 2]) << 8) | data[i + 3];
        i += 2 + std::max<size_t>(length, 2);
    }
    return scans;
}

namespace jpegdecode {

// What a file of several scans may cost before its bytes must show for it:
// the largest photographs stay well within both.
constexpr uint64_t kCoefficientBytesWithoutData = uint64_t(512) << 20;
constexpr uint64_t kCoefficientBytesPerByte = 1024;
constexpr uint64_t kScanPixelsWithoutData = uint64_t(1) << 30;
constexpr uint64_t kScanPixelsPerByte = 512;

// The library keeps every coefficient of a file of several scans until its
// last scan (each component padded to whole sampling units). A picture over
// the pixel limit is refused by the decode, naming its size.
void CheckCoefficientMemory(const jpeg_decompress_struct& cinfo, size_t fileBytes)
{
    const uint64_t pixels = static_cast<uint64_t>(cinfo.image_width) * cinfo.image_height;
    if (pixels > kMaxPicturePixels)
        return;
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        const uint64_t h = static_cast<uint64_t>(std::max(c.h_samp_factor, 1));
        const uint64_t v = static_cast<uint64_t>(std::max(c.v_samp_factor, 1));
        blocks += (c.width_in_blocks + h - 1) / h * h * ((c.height_in_blocks + v - 1) / v * v);
    }
    const uint64_t bytes = blocks * sizeof(JBLOCK);
    const uint64_t earned = std::max(kCoefficientBytesWithoutData, fileBytes * kCoefficientBytesPerByte);
    if (bytes > std::min(PictureMemoryLimit(), earned))
        throw EJPEG("Not enough memory for the " + IntToStr(static_cast<int64_t>(bytes)) +
                    " bytes of coefficients of a JPEG file of " + IntToStr(cinfo.image_width) + " x " +
                    IntToStr(cinfo.image_height) + " pixels in several scans");
}

// Arithmetic decoding goes on through every block after the bytes have run
// out, each as dear as one the file held: the blocks a file claims are held
// to what its bytes can stand for (a 100-megapixel photograph has about five
// million).
constexpr uint64_t kArithmeticBlocksWithoutData = uint64_t(1) << 24;
constexpr uint64_t kArithmeticBlocksPerByte = 64;

void CheckArithmeticWork(const jpeg_decompress_struct& cinfo, size_t fileBytes)
{
    uint64_t blocks = 0;
    for (int i = 0; i < cinfo.num_components; ++i)
        blocks += static_cast<uint64_t>(cinfo.comp_info[i].width_in_blocks) * cinfo.comp_info[i].height_in_blocks;
    const uint64_t earned = std::max(kArithmeticBlocksWithoutData, fileBytes * kArithmeticBlocksPerByte);
    if (blocks > earned)
        throw EJPEG("Arithmetic-coded JPEG file of " + IntToStr(static_cast<int64_t>(fileBytes)) +
                    " bytes with more than " + IntToStr(static_cast<int64_t>(earned)) + " blocks");
}

// Each scan is a pass over the picture; a few bytes cannot stand for many.
void CheckScanWork(uint64_t pixels, int scans, size_t fileBytes)
{
    if (pixels > kMaxPicturePixels)
        return;
    const uint64_t earned =
        std::min(TJPEGImage::MaxScanPixels, std::max(kScanPixelsWithoutData, fileBytes * kScanPixelsPerByte));
    if (pixels > 0 && static_cast<uint64_t>(scans) > earned / pixels)
        throw EJPEG("Progressive JPEG file of " + IntToStr(static_cast<int64_t>(fileBytes)) + " bytes with more than " +
                    IntToStr(static_cast<int64_t>(earned)) + " pixels over all its scans");
}

}  // namespace jpegdecode
