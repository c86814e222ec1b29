/*
 * Checks that version records in the Windows VS_VERSION_INFO layout are built, parsed and queried
 * correctly, and that they can be found in a named ELF section. Most tests fill a TVersionRecord,
 * turn it into bytes with BuildVersionRecord, sometimes patch those bytes, and read them back
 * through ParseVersionRecord or TVersionInfoResource. A record written out by hand gives known
 * offsets and a check that does not depend on the builder. The ELF tests run objcopy and read the
 * test program's own file, so they need that tool and a program that carries the version section.
 * Damaged input of either kind must read as no version at all, not as a partial one.
 */
#include "versinfo.h"

#include "test_paths.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// The arguments change only the translation entry; the string table stays under "080904E4". With
// the defaults the two match, and with any other pair the strings cannot be reached through the
// translation, which MissingKeyOrTableGivesEmpty relies on.
TVersionRecord SampleRecord(uint16_t language = 0x0809, uint16_t codePage = 0x04E4)
{
    TVersionRecord r;
    r.Fixed.Signature = 0xFEEF04BD;
    r.Fixed.StrucVersion = 0x00010000;
    r.Fixed.FileVersionMS = 0x00020000;
    r.Fixed.FileVersionLS = 0x0004000B;
    r.Translations.emplace_back(language, codePage);
    // The table name is the language and then the code page, four hex digits each: 0x0809 and
    // 0x04E4 give "080904E4".
    r.Tables["080904E4"] = {{"Comments", "1998 Nov 20"}, {"LegalCopyright", "Copyright \u00A9 1998"}};
    return r;
}

// Callers often pass a temporary and query the result after it is gone, so the loaded object must
// not point into these bytes.
TVersionInfoResource Loaded(const Bytes& bytes)
{
    TVersionInfoResource v;
    v.LoadFromBytes(bytes.data(), bytes.size());
    return v;
}

// The getters have to work without a record and return empty text. The checks are not fatal, so
// the calling test runs on after a failure and has to name the failing case itself.
void ExpectNoVersion(const TVersionInfoResource& v)
{
    EXPECT_FALSE(v.HasVersionInfo());
    EXPECT_EQ(v.FileVersionText(), "");
    EXPECT_EQ(v.Comments(), "");
    EXPECT_EQ(v.LegalCopyright(), "");
}

// Low byte first, whatever the host's order: 0x04BD is stored as BD 04. Nothing checks the range,
// so at + 1 must be inside the buffer.
void Put16(Bytes& b, size_t at, uint16_t v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}
uint16_t Get16(const Bytes& b, size_t at) { return uint16_t(b[at] | (b[at + 1] << 8)); }

void AppendU16(Bytes& b, std::initializer_list<uint16_t> words)
{
    for (uint16_t w : words) {
        b.push_back(uint8_t(w));
        b.push_back(uint8_t(w >> 8));
    }
}
// Widens each char to one 16-bit unit and adds the terminating zero, so the key must be plain
// ASCII.
void AppendKey(Bytes& b, const char* key)
{
    for (const char* p = key; *p; ++p)
        AppendU16(b, {uint16_t(*p)});
    AppendU16(b, {0});
}
// Rounds the size up to a multiple of four with zero bytes: 38 becomes 40, and 40 stays 40.
// Alignment counts from the start of the buffer, so the record has to begin at offset 0.
void Pad(Bytes& b) { b.resize((b.size() + 3) & ~size_t(3), 0); }

// One string "Comments" = "ab" in table 040904E4, written out by hand so the
// layout is checked against the format itself, not against our builder.
Bytes HandWrittenRecord()
{
    Bytes b;
    // Each node opens with three words: its length in bytes, the length of its value, and its type
    // (0 binary, 1 text). The header takes 6 bytes and the key with its zero 32, so the padding
    // below moves offset 38 to 40.
    AppendU16(b, {182, 52, 0});  // whole record, fixed part, binary
    AppendKey(b, "VS_VERSION_INFO");
    Pad(b);  // offset 40
    AppendU16(b, {0x04BD, 0xFEEF, 0, 1});  // signature, structure version 1.0
    AppendU16(b, {0, 2, 11, 4});  // file version 2.0 / 4.11
    AppendU16(b, {0, 2, 11, 4});  // product version
    // Seven 32-bit fields, low word first: flags mask 0x3F, flags 0, OS 4, type 1, then subtype
    // and both date halves 0. They complete the 52 bytes of the fixed part, which ends at offset
    // 92.
    AppendU16(b, {0x3F, 0, 0, 0, 4, 0, 1, 0, 0, 0, 0, 0, 0, 0});
    // A node's length covers its children too: 92 + 90 = 182, the end of the record. The table
    // below ends at the same place, 128 + 54 = 182.
    AppendU16(b, {90, 0, 1});  // offset 92
    AppendKey(b, "StringFileInfo");
    AppendU16(b, {54, 0, 1});  // offset 128
    AppendKey(b, "040904E4");
    Pad(b);
    // The node length is in bytes but a text value's length is in UTF-16 units, zero included: 6
    // for the header, 18 for the key and 6 for the value make 30, while the value counts as 3.
    AppendU16(b, {30, 3, 1});  // offset 152; 3 UTF-16 units
    AppendKey(b, "Comments");
    AppendU16(b, {'a', 'b', 0});
    return b;
}

TEST(VersionRecord, HandWrittenLayoutParsesAndRebuildsIdentically)
{
    const Bytes hand = HandWrittenRecord();
    ASSERT_EQ(hand.size(), 182u);
    TVersionRecord r;
    ASSERT_TRUE(ParseVersionRecord(hand.data(), hand.size(), r));
    EXPECT_EQ(r.Fixed.FileVersionMS, 0x00020000u);
    EXPECT_EQ(r.Fixed.FileVersionLS, 0x0004000Bu);
    EXPECT_EQ(r.Fixed.FileFlagsMask, 0x3Fu);
    EXPECT_EQ(r.Fixed.FileOS, 4u);
    EXPECT_EQ(r.Fixed.FileType, 1u);
    EXPECT_TRUE(r.Translations.empty());
    EXPECT_EQ(r.Tables["040904E4"]["Comments"], "ab");
    // Byte equality also shows that a record without translations gets no translation block, and
    // that no padding follows the last string: 182 is not a multiple of four.
    EXPECT_EQ(BuildVersionRecord(r), hand);
}

TEST(VersionRecord, RoundTripKeepsEveryField)
{
    TVersionRecord r;
    // Neighbouring fields hold different values, so writing or reading two of them in swapped
    // order would show.
    r.Fixed = {0xFEEF04BD, 0x00010000, 1, 2, 3, 4, 0x3F, 5, 4, 1, 7, 8, 9};
    // A zero code page has to survive the round trip as zero; the default that replaces it belongs
    // to TableName, not to the record.
    r.Translations = {{0x0809, 0x04E4}, {0x0407, 0}};
    r.Tables["080904E4"] = {{"Comments", "1998 Nov 20"},
                            {"LegalCopyright", "Copyright \u00A9 1998"},
                            {"Empty", ""},
                            {"Beyond", "clef \U0001D11E, odd"}};  // a surrogate pair
    // Keys are converted between UTF-8 and UTF-16 just as values are, so one has a letter outside
    // ASCII.
    r.Tables["04070000"] = {{"K\u00E9y", "x"}};
    const Bytes bytes = BuildVersionRecord(r);
    ASSERT_FALSE(bytes.empty());
    EXPECT_EQ(bytes.size() % 4, 0u);
    // The first word of the record is its own total length.
    EXPECT_EQ(Get16(bytes, 0), bytes.size());

    TVersionRecord back;
    ASSERT_TRUE(ParseVersionRecord(bytes.data(), bytes.size(), back));
    const TFixedFileInfo& a = r.Fixed;
    const TFixedFileInfo& b = back.Fixed;
    EXPECT_EQ(std::vector<uint32_t>({a.Signature, a.StrucVersion, a.FileVersionMS, a.FileVersionLS, a.ProductVersionMS,
                                     a.ProductVersionLS, a.FileFlagsMask, a.FileFlags, a.FileOS, a.FileType,
                                     a.FileSubtype, a.FileDateMS, a.FileDateLS}),
              std::vector<uint32_t>({b.Signature, b.StrucVersion, b.FileVersionMS, b.FileVersionLS, b.ProductVersionMS,
                                     b.ProductVersionLS, b.FileFlagsMask, b.FileFlags, b.FileOS, b.FileType,
                                     b.FileSubtype, b.FileDateMS, b.FileDateLS}));
    EXPECT_EQ(back.Translations, r.Translations);
    EXPECT_EQ(back.Tables, r.Tables);
}

// Where the node keyed `key` keeps its text value: the UTF-16 units after
// the key and its padding, valueLength of them.
size_t TextValueOffset(const Bytes& b, const std::u16string& key, size_t& units)
{
    // The terminating zero is part of the pattern, so a longer key that merely starts with this
    // one does not match. The first match wins, so the key must not occur earlier, not even as the
    // tail of another key. When nothing matches the result is 0, which no value can have as its
    // offset, and units is left untouched.
    Bytes pattern;
    for (char16_t c : key + u'\0')
        AppendU16(pattern, {uint16_t(c)});
    const auto found = std::search(b.begin(), b.end(), pattern.begin(), pattern.end());
    if (found == b.end())
        return 0;
    const size_t keyAt = size_t(found - b.begin());
    // The key follows the 6-byte header and the value length sits at byte 2 of it, hence 4 bytes
    // before the key.
    units = Get16(b, keyAt - 4);
    return (keyAt + pattern.size() + 3) & ~size_t(3);
}

// Text stored as UTF-16 reads back as valid UTF-8: a lone surrogate becomes
// U+FFFD, and a leading byte-order mark is an ordinary character, never a
// cue to swap bytes.
TEST(VersionRecordText, StoredUnitsReadAsUtf8)
{
    struct Row {
        const char* name;
        std::u16string units;
        std::string text;
    };
    // In "two highs" the first 0xD800 has no partner and becomes U+FFFD, while the second joins
    // 0xDC00 to form U+10000. A zero unit ends the text even though the stored length goes on.
    const Row rows[] = {
        {"pair", {0xD834, 0xDD1E, 'a', 'b'}, "\U0001D11Eab"},
        {"lone high at end", {'a', 'b', 'c', 0xD800}, "abc\uFFFD"},
        {"lone low", {0xDC00, 'a', 'b', 'c'}, "\uFFFDabc"},
        {"high then letter", {0xD83D, 'x', 'y', 'z'}, "\uFFFDxyz"},
        {"two highs", {0xD800, 0xD800, 0xDC00, 'q'}, "\uFFFD\U00010000q"},
        {"byte-order mark", {0xFEFF, 'a', 'b', 'c'}, "\uFEFFabc"},
        {"swapped mark", {0xFFFE, 'a', 'b', 'c'}, "\uFFFEabc"},
        {"nul ends the text", {'a', 0, 'b', 'c'}, "a"},
    };
    TVersionRecord r = SampleRecord();
    // Four placeholder units that each row overwrites in place, so no length in the record has to
    // change. The builder counts the terminator as well, which is why 5 units are expected.
    r.Tables["080904E4"]["Probe"] = "wxyz";
    const Bytes built = BuildVersionRecord(r);
    size_t units = 0;
    const size_t at = TextValueOffset(built, u"Probe", units);
    ASSERT_NE(at, 0u);
    ASSERT_EQ(units, 5u);
    for (const Row& row : rows) {
        ASSERT_EQ(row.units.size(), 4u) << row.name;
        Bytes b = built;
        for (size_t i = 0; i < 4; ++i)
            Put16(b, at + 2 * i, row.units[i]);
        const TVersionInfoResource v = Loaded(b);
        ASSERT_TRUE(v.HasVersionInfo()) << row.name;
        EXPECT_EQ(v.GetValue("Probe"), row.text) << row.name;
        // A neighbouring string must read as before, whatever the patched units hold.
        EXPECT_EQ(v.Comments(), "1998 Nov 20") << row.name;
    }
}

// Text given as UTF-8 is stored as UTF-16: each byte of a malformed sequence
// becomes one U+FFFD, and a leading byte-order mark is kept.
TEST(VersionRecordText, Utf8IsStoredAsUnits)
{
    struct Row {
        const char* name;
        std::string text;
        std::u16string units;
    };
    // The rows with one U+FFFD per byte fix the exact count: the cut sequence E2 82 gives two, not
    // one for the whole sequence. A valid four-byte character such as U+1D11E takes two units,
    // D834 DD1E.
    const Row rows[] = {
        {"ascii", "ab", u"ab"},
        {"two to four bytes", "\u00E9\u20AC\U0001D11E", {0xE9, 0x20AC, 0xD834, 0xDD1E}},
        {"cut at the end", "a\xE2\x82", {'a', 0xFFFD, 0xFFFD}},
        {"cut before a letter", "\xE2\x82z", {0xFFFD, 0xFFFD, 'z'}},
        {"overlong", "\xC0\x80", {0xFFFD, 0xFFFD}},
        {"overlong three", "\xE0\x80\xAF", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"encoded surrogate", "\xED\xA0\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"five-byte form", "\xF8\x88\x80\x80\x80", {0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD, 0xFFFD}},
        {"stray bytes", "\xFF\xFE\x80", {0xFFFD, 0xFFFD, 0xFFFD}},
        {"byte-order mark", "\xEF\xBB\xBFx", {0xFEFF, 'x'}},
    };
    for (const Row& row : rows) {
        TVersionRecord r = SampleRecord();
        r.Tables["080904E4"]["Probe"] = row.text;
        const Bytes b = BuildVersionRecord(r);
        size_t units = 0;
        const size_t at = TextValueOffset(b, u"Probe", units);
        ASSERT_NE(at, 0u) << row.name;
        std::u16string stored;
        for (size_t i = 0; i < units; ++i)
            stored += char16_t(Get16(b, at + 2 * i));
        // The stored length includes the terminator, so the expected text gets one too.
        EXPECT_EQ(stored, row.units + u'\0') << row.name;
    }
}

TEST(VersionRecord, TooLargeForSixteenBitLengthsBuildsNothing)
{
    TVersionRecord r = SampleRecord();
    // 40000 units would still fit a 16-bit value length, but they take 80000 bytes and a node's
    // byte length stops at 65535. The builder then returns an empty buffer, not a record with a
    // wrapped length.
    r.Tables["080904E4"]["Comments"] = std::string(40000, 'x');
    EXPECT_TRUE(BuildVersionRecord(r).empty());
}

TEST(VersionInfo, FileVersionText)
{
    struct Row {
        uint32_t ms, ls;
        const char* text;
    };
    // Each 32-bit field gives two decimal numbers, high half first: 0x80000001 is 32768.1 and
    // 0x00108000 is 16.32768. The halves are unsigned, so 0xFFFF reads as 65535.
    const Row rows[] = {
        {0x00020000, 0x0004000B, "2.0.4.11"},
        {0xFFFFFFFF, 0xFFFFFFFF, "65535.65535.65535.65535"},
        {0, 0, "0.0.0.0"},
        {0x80000001, 0x00108000, "32768.1.16.32768"},
    };
    for (const Row& row : rows) {
        TVersionRecord r = SampleRecord();
        r.Fixed.FileVersionMS = row.ms;
        r.Fixed.FileVersionLS = row.ls;
        EXPECT_EQ(Loaded(BuildVersionRecord(r)).FileVersionText(), row.text) << row.text;
    }
}

TEST(VersionInfo, TableNameOfFirstTranslation)
{
    struct Row {
        std::vector<std::pair<uint16_t, uint16_t>> translations;
        const char* table;
    };
    // Only the first translation counts. A zero language becomes 0409 and a zero code page 04E4,
    // each independently of the other, and an empty list gives both defaults. The digits are upper
    // case and padded to four.
    const Row rows[] = {
        {{{0x0809, 0x04E4}}, "080904E4"},
        {{{0, 0}}, "040904E4"},
        {{{0x0407, 0}}, "040704E4"},
        {{{0, 0x03B6}}, "040903B6"},
        {{{0x0abc, 0x00ef}}, "0ABC00EF"},
        {{{0x0407, 0x04B0}, {0x0809, 0x04E4}}, "040704B0"},
        {{}, "040904E4"},
    };
    for (const Row& row : rows) {
        TVersionRecord r = SampleRecord();
        r.Translations = row.translations;
        // The table's own name is stored as its comment, so the comment read back proves which
        // table was used.
        r.Tables[row.table]["Comments"] = row.table;
        const TVersionInfoResource v = Loaded(BuildVersionRecord(r));
        ASSERT_TRUE(v.HasVersionInfo()) << row.table;
        EXPECT_EQ(v.TableName(), row.table);
        EXPECT_EQ(v.Comments(), row.table);
    }
}

TEST(VersionInfo, MissingKeyOrTableGivesEmpty)
{
    const TVersionInfoResource v = Loaded(BuildVersionRecord(SampleRecord()));
    ASSERT_TRUE(v.HasVersionInfo());
    EXPECT_EQ(v.Comments(), "1998 Nov 20");
    EXPECT_EQ(v.GetValue("Author"), "");
    EXPECT_EQ(v.GetValue("comments"), "");  // keys match exactly

    // The table present does not belong to the translation listed.
    const TVersionInfoResource other = Loaded(BuildVersionRecord(SampleRecord(0x0407, 0x04E4)));
    ASSERT_TRUE(other.HasVersionInfo());
    // The file version comes from the fixed part, so it still reads when the string table cannot
    // be found.
    EXPECT_EQ(other.FileVersionText(), "2.0.4.11");
    EXPECT_EQ(other.Comments(), "");
    EXPECT_EQ(other.LegalCopyright(), "");

    ExpectNoVersion(TVersionInfoResource());
}

// Reads the record embedded in the running test program. The expected version texts come from
// macros, while the other strings and the fixed fields are spelled out here and must change along
// with the embedded record.
TEST(VersionInfo, ProgramsOwnRecord)
{
    TVersionInfoResource v;
    v.Load();
    v.Load();  // a second read changes nothing
    ASSERT_TRUE(v.HasVersionInfo());
    EXPECT_EQ(v.FileVersionText(), VANTREL_VERSION);
    EXPECT_EQ(v.TableName(), "080904E4");
    EXPECT_EQ(v.Comments(), "1998 Nov 20");
    EXPECT_EQ(v.LegalCopyright(), "Copyright \u00A9 1998 Vantrel Software");
    EXPECT_EQ(v.GetValue("FileDescription"), "Image Viewer Application");
    EXPECT_EQ(v.GetValue("FileVersion"), VANTREL_VERSION);
    EXPECT_EQ(v.GetValue("InternalName"), "Image Viewer");
    EXPECT_EQ(v.GetValue("ProductName"), "Vantrel Image Viewer");
    EXPECT_EQ(v.GetValue("ProductVersion"), VANTREL_PRODUCT_VERSION);
    for (const char* key : {"CompanyName", "LegalTrademarks", "OriginalFilename", "Author"})
        EXPECT_NE(v.GetValue(key), "") << key;
    // The seven keys compared above and the four in the loop make eleven, so a string added to the
    // record fails here until this test covers it.
    EXPECT_EQ(v.Record().Tables.at("080904E4").size(), 11u);
    const TFixedFileInfo& f = v.Record().Fixed;
    EXPECT_EQ(f.ProductVersionMS, f.FileVersionMS);
    EXPECT_EQ(f.ProductVersionLS, f.FileVersionLS);
    EXPECT_EQ(f.StrucVersion, 0x00010000u);
    EXPECT_EQ(f.FileFlagsMask, 0x3Fu);
    EXPECT_EQ(f.FileFlags, 0u);
    EXPECT_EQ(f.FileOS, 4u);
    EXPECT_EQ(f.FileType, 1u);
    EXPECT_EQ(f.FileSubtype, 0u);
    // The OR is zero only when both halves are.
    EXPECT_EQ(f.FileDateMS | f.FileDateLS, 0u);
}

std::string SelfPath()
{
    char buf[4096];
    // readlink writes no terminating zero, so the string is built from the returned length. An
    // error gives -1 and ends up as an empty path.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    return n > 0 ? std::string(buf, size_t(n)) : std::string();
}

TEST(VersionInfo, CopyWithoutTheSectionHasNoVersion)
{
    const std::string dir = testpaths::ScratchDir();
    const std::string self = SelfPath();
    ASSERT_FALSE(self.empty());
    const std::string kept = dir + "/kept", stripped = dir + "/stripped";
    // An ordinary copy serves as the control: it shows that objcopy itself keeps the record, so
    // its loss in the other copy comes from removing the section.
    ASSERT_EQ(testpaths::Run("objcopy '" + self + "' " + kept), 0);
    ASSERT_EQ(testpaths::Run("objcopy --remove-section .vantrel_version '" + self + "' " + stripped), 0);

    TVersionInfoResource v;
    v.LoadFromFile(kept);
    EXPECT_EQ(v.FileVersionText(), VANTREL_VERSION);
    v.LoadFromFile(stripped);  // the earlier record must not linger
    ExpectNoVersion(v);
    EXPECT_TRUE(ReadElfSection(stripped, kVersionSectionName).empty());
    // Another section still reads, so the empty result above means the section is absent, not that
    // the file became unreadable.
    EXPECT_FALSE(ReadElfSection(stripped, ".text").empty());
}

// Both word sizes and both byte orders, as objects made around a record.
TEST(ElfSection, FoundInEveryElfFlavour)
{
    const std::string dir = testpaths::ScratchDir();
    const Bytes record = BuildVersionRecord(SampleRecord());
    testpaths::WriteFile(dir + "/record.bin", std::string(record.begin(), record.end()));
    for (const char* target : {"elf64-x86-64", "elf32-i386", "elf32-big", "elf64-big"}) {
        const std::string out = dir + "/" + target + ".o";
        // Raw binary input ends up in a section called .data, so it is renamed to the one the
        // reader looks for. The bytes are copied unchanged: the record stays little-endian even in
        // the big-endian objects, and only the ELF structures around it differ.
        ASSERT_EQ(testpaths::Run(std::string("cd ") + dir + " && objcopy -I binary -O " + target +
                                 " --rename-section .data=.vantrel_version record.bin " + out),
                  0);
        EXPECT_EQ(ReadElfSection(out, kVersionSectionName), record) << target;
        // The same name without its last letter, so matching on a prefix would be caught.
        EXPECT_TRUE(ReadElfSection(out, ".vantrel_versio").empty()) << target;
        TVersionInfoResource v;
        v.LoadFromFile(out);
        EXPECT_EQ(v.Comments(), "1998 Nov 20") << target;
    }
}

TEST(ElfSection, NotElfOrDamagedGivesEmpty)
{
    const std::string dir = testpaths::ScratchDir();
    const std::string self = testpaths::ReadFile(SelfPath());
    // Makes sure the header edits and the cuts below fall inside the file.
    ASSERT_GT(self.size(), 4096u);
    // The undamaged file does yield the section, so each empty result below is due to the damage.
    ASSERT_FALSE(ReadElfSection(SelfPath(), kVersionSectionName).empty());

    // The patched offsets are those of the 64-bit ELF header. Byte 7 of the section header offset
    // is its most significant one on a little-endian machine, which puts the offset at
    // 0x7F00000000000000 or above.
    std::string badOffset = self;
    badOffset[0x28 + 7] = '\x7F';  // section headers far past the end
    std::string badCount = self;
    badCount[0x3C] = badCount[0x3D] = '\xFF';  // more section headers than the file holds
    std::string badIndex = self;
    badIndex[0x3E] = badIndex[0x3F] = '\xFE';  // string table index beyond the count

    struct Row {
        const char* name;
        std::string bytes;
    };
    // The cut at 40 bytes keeps the magic but falls short of the 64-byte header, so recognising
    // the magic alone is not enough to go on reading.
    const Row rows[] = {
        {"empty", ""},
        {"text", "This is not an executable file at all, just words.\n"},
        {"magic only", "\x7F"
                       "ELF"},
        {"header cut", self.substr(0, 40)},
        {"half", self.substr(0, self.size() / 2)},
        {"last byte cut", self.substr(0, self.size() - 1)},
        {"bad offset", badOffset},
        {"bad count", badCount},
        {"bad index", badIndex},
    };
    for (const Row& row : rows) {
        const std::string path = dir + "/damaged";
        testpaths::WriteFile(path, row.bytes);
        EXPECT_TRUE(ReadElfSection(path, kVersionSectionName).empty()) << row.name;
        TVersionInfoResource v;
        v.LoadFromFile(path);
        EXPECT_FALSE(v.HasVersionInfo()) << row.name;
    }
    EXPECT_TRUE(ReadElfSection(dir + "/no such file", kVersionSectionName).empty());
}

// Cuts the record at each length from 0 up to one byte short of full. The root still states the
// full length, so none of these may load.
TEST(VersionRecordDamage, TruncatedAtEveryByte)
{
    const Bytes full = BuildVersionRecord(SampleRecord());
    for (size_t n = 0; n < full.size(); ++n) {
        const Bytes cut(full.begin(), full.begin() + long(n));
        ExpectNoVersion(Loaded(cut));
        // With the root length mended the inner nodes overrun instead.
        if (n >= 2) {
            Bytes mended = cut;
            // Now the root length agrees with the data and no longer gives the cut away, so the
            // checks on the inner nodes have to. The length field itself takes two bytes, hence
            // the condition on n.
            Put16(mended, 0, uint16_t(n));
            TVersionRecord r;
            // A key the sample lacks looks up as an empty string, so an invented key with text
            // would fail the comparison as well.
            if (ParseVersionRecord(mended.data(), mended.size(), r)) {
                // Only a cut between whole nodes can still read, and then
                // with a subset of what was there.
                for (const auto& [table, values] : r.Tables)
                    for (const auto& [key, value] : values)
                        EXPECT_EQ(SampleRecord().Tables[table][key], value) << n;
            }
        }
    }
}

TEST(VersionRecordDamage, MalformedFieldsGiveNoVersion)
{
    const Bytes good = HandWrittenRecord();
    struct Row {
        const char* name;
        size_t at;
        uint16_t value;
    };
    // Each row replaces one word of the 182-byte record at an offset from HandWrittenRecord. The
    // overruns are small: a block at 92 with length 92 ends at 184, and a string value of 4 units
    // from 176 also ends at 184. A string length of 22 ends the node at 174, just before the zero
    // that closes its key.
    const Row rows[] = {
        {"root past end", 0, 184},
        {"root zero", 0, 0},
        {"root header only", 0, 6},
        {"root odd", 0, 181},
        {"fixed part short", 2, 48},
        {"fixed part past end", 2, 0xFFFF},
        {"bad signature", 40, 0x04BE},
        {"unknown type", 4, 2},
        {"block past root", 92, 92},
        {"block zero", 92, 0},
        {"block odd", 92, 89},
        {"table past block", 128, 56},
        {"table zero", 128, 0},
        {"string zero", 152, 0},
        {"string past table", 152, 32},
        {"string value past node", 154, 4},
        {"string value huge", 154, 0xFFFF},
        {"string key unterminated", 152, 22},
        {"string is binary", 156, 0},
    };
    for (const Row& row : rows) {
        Bytes bad = good;
        Put16(bad, row.at, row.value);
        ExpectNoVersion(Loaded(bad));
        // HasFailure stays true for the rest of the test once a check has failed, so the loop
        // stops at the first bad row; going on would blame the later ones too.
        if (HasFailure()) {
            ADD_FAILURE() << row.name;
            return;
        }
    }
}

// A chain of nested nodes, each the only child of the one before.
TEST(VersionRecordDamage, DeepNestingIsRefused)
{
    struct Row {
        size_t depth;
        bool readable;
    };
    // Depth 3 shows that an unknown block with children is accepted, so the deeper rows are
    // refused for their depth and not for the key "x". The limit lies somewhere between 3 and 20.
    for (const Row& row : {Row {3, true}, Row {20, false}, Row {3000, false}}) {
        const size_t depth = row.depth;
        Bytes b = HandWrittenRecord();
        Pad(b);  // siblings start on a 4-byte boundary
        const size_t nodeSize = 12;  // header and a one-letter key, padded
        for (size_t i = 0; i < depth; ++i) {
            // Each node's length covers itself and all those nested in it: depth 3 gives 36, 24
            // and 12. The deepest row needs 36000 bytes, which still fits a 16-bit length.
            const size_t remaining = (depth - i) * nodeSize;
            AppendU16(b, {uint16_t(remaining), 0, 1, 'x', 0, 0});
        }
        // The root must take in the added nodes, or they would lie outside the record and not be
        // read.
        Put16(b, 0, uint16_t(b.size()));
        const TVersionInfoResource v = Loaded(b);
        EXPECT_EQ(v.HasVersionInfo(), row.readable) << depth;
        if (!row.readable)
            ExpectNoVersion(v);
    }
}

// Every byte of a real record overwritten in turn: reading must stay inside
// the bytes (the sanitizer build checks) and never invent a version.
TEST(VersionRecordDamage, EveryByteOverwrittenStaysInBounds)
{
    const Bytes good = BuildVersionRecord(SampleRecord());
    for (size_t i = 0; i < good.size(); ++i) {
        // Zero and 0xFF push lengths to their extremes, while 0x03 gives small or odd ones.
        for (uint8_t value : {uint8_t(0x00), uint8_t(0xFF), uint8_t(0x03)}) {
            Bytes bad = good;
            bad[i] = value;
            const TVersionInfoResource v = Loaded(bad);
            // Some changes leave a readable record, for instance one inside a string, so loading
            // is allowed here. Whatever does load must still carry the right signature.
            if (v.HasVersionInfo()) {
                EXPECT_EQ(v.Record().Fixed.Signature, 0xFEEF04BDu);
            }
        }
    }
}

}  // namespace
