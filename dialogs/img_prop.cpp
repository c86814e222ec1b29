/*
 * Shows the properties of the current picture in a tabbed dialog that is built once and refilled
 * at every showing. CreateComponents walks the table kRows to place a caption and a value label
 * for each field and stores the value label in the form's member. FormShow hides the optional
 * tabs, asks DescribeProperties for a report and writes its values through the same table. The
 * controls must therefore exist before the form is shown.
 */
#include "img_prop.h"

#include "icons.h"
#include "props_rules.h"

#include <QFontMetrics>

TfrmProperties* frmProperties = nullptr;

namespace {

using LabelMember = TLabel* TfrmProperties::*;

// Ties a field to the form member that holds its value label, the label's object name and its
// height inside the group box. The member pointer lets one loop create the labels and another fill
// them.
struct TValueRow {
    TPropField Field;
    LabelMember Label;
    const char* Name;
    int Y;
};

// Where each group box puts its caption and value labels.
struct TGroupColumns {
    int CaptionX;
    int ValueX;
};

// The indent counts only in the default case, which serves the TGA group; the other groups ignore
// it.
TGroupColumns columnsOf(TPropGroup group, bool indented)
{
    switch (group) {
    case TPropGroup::FileProperties: return {16, 72};
    case TPropGroup::ImageProperties: return {16, 96};
    case TPropGroup::GIF: return {16, 128};
    default: return indented ? TGroupColumns {32, 136} : TGroupColumns {16, 112};
    }
}

// Y is measured from the top of the row's own group box, so 24 recurs as the first row of several
// boxes. A field without a row here gets no label, and filling it does nothing.
const TValueRow kRows[] = {
    {TPropField::Filename, &TfrmProperties::lblFilename, "lblFilename", 24},
    {TPropField::Folder, &TfrmProperties::lblFolder, "lblFolder", 40},
    {TPropField::FileSize, &TfrmProperties::lblFileSize, "lblFileSize", 56},
    {TPropField::ImgWidth, &TfrmProperties::lblImgWidth, "lblImgWidth", 24},
    {TPropField::ImgHeight, &TfrmProperties::lblImgHeight, "lblImgHeight", 40},
    {TPropField::InputBits, &TfrmProperties::lblInputBits, "lblInputBits", 56},
    {TPropField::ImageBytes, &TfrmProperties::lblImageBytes, "lblImageBytes", 72},
    {TPropField::Compression, &TfrmProperties::lblCompression, "lblCompression", 88},
    {TPropField::DisplayBits, &TfrmProperties::lblDisplayBits, "lblDisplayBits", 120},
    {TPropField::Transparent, &TfrmProperties::lblTransparent, "lblTransparent", 40},
    {TPropField::TransparentIndex, &TfrmProperties::lblTransparentIndex, "lblTransparentIndex", 72},
    {TPropField::TGAWidth, &TfrmProperties::lblWidth, "lblWidth", 24},
    {TPropField::TGAHeight, &TfrmProperties::lblHeight, "lblHeight", 40},
    {TPropField::IDLength, &TfrmProperties::lblIDLength, "lblIDLength", 64},
    {TPropField::CoMapType, &TfrmProperties::lblCoMapType, "lblCoMapType", 80},
    {TPropField::ImageType, &TfrmProperties::lblImageType, "lblImageType", 96},
    {TPropField::Index, &TfrmProperties::lblIndex, "lblIndex", 112},
    {TPropField::Length, &TfrmProperties::lblLength, "lblLength", 128},
    {TPropField::XOrigin, &TfrmProperties::lblXOrigin, "lblXOrigin", 144},
    {TPropField::YOrigin, &TfrmProperties::lblYOrigin, "lblYOrigin", 160},
    {TPropField::PixelSize, &TfrmProperties::lblPixelSize, "lblPixelSize", 176},
    {TPropField::Bits, &TfrmProperties::lblBits, "lblBits", 200},
    {TPropField::PixelAttributes, &TfrmProperties::lblPixelAttributes, "lblPixelAttributes", 216},
    {TPropField::Origin, &TfrmProperties::lblOrigin, "lblOrigin", 232},
    {TPropField::Interlace, &TfrmProperties::lblInterlace, "lblInterlace", 248},
};

TGroupBox* groupBox(QWidget* parent, const char* name, const std::string& caption, int left, int top, int width,
                    int height)
{
    auto* box = new TGroupBox(parent, caption);
    box->setObjectName(name);
    SetBounds(box, left, top, width, height);
    return box;
}

TLabel* label(QWidget* parent, const std::string& caption, int left, int top)
{
    auto* result = new TLabel(parent, caption);
    result->SetPosition(left, top);
    return result;
}

// The desktop's font can be wider than the one the columns were laid out
// for: a caption that would run into its value is set a little tighter.
void fitCaption(TLabel* caption, int room)
{
    const QString visible = caption->text().trimmed();
    // Measured without outer blanks, since those cannot visibly run into the value.
    const int excess = caption->fontMetrics().horizontalAdvance(visible) - room;
    // Text that fits keeps its font. The length test also keeps the division below from having
    // zero gaps.
    if (excess <= 0 || visible.size() < 2)
        return;
    // The excess is shared among the gaps between letters: 6 pixels too many over 7 letters gives
    // 6 gaps and a spacing of -1 pixel.
    QFont font = caption->font();
    font.setLetterSpacing(QFont::AbsoluteSpacing,
                          -static_cast<double>(excess) / static_cast<double>(visible.size() - 1));
    caption->setFont(font);
    caption->SetAutoSize(true);
}

// The JPEG sheet's labels: kept for the shape of the form, filled by nothing.
void jpegRows(TGroupBox* box, const std::vector<std::pair<const char*, const char*>>& rows)
{
    // Rows stand 16 pixels apart, so seven of them run from 24 to 120. Each value label shows its
    // own object name as text, and no pointer to it is kept.
    int y = 24;
    for (const auto& [caption, name] : rows) {
        TLabel* captionLabel = label(box, caption, 16, y);
        TLabel* value = label(box, name, 144, y);
        value->setObjectName(name);
        captionLabel->SetFocusControl(value);
        y += 16;
    }
}

}  // namespace

TfrmProperties::TfrmProperties(TBuild build)
{
    SetDialogFont(this);
    SetCaption("Image properties");
    SetBorderStyle(bsDialog);
    SetClientSize(345, 385);
    setWindowIcon(ProgramIconSet());
    // Both steps use the controls, so with a deferred build CreateComponents has to run before the
    // first showing.
    OnShow = [this] {
        // The button has the focus whenever the dialog opens.
        btnOK->setFocus();
        FormShow();
    };
    OnKeyPress = [this](TObject* sender, char& key) { FormKeyPress(sender, key); };
    SetPosition(poScreenCenter);
    // During construction this runs the version of this class, even if a derived form overrides
    // it.
    if (build == Now)
        CreateComponents();
}

void TfrmProperties::CreateComponents()
{
    // A repeated call must stop here, or it would create every control again and leave the members
    // pointing at the second set.
    if (ComponentsCreated())
        return;
    // Created first, so first in the tab order.
    btnOK = new TButton(Client(), *this, "OK");
    btnOK->setObjectName("btnOK");
    SetBounds(btnOK, 120, 352, 81, 25);
    btnOK->SetDefault(true);
    btnOK->ModalResult = mrOk;
    btnOK->OnClick = [this] { btnOKClick(); };
    // The button holds the focus when the dialog opens, so it passes its keys to the same handler
    // as the form and Escape works from there too.
    btnOK->OnKeyPress = [this](TObject* sender, char& key) { FormKeyPress(sender, key); };

    PageControl1 = new TPageControl(Client());
    PageControl1->setObjectName("PageControl1");
    SetBounds(PageControl1, 8, 8, 329, 329);
    FilePropsSheet = PageControl1->AddSheet(kFilePropsTab);
    JPEGPropertySheet = PageControl1->AddSheet(kJPEGTab);
    TGAPropertiesSheet = PageControl1->AddSheet(kTGATab);
    GIFPropertiesSheet = PageControl1->AddSheet(kGIFTab);

    grpFileProperties = groupBox(FilePropsSheet->Page(), "grpFileProperties",
                                 PropGroupCaption(TPropGroup::FileProperties), 8, 8, 305, 97);
    grpImageProperties = groupBox(FilePropsSheet->Page(), "grpImageProperties",
                                  PropGroupCaption(TPropGroup::ImageProperties), 8, 128, 305, 161);
    grpTGAInfo = groupBox(TGAPropertiesSheet->Page(), "grpTGAInfo", PropGroupCaption(TPropGroup::TGA), 8, 8, 305, 281);
    GroupBox1 = groupBox(GIFPropertiesSheet->Page(), "GroupBox1", PropGroupCaption(TPropGroup::GIF), 8, 8, 305, 281);

    // This box and the next are local variables because nothing fills them later; FormShow hides
    // their sheet and does not bring it back.
    auto* jpegHeader =
        groupBox(JPEGPropertySheet->Page(), "grpJPEGHeader", " Image details in JPEG file header ", 8, 8, 305, 121);
    jpegRows(jpegHeader, {{"Width:", "lblJPEGWidth"},
                          {"Height:", "lblJPEGHeight"},
                          {"Colour space:", "lblJPEGColourSpace"},
                          {"Progressive:", "lblJPEGProgressive"},
                          {"Components:", "lblJPEGComponents"}});
    auto* jpegOutput = groupBox(JPEGPropertySheet->Page(), "grpJPEGOutput",
                                " Output Decompression Processing Parameters ", 8, 136, 305, 153);
    jpegRows(jpegOutput, {{"Scale:", "lblJPEGScale"},
                          {"Output width:", "lblJPEGOutputWidth"},
                          {"Output height:", "lblJPEGOutputHeight"},
                          {"Pixel format:", "lblJPEGPixelFormat"},
                          {"Grayscale:", "lblJPEGGrayscale"},
                          {"Smoothing:", "lblJPEGSmoothing"},
                          {"Performance:", "lblJPEGPerformance"}});

    for (const auto& row : kRows) {
        TGroupBox* box = nullptr;
        // The field's group decides the parent box, which also makes the row's Y relative to that
        // box. A new group needs a case here, or its labels would get a null parent.
        switch (PropFieldGroup(row.Field)) {
        case TPropGroup::FileProperties: box = grpFileProperties; break;
        case TPropGroup::ImageProperties: box = grpImageProperties; break;
        case TPropGroup::GIF: box = GroupBox1; break;
        case TPropGroup::TGA: box = grpTGAInfo; break;
        }
        const TGroupColumns columns = columnsOf(PropFieldGroup(row.Field), PropFieldIndented(row.Field));
        TLabel* caption = label(box, PropFieldCaption(row.Field), columns.CaptionX, row.Y);
        // Leaves 4 pixels clear before the value. In the file group that is 72 - 16 - 4 = 52
        // pixels for the caption; for an indented TGA field it is 136 - 32 - 4 = 100.
        fitCaption(caption, columns.ValueX - columns.CaptionX - 4);
        TLabel* value = label(box, row.Name, columns.ValueX, row.Y);
        value->setObjectName(row.Name);
        caption->SetFocusControl(value);
        // FormShow later writes through this member, so it must be set for each row of the table.
        this->*row.Label = value;
    }
    // A long name shows its start and its end; the hint holds it whole.
    lblFilename->SetElideWidth(305 - lblFilename->x() - 8);
    lblFilename->SetShowHint(true);
    lblFolder->SetShowHint(true);
    // A long folder breaks at a word inside the group box; what would run
    // into the next row stays hidden, and the hint holds the whole folder.
    lblFolder->SetAutoSize(false);
    // The width is 225: the box's 305 less the value column at 72 and a margin of 8. The 72
    // repeats the file group's ValueX in columnsOf and must change with it. The height of one text
    // line is what hides the wrapped rest.
    lblFolder->resize(305 - 72 - 8, lblFolder->fontMetrics().height());
    lblFolder->SetWordWrap(true);
    lblCompression->SetHint("Ratio of display bytes to original file size");
    lblCompression->SetShowHint(true);
    btnOK->setFocus();
}

void TfrmProperties::FormShow()
{
    // The form is reused, so tabs shown for an earlier picture are hidden first. If no report is
    // found, the dialog stays in this state, with an empty page and the no-file caption.
    JPEGPropertySheet->SetTabVisible(false);
    TGAPropertiesSheet->SetTabVisible(false);
    GIFPropertiesSheet->SetTabVisible(false);
    FilePropsSheet->SetPageVisible(false);
    SetCaption(kNoFileCaption);

    const TPropertiesReport report = DescribeProperties(ImageFileName, ImagePicture);
    if (!report.Found)
        return;
    // Looks the field up in kRows and stops at the first match. A value missing from the report
    // becomes empty text, so that nothing from the previous picture stays behind.
    auto fill = [&](TPropField field) {
        for (const auto& row : kRows)
            if (row.Field == field) {
                const std::string* value = report.Value(field);
                (this->*row.Label)->SetCaption(value ? *value : std::string());
                return;
            }
    };

    // The user may have left the dialog on another tab, which could now be hidden.
    PageControl1->SetActivePage(FilePropsSheet);
    fill(TPropField::Filename);
    // The hint copies the label's caption, so the label has to be filled first; the same holds for
    // the folder and for the window title below.
    lblFilename->SetHint(lblFilename->Caption());
    fill(TPropField::Folder);
    lblFolder->SetHint(lblFolder->Caption());
    SetCaption("Properties for " + lblFilename->Caption());
    FilePropsSheet->SetPageVisible(true);
    fill(TPropField::FileSize);
    fill(TPropField::ImgHeight);
    fill(TPropField::ImgWidth);
    fill(TPropField::InputBits);
    fill(TPropField::ImageBytes);
    fill(TPropField::Compression);
    fill(TPropField::DisplayBits);

    // These fields are named one by one, so a new field of this tab needs its own call here. The
    // tab appears only once its labels hold the new values.
    if (report.GIFTab) {
        fill(TPropField::Transparent);
        fill(TPropField::TransparentIndex);
        GIFPropertiesSheet->SetTabVisible(true);
    }
    if (report.TGATab) {
        // Takes every table row of the group, so a TGA field added to kRows is filled without a
        // change here.
        for (const auto& row : kRows)
            if (PropFieldGroup(row.Field) == TPropGroup::TGA)
                fill(row.Field);
        TGAPropertiesSheet->SetTabVisible(true);
    }
}

void TfrmProperties::btnOKClick() { hide(); }

void TfrmProperties::FormKeyPress(TObject*, char& key)
{
    // 27 is the Escape character; other keys pass through unchanged.
    if (key == 27)
        Close();
}
