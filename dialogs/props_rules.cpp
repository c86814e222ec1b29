/*
 * Turns a file name and a loaded picture into the captions, values and tab flags of a properties
 * report. DescribeProperties takes the file's size from a directory search and the rest from the
 * picture in memory, passing raw numbers through the small text functions and appending one row
 * per field. A table indexed by field supplies each row's caption, group and indent, so the report
 * itself carries only fields and values. PropertiesLines then renders a finished report as text,
 * starting a heading wherever the group changes.
 */
#include "props_rules.h"

#include "GIFimage.h"
#include "sysutils.h"

#include <QLocale>

const char* const kFilePropsTab = "File properties";
const char* const kJPEGTab = "JPEG Properties";
const char* const kTGATab = "TGA properties";
const char* const kGIFTab = "GIF Properties";
const char* const kNoFileCaption = "(no file currently selected)";

// ---- The picture's source format ----

TSourceFormat SourceFormatOf(TGraphic* graphic)
{
    // The kinds are unrelated classes; the first match wins.
    if (auto* bitmap = dynamic_cast<TBitmap*>(graphic))
        return {bitmap->PixelFormat(), 1};
    if (auto* targa = dynamic_cast<TKXRImage*>(graphic))
        return {targa->SourcePixelFormat(), 1};
    if (auto* jpeg = dynamic_cast<TKXRJPEGImage*>(graphic)) {
        // The JPEG's own setting, not the decoded bitmap's format: a greyscale
        // file still decodes to the configured output.
        const TPixelFormat format = jpeg->PixelFormat() == jf8Bit ? pf8bit : pf24bit;
        // The scale setting is used as an index, so the divisors must stand in the order of its
        // enumerators. A setting past jsEighth counts as 1 instead of reading beyond the table.
        static constexpr int kDivisors[] = {1, 2, 4, 8};
        const int scale = jpeg->Scale() <= jsEighth ? kDivisors[jpeg->Scale()] : 1;
        return {format, scale};
    }
    // Reached for a GIF, any other kind and nullptr, since dynamic_cast of a null pointer yields
    // null.
    return {pf8bit, 1};
}

int SourceBits(TPixelFormat format)
{
    switch (format) {
    case pf15bit: return 15;
    case pf16bit: return 16;
    case pf24bit: return 24;
    case pf32bit: return 32;
    default: return 8;
    }
}

int64_t UncompressedBytes(int64_t height, int64_t width, int scale, int bits)
{
    // Multiplies before dividing so that only the final fraction is lost: 3 x 3 pixels at 15 bits
    // are 135 bits, giving 16 bytes. Rows are not padded.
    return (height * scale) * (width * scale) * bits / 8;
}

// ---- Texts ----

std::string CompressionText(int64_t imageBytes, int64_t fileBytes, const QLocale& locale)
{
    if (fileBytes <= 0)
        return "N/A";
    // A 640 x 480 picture at 24 bits has 921600 bytes; from a file of 46080 bytes that gives
    // 20.00:1. A file larger than its pixels gives a ratio below 1.
    const double ratio = static_cast<double>(imageBytes) / static_cast<double>(fileBytes);
    return locale.toString(ratio, 'f', 2).toStdString() + ":1";
}

std::string ColourMapTypeText(uint8_t colourMapType)
{
    return colourMapType == 0 ? "0  (none)" : IntToStr(colourMapType);
}

std::string ImageTypeText(uint8_t imageType)
{
    // The names bring their own leading blanks because they are glued to the number: 2 gives "2
    // (Raw RGB)", and an unlisted 32 gives "32 (unknown)".
    const char* name = " (unknown)";
    switch (imageType) {
    case 1: name = "  (Map RGB)"; break;
    case 2: name = "  (Raw RGB)"; break;
    case 3: name = "  (Raw Mono)"; break;
    case 9: name = "  (Map Encode)"; break;
    case 10: name = "  (Raw Encode)"; break;
    case 11: name = "  (Mono Encode)"; break;
    default: break;
    }
    return IntToStr(imageType) + name;
}

std::string HexText(uint32_t value) { return IntToHex(value, 2) + " (hex)"; }

std::string PixelAttributesText(uint8_t imageDescriptor) { return HexText(imageDescriptor & 0x0F); }

// Bit 5 set means the first stored row is the top row.
std::string OriginText(uint8_t imageDescriptor) { return (imageDescriptor & 0x20) ? "upper left" : "lower left"; }

std::string InterlaceText(uint8_t imageDescriptor)
{
    static const char* const kNames[] = {"none", "two way", "four way", "(unknown)"};
    // The top two bits select the name, and the mask keeps the index within the four entries: 0x40
    // gives 1, "two way", and 0xC0 gives 3, "(unknown)".
    return kNames[(imageDescriptor >> 6) & 3];
}

// ---- The whole dialog ----

namespace {

// Rows of this type are matched to TPropField by position alone, so a new or moved enumerator
// needs the same change in the table. Too many rows fail to compile, but a missing one leaves a
// null Caption at the end.
struct TFieldInfo {
    const char* Caption;
    TPropGroup Group;
    bool Indented;
};

// Indexed by TPropField.
const TFieldInfo kFields[PropFieldCount] = {
    {"Filename:  ", TPropGroup::FileProperties, false},
    {"Folder:  ", TPropGroup::FileProperties, false},
    {"File bytes:", TPropGroup::FileProperties, false},
    {"Width:", TPropGroup::ImageProperties, false},
    {"Height:", TPropGroup::ImageProperties, false},
    {"Source bits:", TPropGroup::ImageProperties, false},
    {"Image bytes:", TPropGroup::ImageProperties, false},
    {"Compression:", TPropGroup::ImageProperties, false},
    {"Display bits:", TPropGroup::ImageProperties, false},
    {"Transparent: ", TPropGroup::GIF, false},
    {"Transparent index: ", TPropGroup::GIF, false},
    {"Width:  ", TPropGroup::TGA, false},
    {"Height:  ", TPropGroup::TGA, false},
    {"ID length:", TPropGroup::TGA, false},
    {"Colour map type:", TPropGroup::TGA, false},
    {"Image type:", TPropGroup::TGA, false},
    {"Index:", TPropGroup::TGA, false},
    {"Length:", TPropGroup::TGA, false},
    {"X origin:", TPropGroup::TGA, false},
    {"Y origin:", TPropGroup::TGA, false},
    {"Pixel size:", TPropGroup::TGA, false},
    {"Attributes:", TPropGroup::TGA, false},
    {"pixel attributes:", TPropGroup::TGA, true},
    {"origin:", TPropGroup::TGA, true},
    {"interlace:", TPropGroup::TGA, true},
};

// There is no range check: the field must be a real enumerator. The table's size is derived from
// Interlace, which therefore has to stay the last one.
const TFieldInfo& info(TPropField field) { return kFields[static_cast<int>(field)]; }

}  // namespace

const char* PropFieldCaption(TPropField field) { return info(field).Caption; }
TPropGroup PropFieldGroup(TPropField field) { return info(field).Group; }
bool PropFieldIndented(TPropField field) { return info(field).Indented; }

const char* PropGroupCaption(TPropGroup group)
{
    switch (group) {
    case TPropGroup::FileProperties: return " File Properties ";
    case TPropGroup::ImageProperties: return " General Image and Display Properties ";
    case TPropGroup::GIF: return " Image details in GIF file header ";
    // TGA has no case of its own, so a group added later would get this caption until it is given
    // one.
    default: return " Image details in TGA file header ";
    }
}

// Returns a pointer into Rows, which is valid only while the report lives and its rows are not
// changed.
const std::string* TPropertiesReport::Value(TPropField field) const
{
    for (const auto& row : Rows)
        if (row.Field == field)
            return &row.Value;
    return nullptr;
}

std::vector<std::string> TPropertiesReport::VisibleTabs() const
{
    // The File properties tab never hides; the JPEG tab always does.
    std::vector<std::string> tabs {kFilePropsTab};
    if (TGATab)
        tabs.emplace_back(kTGATab);
    if (GIFTab)
        tabs.emplace_back(kGIFTab);
    return tabs;
}

// The file and the picture are not checked against each other, so the caller must pass a picture
// that belongs to the file. Without a picture the general rows are still added, with width, height
// and image bytes of 0.
TPropertiesReport DescribeProperties(const std::string& imageFileName, const TPicture* picture)
{
    TPropertiesReport report;
    TSearchRec found;
    if (!FindFirst(imageFileName, faAnyFile, found))
        return report;
    report.Found = true;
    // Rows keep the order of these calls, which must follow the dialog's order and keep each group
    // together, because PropertiesLines relies on both.
    auto add = [&report](TPropField field, std::string value) { report.Rows.push_back({field, std::move(value)}); };

    const std::string name = ExtractFileName(imageFileName);
    add(TPropField::Filename, name);
    add(TPropField::Folder, ExtractFilePath(ExpandFileName(imageFileName)));
    report.Caption = "Properties for " + name;
    const int64_t fileBytes = found.Size;
    FindClose(found);
    add(TPropField::FileSize, IntToStr(fileBytes) + " bytes");

    TGraphic* graphic = picture ? picture->Graphic() : nullptr;
    const TSourceFormat source = SourceFormatOf(graphic);
    const int64_t width = picture ? picture->Width() : 0;
    const int64_t height = picture ? picture->Height() : 0;
    // Undoes the JPEG decoding divisor: a picture decoded to 100 pixels at one eighth shows 800.
    // If the division was not exact, the product differs from the file's own width.
    add(TPropField::ImgWidth, IntToStr(width * source.Scale));
    add(TPropField::ImgHeight, IntToStr(height * source.Scale));
    const int bits = SourceBits(source.Format);
    add(TPropField::InputBits, IntToStr(bits));
    const int64_t imageBytes = UncompressedBytes(height, width, source.Scale, bits);
    add(TPropField::ImageBytes, IntToStr(imageBytes));
    // With no picture the image bytes are 0, so a non-empty file shows a ratio of zero, not "N/A".
    add(TPropField::Compression, CompressionText(imageBytes, fileBytes));
    add(TPropField::DisplayBits, IntToStr(DisplayBitsPerPixel));

    if (auto* gif = dynamic_cast<TGIF*>(graphic)) {
        add(TPropField::Transparent, gif->TransparentFound ? "Yes" : "No");
        // TGIF keeps the index of an earlier load when the current file names none, so the index
        // counts only while TransparentFound is set.
        add(TPropField::TransparentIndex, gif->TransparentFound ? IntToStr(gif->TransparentIndex) : "N/A");
        report.GIFTab = true;
    }
    auto* targa = dynamic_cast<TKXRImage*>(graphic);
    // A Targa graphic without a valid header gets neither these rows nor the tab.
    if (targa && targa->HeaderValid()) {
        TTargaHeader header {};
        targa->GetHeader(header);
        add(TPropField::TGAWidth, IntToStr(header.Width));
        add(TPropField::TGAHeight, IntToStr(header.Height));
        add(TPropField::IDLength, IntToStr(header.IDLength));
        add(TPropField::CoMapType, ColourMapTypeText(header.ColourMapType));
        add(TPropField::ImageType, ImageTypeText(header.ImageType));
        add(TPropField::Index, IntToStr(header.ColourMapIndex));
        add(TPropField::Length, IntToStr(header.ColourMapLength));
        add(TPropField::XOrigin, IntToStr(header.XOrigin));
        add(TPropField::YOrigin, IntToStr(header.YOrigin));
        add(TPropField::PixelSize, IntToStr(header.PixelSize));
        // One descriptor byte feeds four rows. For 0x28 they read "28 (hex)", "08 (hex)" from the
        // low four bits, "upper left" because bit 5 is set, and "none" because the top two bits
        // are clear.
        add(TPropField::Bits, HexText(header.ImageDescriptor));
        add(TPropField::PixelAttributes, PixelAttributesText(header.ImageDescriptor));
        add(TPropField::Origin, OriginText(header.ImageDescriptor));
        add(TPropField::Interlace, InterlaceText(header.ImageDescriptor));
        report.TGATab = true;
    }
    return report;
}

namespace {

std::string trimCaption(std::string text)
{
    // Blanks and colons go in any mix, so "Filename:  " becomes "Filename". The emptiness tests
    // matter because back() and front() need at least one character.
    while (!text.empty() && (text.back() == ' ' || text.back() == ':'))
        text.pop_back();
    while (!text.empty() && text.front() == ' ')
        text.erase(text.begin());
    return text;
}

}  // namespace

std::string PropertyLine(const TPropertyRow& row)
{
    return trimCaption(PropFieldCaption(row.Field)) + ": " + row.Value;
}

std::vector<std::string> PropertiesLines(const TPropertiesReport& report)
{
    std::vector<std::string> lines {report.Caption};
    // Needed because the value-initialised group equals FileProperties; without this flag the
    // first file row would get no heading.
    bool first = true;
    TPropGroup group {};
    for (const auto& row : report.Rows) {
        const TPropGroup rowGroup = PropFieldGroup(row.Field);
        // Compares with the previous row only, so a group whose rows were split up would have its
        // heading printed twice.
        if (first || rowGroup != group)
            lines.push_back(trimCaption(PropGroupCaption(rowGroup)));
        first = false;
        group = rowGroup;
        lines.push_back(std::string(PropFieldIndented(row.Field) ? "    " : "  ") + PropertyLine(row));
    }
    return lines;
}

std::vector<std::string> PropertiesLines(const std::string& imageFileName, const TPicture* picture)
{
    return PropertiesLines(DescribeProperties(imageFileName, picture));
}
