// Build-time generator of the program's version record: writes the record's
// bytes as a C initializer list for version_record.cpp to include.
#include "versinfo.h"

#include <cstdio>
#include <string>

namespace {

// The four numbers come from the project's one version number.
constexpr uint16_t kMajor = VANTREL_VERSION_MAJOR, kMinor = VANTREL_VERSION_MINOR;
constexpr uint16_t kRelease = VANTREL_VERSION_PATCH, kBuild = VANTREL_VERSION_TWEAK;
const std::string kFileVersion = std::to_string(kMajor) + "." + std::to_string(kMinor) + "." +
                                 std::to_string(kRelease) + "." + std::to_string(kBuild);
const std::string kProductVersion = std::to_string(kMajor) + "." + std::to_string(kMinor);
// English (United Kingdom), Windows code page 1252.
constexpr uint16_t kLanguage = 0x0809, kCodePage = 0x04E4;

struct TKeyValue {
    const char* Key;
    const char* Value;
};

// Must stay below the two version strings: the table keeps their c_str pointers, and the objects
// of one file are initialised in the order of their definition.
const TKeyValue kStrings[] = {
    {"CompanyName", "Vantrel Software, Cambridge"},
    {"FileDescription", "Image Viewer Application"},
    {"FileVersion", kFileVersion.c_str()},
    {"InternalName", "Image Viewer"},
    {"LegalCopyright", "Copyright \u00A9 1998 Vantrel Software"},
    {"LegalTrademarks", "Distributed under the terms of the MIT licence"},
    {"OriginalFilename", "vantrel"},
    {"ProductName", "Vantrel Image Viewer"},
    {"ProductVersion", kProductVersion.c_str()},
    {"Comments", "1998 Nov 20"},
    {"Author", "support@vantrel.example"},
};

TVersionRecord ProgramRecord()
{
    TVersionRecord r;
    TFixedFileInfo& f = r.Fixed;
    f.Signature = 0xFEEF04BD;
    f.StrucVersion = 0x00010000;
    f.FileVersionMS = f.ProductVersionMS = (uint32_t(kMajor) << 16) | kMinor;
    f.FileVersionLS = f.ProductVersionLS = (uint32_t(kRelease) << 16) | kBuild;
    f.FileFlagsMask = 0x3F;
    f.FileFlags = 0;
    f.FileOS = 4;  // 32-bit Windows
    f.FileType = 1;  // application
    r.Translations.emplace_back(kLanguage, kCodePage);
    // The table's key is the language and code page as eight hex digits, "080904E4", made from the
    // same constants as the translation entry so that the two agree.
    char table[16];
    std::snprintf(table, sizeof table, "%.4X%.4X", unsigned(kLanguage), unsigned(kCodePage));
    for (const TKeyValue& s : kStrings)
        r.Tables[table][s.Key] = s.Value;
    return r;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: vantrel-versiongen <out.inc>\n");
        return 2;
    }
    // Built and checked before the output is opened, so a record that does not fit leaves an
    // existing file untouched.
    const std::vector<uint8_t> bytes = BuildVersionRecord(ProgramRecord());
    if (bytes.empty()) {
        std::fprintf(stderr, "vantrel-versiongen: the record does not fit\n");
        return 1;
    }
    FILE* out = std::fopen(argv[1], "w");
    if (!out) {
        std::perror(argv[1]);
        return 1;
    }
    // Sixteen bytes to a line. The comma after the last one is allowed in an initializer list.
    for (size_t i = 0; i < bytes.size(); ++i)
        std::fprintf(out, "0x%02X,%s", bytes[i], i % 16 == 15 || i + 1 == bytes.size() ? "\n" : " ");
    // A short write would leave a truncated record that still compiles.
    bool failed = std::ferror(out) != 0;
    // Closing writes out what is still buffered, so it can fail, on a full disk for example, after
    // ferror has found nothing.
    if (std::fclose(out) != 0)
        failed = true;
    if (failed) {
        std::perror(argv[1]);
        std::remove(argv[1]);
        return 1;
    }
    return 0;
}
