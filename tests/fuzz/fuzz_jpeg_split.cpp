// Baseline JPEGs without restart markers, cut by the speculative Huffman
// pass and decoded in strips, against one libjpeg decompressor over the
// whole file: a split that says it is done with other pixels is a finding.
// An input starting with 'G' is a recipe instead: libjpeg's compressor makes
// the file from its next bytes (size, sampling, tables, quality, pixels).
#include "jpeg_split.h"
#include "jpeg_strips.h"

#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

// pub has to stay the first member: libjpeg hands back a pointer to it, and Exit casts that
// pointer to the whole Error to find jump.
struct Error {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
// libjpeg requires error_exit not to return, so a fatal error jumps back to the setjmp of the
// running Whole or Generate, skipping destructors on the way.
void Exit(j_common_ptr c) { longjmp(reinterpret_cast<Error*>(c->err)->jump, 1); }
// Warnings about damaged data are dropped and decoding goes on, so a damaged file can still yield
// reference pixels.
void Quiet(j_common_ptr) { }
void QuietMessage(j_common_ptr, int) { }

// Pixels are packed rows without padding and stay empty when only the dimensions were asked for.
// Context depends on the scale and feeds the strip plan.
struct Image {
    int Width = 0, Height = 0, Components = 0;
    unsigned Context = 0;
    std::vector<uint8_t> Pixels;
};

// A decode of the whole file at 1/scale; false when libjpeg refuses it.
// With `rows` false, the output dimensions only.
bool Whole(const std::string& file, int scale, bool rows, Image& out)
{
    jpeg_decompress_struct c {};
    Error err {};
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = Exit;
    err.pub.output_message = Quiet;
    err.pub.emit_message = QuietMessage;
    // Fatal errors land here. The pixel buffer belongs to the caller, so the jump leaks nothing,
    // but out may be partly filled when false is returned.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    jpeg_create_decompress(&c);
    c.mem->max_memory_to_use = 64L << 20;
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(file.data()), file.size());
    jpeg_read_header(&c, TRUE);
    // The product is taken in 64 bits so that large header sizes cannot wrap. 1024 x 1024 is just
    // accepted, 1025 x 1024 is refused.
    if (uint64_t(c.image_width) * c.image_height > (1u << 20) || c.num_components == 2) {
        jpeg_destroy_decompress(&c);
        return false;
    }
    c.scale_num = 1;
    c.scale_denom = static_cast<unsigned>(scale);
    if (c.num_components == 3)
        c.out_color_space = JCS_EXT_BGR;
    // Gives the scaled size without starting a decode, rounded up: 17 pixels at 1/8 become 3.
    jpeg_calc_output_dimensions(&c);
    out.Width = static_cast<int>(c.output_width);
    out.Height = static_cast<int>(c.output_height);
    out.Components = c.output_components;
    out.Context = jpegstrips::ContextRows(c);
    if (rows) {
        jpeg_start_decompress(&c);
        out.Pixels.assign(static_cast<size_t>(out.Width) * out.Height * out.Components, 0);
        while (c.output_scanline < c.output_height) {
            JSAMPROW row = &out.Pixels[static_cast<size_t>(c.output_scanline) * out.Width * out.Components];
            jpeg_read_scanlines(&c, &row, 1);
        }
    }
    jpeg_destroy_decompress(&c);
    return true;
}

// Returns quietly wherever either side declines the file; the one failure is a finished strip
// decode whose pixels differ from the reference.
void Compare(const std::string& file, unsigned ranges, unsigned strips)
{
    const auto* data = reinterpret_cast<const uint8_t*>(file.data());
    jpegstrips::TScanLayout layout;
    if (!jpegstrips::ReadLayout(data, file.size(), layout) || layout.Interval != 0)
        return;
    // Checks that libjpeg takes the header and the size is within bounds before the split pass is
    // spent on it.
    Image probe;
    if (!Whole(file, 1, false, probe))
        return;
    jpegsplit::TSplitScan split;
    if (jpegsplit::SplitScan(data, file.size(), layout.ScanBegin, uint64_t(layout.McusPerRow) * layout.McuRows, ranges,
                             split) != jpegsplit::TSplitOutcome::Cut)
        return;
    // One split serves all four scales, while the strips are planned anew for each because Context
    // can change.
    for (int scale : {1, 2, 4, 8}) {
        Image whole, cut;
        if (!Whole(file, scale, true, whole) || !Whole(file, scale, false, cut))
            return;
        const std::vector<jpegstrips::TStrip> plan = jpegstrips::PlanStrips(layout, strips, cut.Context);
        if (plan.size() < 2)
            return;
        // Sized like the reference and zeroed, so a row left unwritten shows up as a difference
        // unless it is black there too.
        cut.Pixels.assign(whole.Pixels.size(), 0);
        jpegstrips::TStripJob job;
        job.Data = data;
        job.Size = file.size();
        job.Layout = &layout;
        job.Split = &split;
        const unsigned denominator = static_cast<unsigned>(scale);
        const bool colour = whole.Components == 3;
        // Must match the scale and colour settings in Whole, or correct strips would compare as
        // different.
        job.Configure = [denominator, colour](jpeg_decompress_struct& c) {
            c.scale_num = 1;
            c.scale_denom = denominator;
            if (colour)
                c.out_color_space = JCS_EXT_BGR;
        };
        job.MemoryLimit = 64L << 20;
        job.Scale = scale;
        job.Rows = cut.Pixels.data();
        job.Stride = static_cast<size_t>(cut.Width) * cut.Components;
        job.Width = cut.Width;
        job.Height = cut.Height;
        job.Components = cut.Components;
        const auto result = jpegstrips::DecodeStrips(job, plan, 50, [](int) { return true; });
        if (result.Outcome == jpegstrips::TStripOutcome::Done && cut.Pixels != whole.Pixels) {
            std::fprintf(stderr, "split decode differs at 1/%d in %u ranges, %u strips\n", scale, ranges, strips);
            std::abort();
        }
    }
}

// A file from a recipe: width, height, sampling, tables and quality, then
// pixel values repeated from the rest, with waves and a little noise from a
// fixed seed so that the data is not periodic.
std::string Generate(const uint8_t* data, size_t size)
{
    if (size < 8)
        return {};
    // Each side is 1 to 1024, so the largest recipe still passes the pixel limit in Whole. Bytes
    // 44 and 1 give 1 + (44 | 256) = 301.
    const int width = 1 + (data[1] | (data[2] & 3) << 8), height = 1 + (data[3] | (data[4] & 3) << 8);
    static const struct {
        int Components;
        J_COLOR_SPACE In, Space;
        int H, V;
    } kinds[] = {{3, JCS_RGB, JCS_YCbCr, 2, 2}, {3, JCS_RGB, JCS_YCbCr, 1, 1}, {3, JCS_RGB, JCS_YCbCr, 2, 1},
                 {3, JCS_RGB, JCS_YCbCr, 1, 2}, {3, JCS_RGB, JCS_YCbCr, 4, 1}, {1, JCS_GRAYSCALE, JCS_GRAYSCALE, 1, 1},
                 {4, JCS_CMYK, JCS_YCCK, 2, 2}, {4, JCS_CMYK, JCS_CMYK, 1, 1}};
    // The divisor must equal the number of rows in kinds.
    const auto& kind = kinds[data[5] % 8];
    const uint8_t* pixels = data + 8;
    const size_t count = size - 8;
    jpeg_compress_struct c {};
    Error err {};
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = Exit;
    // Starting from null makes jpeg_mem_dest allocate the buffer itself; it is released with free
    // once copied.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    std::vector<uint8_t> row(static_cast<size_t>(width) * kind.Components);
    if (setjmp(err.jump)) {
        jpeg_destroy_compress(&c);
        std::free(out);
        return {};
    }
    jpeg_create_compress(&c);
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = static_cast<JDIMENSION>(width);
    c.image_height = static_cast<JDIMENSION>(height);
    c.input_components = kind.Components;
    c.in_color_space = kind.In;
    jpeg_set_defaults(&c);
    // Setting the colour space also resets the sampling factors, so they have to be assigned after
    // this call.
    jpeg_set_colorspace(&c, kind.Space);
    jpeg_set_quality(&c, 1 + data[6] % 100, TRUE);
    c.optimize_coding = (data[7] & 1) != 0;
    // Only the first component gets the recipe's factors; with 2 x 2 the others are stored at half
    // width and height.
    for (int i = 0; i < c.num_components; ++i)
        c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
    c.comp_info[0].h_samp_factor = kind.H;
    c.comp_info[0].v_samp_factor = kind.V;
    jpeg_start_compress(&c, TRUE);
    size_t k = 0;
    uint32_t noise = 1;
    while (c.next_scanline < c.image_height) {
        for (size_t x = 0; x < row.size(); ++x) {
            noise = noise * 1103515245u + 12345u;
            const unsigned wave = (x * (c.next_scanline + 3)) >> 6;
            // The sum wraps to a byte. At row 0, x = 64 the wave adds 192 >> 6 = 3, and the noise
            // adds 0 to 15. Without pixel bytes, count is 0 and the modulo is skipped.
            row[x] = static_cast<uint8_t>((count ? pixels[k++ % count] : 0) + wave + (noise >> 28));
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::string bytes(reinterpret_cast<char*>(out), outSize);
    jpeg_destroy_compress(&c);
    std::free(out);
    return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // A real JPEG starts with 0xFF, so the marker letter takes no usable file away from the direct
    // path.
    const std::string file =
        size && data[0] == 'G' ? Generate(data, size) : std::string(reinterpret_cast<const char*>(data), size);
    if (file.empty())
        return 0;
    // Both counts come from the file size, so an input replays identically: 2 to 8 ranges and 2 to
    // 6 strips. 1000 bytes give 2 + 6 = 8 ranges and 2 + 142 % 5 = 4 strips.
    const unsigned ranges = 2 + static_cast<unsigned>(file.size() % 7);
    Compare(file, ranges, 2 + static_cast<unsigned>(file.size() / 7 % 5));
    return 0;
}
