/*
 * Makes test JPEGs, decodes them whole with a single libjpeg decompressor, and sets up a strip
 * decode of the same bytes so that the two pixel buffers can be compared. The width, height and
 * component count that Plain finds size the buffer StripJob writes to. Both routes set their
 * output through Apply, so they ask for the same scale, colour space and speed options.
 */
#include "jpeg_compare.h"

#include "jpeg_strips.h"
#include "jpeg_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstring>

namespace jpegcompare {

namespace {

// pub has to stay the first member: libjpeg hands back a pointer to it, which TestErrorExit casts
// to the whole struct to reach jump.
struct TestError {
    jpeg_error_mgr pub;
    jmp_buf jump;
};
void TestErrorExit(j_common_ptr c) { longjmp(reinterpret_cast<TestError*>(c->err)->jump, 1); }
void Quiet(j_common_ptr) { }

}  // namespace

std::string Compress(int width, int height, const Sampling& s, int quality,
                     const std::function<void(jpeg_compress_struct&)>& configure)
{
    // One generator state runs through the whole picture, so the noise depends on rows being
    // filled in order, once each.
    uint32_t noise = 99;
    return jpegwriter::Compress(
        width, height, s.Components, s.In,
        [&](jpeg_compress_struct& c) {
            // Resets the sampling factors to the colour space's defaults, so it must precede the
            // factors below; configure runs last and can override them.
            jpeg_set_colorspace(&c, s.Space);
            jpeg_set_quality(&c, quality, TRUE);
            for (int i = 0; i < c.num_components; ++i)
                c.comp_info[i].h_samp_factor = c.comp_info[i].v_samp_factor = 1;
            c.comp_info[0].h_samp_factor = s.H;
            c.comp_info[0].v_samp_factor = s.V;
            if (s.Components == 4)
                c.write_Adobe_marker = TRUE;
            configure(c);
        },
        [&](int y, uint8_t* row) {
            for (int x = 0; x < width; ++x)
                for (int k = 0; k < s.Components; ++k) {
                    noise = noise * 1103515245u + 12345u;
                    const double wave = std::sin(x * (0.05 + 0.02 * k) + y * (0.07 - 0.01 * k));
                    const int v = 128 + static_cast<int>(90 * wave) + static_cast<int>((noise >> 16) % 41) - 20;
                    row[static_cast<size_t>(x) * s.Components + k] = static_cast<uint8_t>(std::clamp(v, 0, 255));
                }
        });
}

// Call after jpeg_read_header, which sets these fields to defaults, and before the output size is
// calculated from the scale.
void Apply(jpeg_decompress_struct& c, const Params& p)
{
    c.scale_num = 1;
    c.scale_denom = static_cast<unsigned>(p.Scale);
    c.out_color_space = p.Out;
    if (p.Fast) {
        c.dct_method = JDCT_IFAST;
        c.do_fancy_upsampling = FALSE;
    }
}

J_COLOR_SPACE OutputOf(const Sampling& s)
{
    return s.Components == 1 ? JCS_GRAYSCALE : s.Components == 4 ? JCS_CMYK : JCS_EXT_BGR;
}

Decoded Plain(const std::string& jpeg, const Params& p, bool readRows)
{
    Decoded d;
    jpeg_decompress_struct c {};
    TestError err {};
    c.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = TestErrorExit;
    err.pub.output_message = Quiet;
    std::vector<JSAMPROW> rows;
    // A fatal libjpeg error in the calls below jumps back here; the test is marked failed and the
    // caller gets an empty 0 x 0 result.
    if (setjmp(err.jump)) {
        ADD_FAILURE() << "libjpeg failed";
        jpeg_destroy_decompress(&c);
        return {};
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&c, TRUE);
    Apply(c, p);
    jpeg_calc_output_dimensions(&c);
    d.Width = static_cast<int>(c.output_width);
    d.Height = static_cast<int>(c.output_height);
    d.Components = c.output_components;
    d.Context = jpegstrips::ContextRows(c);
    if (readRows) {
        jpeg_start_decompress(&c);
        d.Pixels.resize(static_cast<size_t>(d.Width) * d.Height * d.Components);
        while (c.output_scanline < c.output_height) {
            JSAMPROW row = &d.Pixels[static_cast<size_t>(c.output_scanline) * d.Width * d.Components];
            jpeg_read_scanlines(&c, &row, 1);
        }
        jpeg_finish_decompress(&c);
    }
    d.Warnings = static_cast<int>(err.pub.num_warnings);
    jpeg_destroy_decompress(&c);
    return d;
}

std::string RowsDiffering(const Decoded& a, const Decoded& b)
{
    if (a.Width != b.Width || a.Height != b.Height || a.Components != b.Components)
        return "sizes differ";
    const size_t stride = static_cast<size_t>(a.Width) * a.Components;
    std::string rows;
    int count = 0;
    // Counts every differing row but names the first eight: if rows 0 to 9 differ, the text is "10
    // rows: 0 1 2 3 4 5 6 7".
    for (int y = 0; y < a.Height; ++y)
        if (std::memcmp(&a.Pixels[y * stride], &b.Pixels[y * stride], stride) != 0 && ++count <= 8)
            rows += " " + std::to_string(y);
    return count ? std::to_string(count) + " rows:" + rows : "";
}

jpegstrips::TStripJob StripJob(const std::string& jpeg, const jpegstrips::TScanLayout& layout, const Params& p,
                               Decoded& into)
{
    // Zeroing removes rows Plain left in the buffer; a row the job misses could otherwise still
    // match.
    into.Pixels.assign(static_cast<size_t>(into.Width) * into.Height * into.Components, 0);
    jpegstrips::TStripJob job;
    job.Data = reinterpret_cast<const uint8_t*>(jpeg.data());
    job.Size = jpeg.size();
    job.Layout = &layout;
    job.Configure = [p](jpeg_decompress_struct& c) { Apply(c, p); };
    job.MemoryLimit = 1L << 30;
    job.Scale = p.Scale;
    // The job borrows the JPEG bytes, the layout and this buffer, so they must outlive it; the
    // parameters are copied into Configure.
    job.Rows = into.Pixels.data();
    job.Stride = static_cast<size_t>(into.Width) * into.Components;
    job.Width = into.Width;
    job.Height = into.Height;
    job.Components = into.Components;
    return job;
}

}  // namespace jpegcompare
