// The two limits on a picture's size name their own cause: the viewer's fixed
// pixel limit is no shortage of memory, the machine's allowance is.
#include "graphics.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// "ok", or the class and message of what the check raised.
std::string Checked(int64_t width, int64_t height, int64_t bytesPerRow)
{
    // Turning the outcome into one string lets a single comparison cover the exception's class,
    // its text and the case where nothing is thrown. An exception of another type is not caught
    // here and fails the test.
    try {
        CheckPictureMemory(width, height, bytesPerRow);
        return "ok";
    } catch (const EOutOfMemory& e) {
        return "EOutOfMemory: " + e.Message();
    } catch (const EInvalidGraphic& e) {
        return "EInvalidGraphic: " + e.Message();
    }
}

TEST(PictureSize, EachLimitNamesItsCause)
{
    const std::string fixed = "; the limit is 268,435,456 pixels";
    // Allowance is in bytes and is held against BytesPerRow times Height: 4096 x 256 is 1,048,576,
    // exactly 1u << 20, and passes, while 6144 x 2048 is 12,582,912 and does not. The pixel limit
    // is inclusive as well, since 16384 x 16384 is exactly 2^28.
    const struct Row {
        const char* Name;
        int64_t Width, Height, BytesPerRow;
        uint64_t Allowance;
        std::string Outcome;
    } rows[] = {
        {"at the pixel limit", 16384, 16384, 16384, 1ull << 30, "ok"},
        {"one column over", 16385, 16384, 16388, 1ull << 30,
         "EOutOfMemory: Picture too large to show: 16385 x 16384 pixels" + fixed},
        {"one pixel wide, one row over", 1, (1 << 28) + 1, 4, 1ull << 40,
         "EOutOfMemory: Picture too large to show: 1 x 268435457 pixels" + fixed},
        {"a product past 64 bits", int64_t(1) << 40, int64_t(1) << 40, 0, 1ull << 30,
         "EOutOfMemory: Picture too large to show: 1099511627776 x 1099511627776 pixels" + fixed},
        {"within the pixels, over the allowance", 2048, 2048, 6144, 1u << 20,
         "EOutOfMemory: Not enough memory for a picture of 2048 x 2048 pixels"},
        {"exactly the allowance", 1024, 256, 4096, 1u << 20, "ok"},
        {"over both: the fixed limit is named", 65535, 65535, 196608, 1u << 20,
         "EOutOfMemory: Picture too large to show: 65535 x 65535 pixels" + fixed},
        {"no rows", 1 << 30, 0, 0, 1u << 20, "ok"},
        {"negative", -1, 5, 4, 1u << 20, "EInvalidGraphic: Invalid picture size -1 x 5"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        // The check takes no allowance argument, so it has to be set before each call.
        SetPictureMemoryLimit(row.Allowance);
        EXPECT_EQ(Checked(row.Width, row.Height, row.BytesPerRow), row.Outcome);
    }
    // The allowance outlasts a call, so the last row's 1 MiB must not stay in force for later
    // tests.
    SetPictureMemoryLimit(0);
}

}  // namespace
