#include "sysutils.h"

#include <gtest/gtest.h>

namespace {

// Only A-Z and a-z change; the neighbours of both ranges and every byte of a
// UTF-8 name stay as they are, whatever the locale.
TEST(AsciiCase, OnlyAsciiLettersChange)
{
    struct Row {
        std::string Text, Lower, Upper;
    };
    const Row rows[] = {
        {"", "", ""},
        {"*.gif", "*.gif", "*.GIF"},
        {"IMG_0001.JPG", "img_0001.jpg", "IMG_0001.JPG"},
        {"@AZ[`az{", "@az[`az{", "@AZ[`AZ{"},
        {"\xC3\xA9t\xC3\xA9.Tga", "\xC3\xA9t\xC3\xA9.tga", "\xC3\xA9T\xC3\xA9.TGA"},
        {std::string("a\0B", 3), std::string("a\0b", 3), std::string("A\0B", 3)},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(AsciiLower(row.Text), row.Lower) << row.Text;
        EXPECT_EQ(AsciiUpper(row.Text), row.Upper) << row.Text;
    }
}

}  // namespace
