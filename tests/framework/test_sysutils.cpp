#include "sysutils.h"
#include "test_paths.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace fs = std::filesystem;

namespace {

// The parts of a name, "/" the only separator; a dot in a folder's name is no
// extension.
TEST(PathParts, EachPartOfAName)
{
    struct Row {
        std::string Name, Dir, Path, File, Ext;
    };
    const Row rows[] = {
        {"/a/b.bmp", "/a", "/a/", "b.bmp", ".bmp"},
        {"/b.bmp", "/", "/", "b.bmp", ".bmp"},
        {"b.bmp", "", "", "b.bmp", ".bmp"},
        {"", "", "", "", ""},
        {"/", "/", "/", "", ""},
        {"a/", "a", "a/", "", ""},
        {"/a.d/b", "/a.d", "/a.d/", "b", ""},
        {"dir/archive.tar.gz", "dir", "dir/", "archive.tar.gz", ".gz"},
        {"photo.JPG", "", "", "photo.JPG", ".JPG"},
        {"name.", "", "", "name.", "."},
        {"/home/u/.hidden", "/home/u", "/home/u/", ".hidden", ".hidden"},
        {"a\\b.gif", "", "", "a\\b.gif", ".gif"},  // a backslash is part of the name
        {"/x y/\xC3\xA9t\xC3\xA9.tga", "/x y", "/x y/", "\xC3\xA9t\xC3\xA9.tga", ".tga"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.Name);
        EXPECT_EQ(ExtractFileDir(row.Name), row.Dir);
        EXPECT_EQ(ExtractFilePath(row.Name), row.Path);
        EXPECT_EQ(ExtractFileName(row.Name), row.File);
        EXPECT_EQ(ExtractFileExt(row.Name), row.Ext);
    }
}

TEST(PathParts, JoinAddsOneSeparatorWhereNoneIs)
{
    struct Row {
        std::string Dir, Name, Joined;
    };
    const Row rows[] = {
        {"", "x.bmp", "x.bmp"},       {"/", "x.bmp", "/x.bmp"}, {"/a", "x.bmp", "/a/x.bmp"},
        {"/a/", "x.bmp", "/a/x.bmp"}, {"a", "", "a/"},          {"rel/dir", "x", "rel/dir/x"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(JoinPath(row.Dir, row.Name), row.Joined) << row.Dir << " + " << row.Name;
}

// A trailing "/" dropped, except from the root.
std::string WithoutTrailingSlash(std::string path)
{
    if (path.size() > 1 && path.back() == '/')
        path.pop_back();
    return path;
}

// The absolute form agrees with std::filesystem's absolute path made
// lexically normal (both resolve "." and ".." by the text, neither follows a
// link), and keeps a trailing "/" the name had.
TEST(PathParts, ExpandFileNameAgreesWithTheLibrary)
{
    const fs::path before = fs::current_path();
    const fs::path dir = testpaths::ScratchDir();
    fs::create_directories(dir / "real/inner");
    fs::create_symlink(dir / "real/inner", dir / "link");
    fs::current_path(dir);
    const std::string names[] = {
        ".",
        "..",
        "a",
        "a/b",
        "./a",
        "a/./b",
        "a/../b",
        "../a",
        "x/../../y",
        "link/..",
        "link/../real",
        "/a/b",
        "/a/../..",
        "/../x",
        "//a//b",
        "/a/b/",
        "a/",
        "/.",
        "/a/.",
        "/a/..",
        "..a",
        ".hidden/..b",
        "-style",
        "a b/\xC3\xA9.jpg",
        "a/b/../../..",
        "/",
    };
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string expanded = ExpandFileName(name);
        EXPECT_EQ(WithoutTrailingSlash(expanded), WithoutTrailingSlash(fs::absolute(name).lexically_normal()));
        ASSERT_FALSE(expanded.empty());
        EXPECT_EQ(expanded[0], '/');
        const bool trailing = expanded == "/" || (name.size() > 1 && name.back() == '/');
        EXPECT_EQ(expanded.back() == '/', trailing) << expanded;
    }
    // An empty name is the current folder, as a folder; a run of separators
    // alone is the root (the library keeps more of them there).
    EXPECT_EQ(ExpandFileName(""), dir.string() + "/");
    EXPECT_EQ(ExpandFileName("///"), "/");
    fs::current_path(before);
}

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
