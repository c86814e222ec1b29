// What the Properties dialog shows, as plain functions of a file name and a
// picture: the dialog and vantrel-info both read these, so they cannot drift
// apart. No widgets here.
#pragma once

#include "graphics.h"
#include "image_rd.h"

#include <QLocale>

#include <cstdint>
#include <string>
#include <vector>

// ---- The picture's source format ----

struct TSourceFormat {
    TPixelFormat Format = pf8bit;
    int Scale = 1;  // the JPEG decoding divisor; 1 for every other kind
};

// The pixel format and scale factor of a graphic (nullptr for none).
TSourceFormat SourceFormatOf(TGraphic* graphic);
// Bits per pixel of the source: 15, 16, 24 or 32, and 8 for every other format.
int SourceBits(TPixelFormat format);
// (height * scale) * (width * scale) * bits / 8 in 64 bits, the fraction dropped.
int64_t UncompressedBytes(int64_t height, int64_t width, int scale, int bits);

// ---- Texts ----

// Uncompressed bytes against file bytes, "%.2n:1" in the user's locale
// unless another is given; "N/A" for an empty file, which has no ratio.
std::string CompressionText(int64_t imageBytes, int64_t fileBytes, const QLocale& locale = QLocale::system());

std::string ColourMapTypeText(uint8_t colourMapType);
// The type number immediately followed by its name.
std::string ImageTypeText(uint8_t imageType);
// Two upper-case hexadecimal digits (more when needed) and " (hex)".
std::string HexText(uint32_t value);
std::string PixelAttributesText(uint8_t imageDescriptor);
std::string OriginText(uint8_t imageDescriptor);
std::string InterlaceText(uint8_t imageDescriptor);

// ---- The whole dialog ----

// Every value label of the dialog, in the order the dialog shows them.
enum class TPropField : uint8_t {
    Filename,
    Folder,
    FileSize,
    ImgWidth,
    ImgHeight,
    InputBits,
    ImageBytes,
    Compression,
    DisplayBits,
    Transparent,
    TransparentIndex,
    TGAWidth,
    TGAHeight,
    IDLength,
    CoMapType,
    ImageType,
    Index,
    Length,
    XOrigin,
    YOrigin,
    PixelSize,
    Bits,
    PixelAttributes,
    Origin,
    Interlace,
};
constexpr int PropFieldCount = static_cast<int>(TPropField::Interlace) + 1;

enum class TPropGroup : uint8_t { FileProperties, ImageProperties, GIF, TGA };

// The caption label beside a value label, exactly as the dialog shows it.
const char* PropFieldCaption(TPropField field);
TPropGroup PropFieldGroup(TPropField field);
// Drawn further in, under the row they belong to.
bool PropFieldIndented(TPropField field);
// The group box caption, exactly as the dialog shows it.
const char* PropGroupCaption(TPropGroup group);

// The dialog's tab captions, in sheet order.
extern const char* const kFilePropsTab;
extern const char* const kJPEGTab;
extern const char* const kTGATab;
extern const char* const kGIFTab;
extern const char* const kNoFileCaption;

struct TPropertyRow {
    TPropField Field;
    std::string Value;
};

struct TPropertiesReport {
    bool Found = false;  // the file exists; otherwise nothing else is filled
    std::string Caption = kNoFileCaption;
    bool GIFTab = false;
    bool TGATab = false;
    std::vector<TPropertyRow> Rows;  // in the order the dialog shows them

    // The value of a field, or nullptr when this showing does not fill it.
    const std::string* Value(TPropField field) const;
    // The captions of the tabs that show, in sheet order.
    std::vector<std::string> VisibleTabs() const;
};

// Works out everything the dialog shows for a file name and a picture (which
// may be nullptr or hold no graphic).
TPropertiesReport DescribeProperties(const std::string& imageFileName, const TPicture* picture);

// "Caption: value": the caption label without its trailing blanks and colon.
std::string PropertyLine(const TPropertyRow& row);
// The report as text lines: the dialog's caption, then each group's caption
// followed by its rows, indented.
std::vector<std::string> PropertiesLines(const TPropertiesReport& report);
std::vector<std::string> PropertiesLines(const std::string& imageFileName, const TPicture* picture);
