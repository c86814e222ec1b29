// The version-information component: reads the version record that the
// running program carries in its ELF section ".vantrel_version".
//
// The record has the layout of a Windows version resource: a tree of nodes,
// each { uint16 length, uint16 valueLength, uint16 type (0 binary, 1 text),
// UTF-16 key ending in 0, padding to 4 bytes, value, padding, children },
// all little-endian. The root "VS_VERSION_INFO" holds the 52-byte fixed part;
// its children "StringFileInfo" (string tables named by language and code
// page, "080904E4") and "VarFileInfo" ("Translation": pairs of uint16).
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

// Name of the ELF section that carries the record.
inline constexpr const char* kVersionSectionName = ".vantrel_version";

struct TFixedFileInfo {
    uint32_t Signature = 0;  // 0xFEEF04BD
    uint32_t StrucVersion = 0;
    uint32_t FileVersionMS = 0, FileVersionLS = 0;
    uint32_t ProductVersionMS = 0, ProductVersionLS = 0;
    uint32_t FileFlagsMask = 0, FileFlags = 0;
    uint32_t FileOS = 0, FileType = 0, FileSubtype = 0;
    uint32_t FileDateMS = 0, FileDateLS = 0;
};

// What a record holds once parsed.
struct TVersionRecord {
    TFixedFileInfo Fixed;
    std::vector<std::pair<uint16_t, uint16_t>> Translations;  // language, code page
    std::map<std::string, std::map<std::string, std::string>> Tables;  // table name -> key -> UTF-8 value
};

// Parses a record; false (and nothing kept) when the bytes are not one.
bool ParseVersionRecord(const uint8_t* data, size_t size, TVersionRecord& record);
// Builds the bytes of a record (the build's generator and the tests use it);
// empty when it does not fit the 16-bit lengths.
std::vector<uint8_t> BuildVersionRecord(const TVersionRecord& record);
// The bytes of the named section of an ELF file; empty when it has none.
std::vector<uint8_t> ReadElfSection(const std::string& fileName, const std::string& sectionName);

class TVersionInfoResource {
public:
    // All eleven display flags; they only matter with attached controls.
    uint32_t ShowResource = 0x7FF;

    // Reads the running program's own file. Safe to call more than once.
    void Load();
    // Reads another ELF file's record (for tools and tests).
    void LoadFromFile(const std::string& fileName);
    void LoadFromBytes(const uint8_t* data, size_t size);

    bool HasVersionInfo() const { return FValid; }
    // "%d.%d.%d.%d" of the fixed part's file version; "" without a record.
    std::string FileVersionText() const;
    // The table of the first translation listed ("%.4X%.4X", language 0 as
    // 0x0409 and code page 0 as 0x04E4; "040904E4" when none is listed).
    std::string TableName() const;
    // The value at "\StringFileInfo\<table>\<key>", "" when absent.
    std::string GetValue(const std::string& key) const;
    std::string Comments() const { return GetValue("Comments"); }
    std::string LegalCopyright() const { return GetValue("LegalCopyright"); }
    const TVersionRecord& Record() const { return FRecord; }

private:
    bool FValid = false;
    TVersionRecord FRecord;
};
