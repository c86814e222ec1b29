/*
 * Reads a version record out of an ELF file, decodes it into maps and numbers, and can build the
 * same bytes again. A load runs from ReadElfSection, which finds the section by name, to
 * ParseVersionRecord, which has ParseNode turn the bytes into a tree and then picks out the known
 * blocks. BuildVersionRecord goes the other way through nested WriteNode calls, so the field order
 * and padding in both directions must stay in step. TVersionInfoResource keeps the last result,
 * and its getters return empty text or defaults until a load has succeeded.
 */
#include "versinfo.h"
#include "littleendian.h"

#include <QStringDecoder>
#include <QStringEncoder>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <iterator>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kFixedSignature = 0xFEEF04BD;
constexpr size_t kFixedSize = 52;
constexpr size_t kNodeHeader = 6;  // length, value length, type
// Our record is four levels deep; anything far deeper is damage, and the
// bound keeps a hostile record from exhausting the stack.
constexpr int kMaxDepth = 8;

// Rounds up to a multiple of 4: 38 becomes 40, and 40 stays 40.
size_t Align4(size_t n) { return (n + 3) & ~size_t(3); }

// Overwrites two bytes that must already exist. WriteNode uses it to fill in lengths that are
// known only once the node's content has been written.
void Put16(std::vector<uint8_t>& out, size_t at, uint16_t v)
{
    out[at] = uint8_t(v);
    out[at + 1] = uint8_t(v >> 8);
}
void Append16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
void Append32(std::vector<uint8_t>& out, uint32_t v)
{
    Append16(out, uint16_t(v));
    Append16(out, uint16_t(v >> 16));
}
void PadTo4(std::vector<uint8_t>& out) { out.resize(Align4(out.size()), 0); }

// QtCore's converters, set up so that nothing in the text steers them:
// QString::fromUtf16 would take a leading U+FFFE as a cue to swap bytes and
// fromUtf8 drops a leading byte-order mark. A lone surrogate becomes U+FFFD,
// so the result is always valid UTF-8.
std::string Utf16ToUtf8(const std::u16string& s)
{
    QStringEncoder toUtf8(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    const QByteArray bytes = toUtf8(QStringView(s));
    return bytes.toStdString();
}

// Each byte of a malformed sequence becomes one U+FFFD.
std::u16string Utf8ToUtf16(const std::string& s)
{
    QStringDecoder fromUtf8(QStringConverter::Utf8,
                            QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
    const QString text = fromUtf8(QByteArrayView(s.data(), qsizetype(s.size())));
    return text.toStdU16String();
}

struct TNode {
    std::string Key;
    uint16_t Type = 0;
    std::vector<uint8_t> Value;  // raw bytes as stored
    std::vector<TNode> Children;
};

// Reads the node at `at`; `end` is the end of the enclosing node. Offsets
// are taken from the record's start, to which the 4-byte padding refers.
bool ParseNode(const uint8_t* data, size_t at, size_t end, int depth, TNode& node, size_t& nodeEnd)
{
    // The root has depth 0 and a string entry depth 3, so the accepted depths 0 to 8 leave ample
    // room.
    if (depth > kMaxDepth)
        return false;
    // The order matters: with at > end ruled out first, the unsigned subtraction cannot wrap.
    if (at > end || end - at < kNodeHeader)
        return false;
    const size_t length = ReadLE16(data + at);
    const size_t valueLength = ReadLE16(data + at + 2);
    node.Type = ReadLE16(data + at + 4);
    if (node.Type > 1)
        return false;
    // The smallest node is a header plus the key's final 0, 8 bytes in all. This minimum also
    // makes each child move the loop below forward, so it must end.
    if (length < kNodeHeader + 2 || length > end - at)
        return false;
    nodeEnd = at + length;

    std::u16string key;
    size_t p = at + kNodeHeader;
    for (;;) {
        // p starts at most at nodeEnd and advances by 2 only when 2 bytes are left, so this
        // difference never goes below zero.
        if (nodeEnd - p < 2)
            return false;  // the key must end inside the node
        char16_t c = ReadLE16(data + p);
        p += 2;
        if (c == 0)
            break;
        key += c;
    }
    node.Key = Utf16ToUtf8(key);

    // Text values count UTF-16 units, binary ones bytes.
    const size_t valueBytes = node.Type == 1 ? valueLength * 2 : valueLength;
    // For the root, 6 header bytes and 16 key units (15 letters and the 0) end at 38, so its value
    // starts at 40.
    p = Align4(p);
    if (valueBytes > 0) {
        if (p > nodeEnd || valueBytes > nodeEnd - p)
            return false;
        node.Value.assign(data + p, data + p + valueBytes);
        p += valueBytes;
    }
    // Padding can carry p past nodeEnd when the node's length leaves out its trailing padding.
    // That is valid and just means there are no children.
    p = Align4(p);
    while (p < nodeEnd) {
        TNode child;
        size_t childEnd = 0;
        // A child is bounded by this node's end, not by the record's, so nested lengths cannot
        // reach outside their parent. One bad child rejects the whole record.
        if (!ParseNode(data, p, nodeEnd, depth + 1, child, childEnd))
            return false;
        node.Children.push_back(std::move(child));
        p = Align4(childEnd);
    }
    return true;
}

std::string TextValue(const TNode& node)
{
    std::u16string s;
    // Reads whole units up to the first 0, so text without a final 0 is taken to its end and
    // anything after a 0 is dropped.
    for (size_t i = 0; i + 1 < node.Value.size(); i += 2) {
        char16_t c = ReadLE16(node.Value.data() + i);
        if (c == 0)
            break;
        s += c;
    }
    return Utf16ToUtf8(s);
}

// Writes one node; `fill` appends the value and children after the key.
// Lengths are 16-bit; `overflow` is set when a node would not fit.
template <typename Fill>
void WriteNode(std::vector<uint8_t>& out, const std::string& key, uint16_t type, bool& overflow, Fill fill)
{
    // Padding goes before a node and never after it, so a node's length excludes the padding that
    // follows it, while a parent's length includes the gaps between its children.
    PadTo4(out);
    const size_t start = out.size();
    // Placeholders for length and value length. The node is remembered by its offset, not by a
    // pointer, because appending may move the vector's storage.
    Append16(out, 0);
    Append16(out, 0);
    Append16(out, type);
    for (char16_t c : Utf8ToUtf16(key))
        Append16(out, c);
    Append16(out, 0);
    PadTo4(out);
    // fill returns the value length in the unit its type asks for: UTF-16 units for text, bytes
    // for binary, 0 for a node that only has children. With key "Comments" and text "A", the
    // length is 6 + 18 + 4 = 28 and the value length is 2.
    const size_t valueLength = fill(out);
    const size_t length = out.size() - start;
    if (length > 0xFFFF || valueLength > 0xFFFF)
        overflow = true;
    // On overflow these casts cut the numbers, but BuildVersionRecord then discards the whole
    // output.
    Put16(out, start, uint16_t(length));
    Put16(out, start + 2, uint16_t(valueLength));
}

}  // namespace

bool ParseVersionRecord(const uint8_t* data, size_t size, TVersionRecord& record)
{
    if (!data)
        return false;
    TNode root;
    size_t rootEnd = 0;
    if (!ParseNode(data, 0, size, 0, root, rootEnd))
        return false;
    if (root.Key != "VS_VERSION_INFO" || root.Type != 0 || root.Value.size() != kFixedSize)
        return false;

    // Filled separately and moved out only at the end, so a record rejected halfway leaves the
    // caller's object unchanged.
    TVersionRecord parsed;
    const uint8_t* f = root.Value.data();
    TFixedFileInfo& fixed = parsed.Fixed;
    // The pointers stand in the order in which the fields are stored, 13 fields of 4 bytes for the
    // 52 checked above. BuildVersionRecord lists the same order and must change with it.
    uint32_t* fields[] = {&fixed.Signature,        &fixed.StrucVersion,     &fixed.FileVersionMS, &fixed.FileVersionLS,
                          &fixed.ProductVersionMS, &fixed.ProductVersionLS, &fixed.FileFlagsMask, &fixed.FileFlags,
                          &fixed.FileOS,           &fixed.FileType,         &fixed.FileSubtype,   &fixed.FileDateMS,
                          &fixed.FileDateLS};
    for (size_t i = 0; i < std::size(fields); ++i)
        *fields[i] = ReadLE32(f + 4 * i);
    if (fixed.Signature != kFixedSignature)
        return false;

    for (const TNode& block : root.Children) {
        if (block.Key == "StringFileInfo") {
            for (const TNode& table : block.Children) {
                // Tables with the same name are merged, and a repeated key keeps its last value. A
                // table without entries still gets its place in the map.
                auto& values = parsed.Tables[table.Key];
                for (const TNode& entry : table.Children) {
                    if (entry.Type != 1)
                        return false;
                    values[entry.Key] = TextValue(entry);
                }
            }
        } else if (block.Key == "VarFileInfo") {
            for (const TNode& var : block.Children) {
                if (var.Key != "Translation")
                    continue;
                // Whole pairs only; a stray odd tail is not a translation.
                for (size_t i = 0; i + 4 <= var.Value.size(); i += 4)
                    parsed.Translations.emplace_back(ReadLE16(var.Value.data() + i),
                                                     ReadLE16(var.Value.data() + i + 2));
            }
        }
    }
    record = std::move(parsed);
    return true;
}

std::vector<uint8_t> BuildVersionRecord(const TVersionRecord& record)
{
    std::vector<uint8_t> out;
    bool overflow = false;
    WriteNode(out, "VS_VERSION_INFO", 0, overflow, [&](std::vector<uint8_t>& o) {
        const TFixedFileInfo& f = record.Fixed;
        for (uint32_t v :
             {f.Signature, f.StrucVersion, f.FileVersionMS, f.FileVersionLS, f.ProductVersionMS, f.ProductVersionLS,
              f.FileFlagsMask, f.FileFlags, f.FileOS, f.FileType, f.FileSubtype, f.FileDateMS, f.FileDateLS})
            Append32(o, v);
        // Empty tables or translations write no block at all, which parses back to the same empty
        // containers.
        if (!record.Tables.empty()) {
            WriteNode(o, "StringFileInfo", 1, overflow, [&](std::vector<uint8_t>& o2) {
                // Pairs, not structured bindings: clang 14 cannot capture those.
                for (const auto& table : record.Tables) {
                    WriteNode(o2, table.first, 1, overflow, [&](std::vector<uint8_t>& o3) {
                        for (const auto& entry : table.second) {
                            WriteNode(o3, entry.first, 1, overflow, [&](std::vector<uint8_t>& o4) {
                                const std::u16string text = Utf8ToUtf16(entry.second);
                                for (char16_t c : text)
                                    Append16(o4, c);
                                Append16(o4, 0);
                                return text.size() + 1;  // in UTF-16 units, the final 0 included
                            });
                        }
                        return size_t(0);
                    });
                }
                return size_t(0);
            });
        }
        if (!record.Translations.empty()) {
            WriteNode(o, "VarFileInfo", 1, overflow, [&](std::vector<uint8_t>& o2) {
                WriteNode(o2, "Translation", 0, overflow, [&](std::vector<uint8_t>& o3) {
                    for (const auto& [language, codePage] : record.Translations) {
                        Append16(o3, language);
                        Append16(o3, codePage);
                    }
                    // The node is binary, so its value length counts bytes: two pairs give 8.
                    return record.Translations.size() * 4;
                });
                return size_t(0);
            });
        }
        return kFixedSize;
    });
    if (overflow)
        return {};
    return out;
}

namespace {

// Reads ELF fields of either byte order from an in-memory header.
struct TElfReader {
    bool Big = false;
    uint64_t Get(const uint8_t* p, int bytes) const
    {
        // Byte i of the result has weight 8 * i, and Big only reverses which byte is fetched. The
        // big-endian bytes 12 34 take p[1] = 0x34 first, then p[0] << 8, giving 0x1234.
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i)
            v |= uint64_t(p[Big ? bytes - 1 - i : i]) << (8 * i);
        return v;
    }
};

// The file read at given offsets, one read a piece: a stream would seek and
// refill its buffer for every section header.
class TElfFile {
public:
    explicit TElfFile(const std::string& fileName) : FFd(open(fileName.c_str(), O_RDONLY | O_CLOEXEC))
    {
        struct stat st;
        // FFd can be valid while fstat fails. FOpen is then false, but the destructor still closes
        // the descriptor because it tests FFd itself.
        FOpen = FFd >= 0 && fstat(FFd, &st) == 0;
        FSize = FOpen && st.st_size > 0 ? uint64_t(st.st_size) : 0;
    }
    ~TElfFile()
    {
        if (FFd >= 0)
            close(FFd);
    }
    TElfFile(const TElfFile&) = delete;
    TElfFile& operator=(const TElfFile&) = delete;

    bool Open() const { return FOpen; }
    uint64_t Size() const { return FSize; }

    bool ReadAt(uint64_t offset, uint64_t size, std::vector<uint8_t>& out) const
    {
        // Written as a subtraction because offset + size from a damaged header could wrap around
        // and pass.
        if (offset > FSize || size > FSize - offset)
            return false;
        out.resize(size_t(size));
        size_t done = 0;
        while (done < out.size()) {
            // pread leaves the file position alone and may return less than was asked for, hence
            // the loop. A result of 0 means the file became shorter after its size was taken, and
            // counts as failure.
            const ssize_t n = pread(FFd, out.data() + done, out.size() - done, off_t(offset + done));
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return false;
            done += size_t(n);
        }
        return true;
    }

private:
    int FFd;
    bool FOpen = false;
    uint64_t FSize = 0;
};

}  // namespace

std::vector<uint8_t> ReadElfSection(const std::string& fileName, const std::string& sectionName)
{
    const TElfFile in(fileName);
    if (!in.Open())
        return {};
    const uint64_t fileSize = in.Size();

    std::vector<uint8_t> header;
    // 52 bytes is the length of a 32-bit ELF header and 64 that of a 64-bit one. A shorter file is
    // refused here or, for the 64-bit class, below.
    if (!in.ReadAt(0, std::min<uint64_t>(64, fileSize), header) || header.size() < 52)
        return {};
    if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
        return {};
    const bool is64 = header[4] == 2;
    if (!is64 && header[4] != 1)
        return {};
    if (header[5] != 1 && header[5] != 2)
        return {};
    if (is64 && header.size() < 64)
        return {};
    TElfReader r {header[5] == 2};

    const uint64_t shoff = is64 ? r.Get(&header[0x28], 8) : r.Get(&header[0x20], 4);
    const uint64_t shentsize = r.Get(&header[is64 ? 0x3A : 0x2E], 2);
    uint64_t shnum = r.Get(&header[is64 ? 0x3C : 0x30], 2);
    uint64_t shstrndx = r.Get(&header[is64 ? 0x3E : 0x32], 2);
    const uint64_t minEntry = is64 ? 64 : 40;
    // Entries may be larger than the known layout, so shentsize is the step between them, but a
    // smaller one would make parseSection read into the next entry.
    if (shoff == 0 || shentsize < minEntry)
        return {};

    struct TSection {
        uint64_t Name, Type, Link, Offset, Size;
    };
    auto parseSection = [&](const uint8_t* e) {
        TSection s {};
        s.Name = r.Get(&e[0], 4);
        s.Type = r.Get(&e[4], 4);
        if (is64) {
            s.Offset = r.Get(&e[0x18], 8);
            s.Size = r.Get(&e[0x20], 8);
            s.Link = r.Get(&e[0x28], 4);
        } else {
            s.Offset = r.Get(&e[0x10], 4);
            s.Size = r.Get(&e[0x14], 4);
            s.Link = r.Get(&e[0x18], 4);
        }
        return s;
    };

    // Files with very many sections keep the real count and string-table
    // index in the first section header.
    std::vector<uint8_t> firstEntry;
    if (!in.ReadAt(shoff, minEntry, firstEntry))
        return {};
    const TSection first = parseSection(firstEntry.data());
    if (shnum == 0)
        shnum = first.Size;
    if (shstrndx == 0xFFFF)
        shstrndx = first.Link;
    // Dividing instead of multiplying keeps a huge count from overflowing. Past this test shnum *
    // shentsize fits in the file, and shentsize is known not to be 0.
    if (shoff > fileSize || shnum > (fileSize - shoff) / shentsize)
        return {};
    // This also refuses a table with no sections, since no index is below 0.
    if (shstrndx >= shnum)
        return {};
    // The whole table at once: the bounds above keep it inside the file.
    std::vector<uint8_t> table;
    if (!in.ReadAt(shoff, shnum * shentsize, table))
        return {};
    auto section = [&](uint64_t index) { return parseSection(&table[size_t(index * shentsize)]); };

    const TSection strtabHeader = section(shstrndx);
    std::vector<uint8_t> names;
    if (!in.ReadAt(strtabHeader.Offset, strtabHeader.Size, names))
        return {};

    constexpr uint64_t kNoBits = 8;
    // Entry 0 is the reserved one that may carry the extended counts, so the search starts at 1.
    for (uint64_t i = 1; i < shnum; ++i) {
        const TSection s = section(i);
        if (s.Name >= names.size())
            continue;
        size_t endName = s.Name;
        while (endName < names.size() && names[endName] != 0)
            ++endName;
        if (endName == names.size())
            continue;  // unterminated name
        // The length is passed explicitly, so the whole name must match and a mere prefix does
        // not.
        if (sectionName.compare(0, std::string::npos, reinterpret_cast<const char*>(&names[s.Name]),
                                endName - s.Name) != 0)
            continue;
        std::vector<uint8_t> bytes;
        // A section of this type occupies no bytes in the file. The first section with the right
        // name decides: if it cannot be read, no later one is tried.
        if (s.Type == kNoBits || !in.ReadAt(s.Offset, s.Size, bytes))
            return {};
        return bytes;
    }
    return {};
}

// On Linux this link leads to the running executable, whatever the current folder or the name it
// was started with.
void TVersionInfoResource::Load() { LoadFromFile("/proc/self/exe"); }

void TVersionInfoResource::LoadFromFile(const std::string& fileName)
{
    // A missing file or section gives an empty vector, which ParseVersionRecord refuses, so a
    // failed read ends as no version information.
    const std::vector<uint8_t> bytes = ReadElfSection(fileName, kVersionSectionName);
    LoadFromBytes(bytes.data(), bytes.size());
}

void TVersionInfoResource::LoadFromBytes(const uint8_t* data, size_t size)
{
    // Cleared first, so a failed load does not leave the previous file's values behind.
    FRecord = {};
    FValid = ParseVersionRecord(data, size, FRecord);
}

std::string TVersionInfoResource::FileVersionText() const
{
    if (!FValid)
        return {};
    const TFixedFileInfo& f = FRecord.Fixed;
    char text[32];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", f.FileVersionMS >> 16, f.FileVersionMS & 0xFFFF,
                  f.FileVersionLS >> 16, f.FileVersionLS & 0xFFFF);
    return text;
}

std::string TVersionInfoResource::TableName() const
{
    unsigned language = 0x0409, codePage = 0x04E4;
    if (FValid && !FRecord.Translations.empty()) {
        // Only the first pair counts, and each half falls back on its own: (0x0809, 0) gives
        // "080904E4".
        const auto& [l, c] = FRecord.Translations.front();
        if (l != 0)
            language = l;
        if (c != 0)
            codePage = c;
    }
    char text[16];
    std::snprintf(text, sizeof text, "%.4X%.4X", language, codePage);
    return text;
}

std::string TVersionInfoResource::GetValue(const std::string& key) const
{
    if (!FValid)
        return {};
    // Table and key are compared exactly, case included, and TableName produces upper-case digits.
    // No other table is tried when this one is absent.
    auto table = FRecord.Tables.find(TableName());
    if (table == FRecord.Tables.end())
        return {};
    auto value = table->second.find(key);
    return value == table->second.end() ? std::string() : value->second;
}
