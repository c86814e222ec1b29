// The properties dialog: describes the current file, the picture and the
// Targa header or GIF transparency.
#pragma once

#include "controls.h"
#include "forms.h"

#include <string>

// Holds the widgets of a tabbed dialog together with the file name and picture it is to describe.
// The widget pointers start as null, so code outside has to ask ComponentsCreated() before it
// reaches through one. The labels follow the groups that props_rules.cpp uses: file, general
// image, TGA header and GIF.
class TfrmProperties : public TForm {
public:
    explicit TfrmProperties(TBuild build = Now);
    void CreateComponents() override;
    // Tests btnOK alone as the sign for the whole set of widgets, so btnOK must not be set while
    // others are still missing.
    bool ComponentsCreated() const { return btnOK != nullptr; }

    // Set by the main window before each showing.
    std::string ImageFileName;
    TPicture* ImagePicture = nullptr;

    void FormShow();
    void btnOKClick();
    void FormKeyPress(TObject* sender, char& key);

    TButton* btnOK = nullptr;
    TPageControl* PageControl1 = nullptr;
    TTabSheet* FilePropsSheet = nullptr;
    // VisibleTabs() in props_rules.cpp does not list this sheet's caption for any picture.
    TTabSheet* JPEGPropertySheet = nullptr;
    TTabSheet* TGAPropertiesSheet = nullptr;
    TTabSheet* GIFPropertiesSheet = nullptr;
    // File properties
    TGroupBox* grpFileProperties = nullptr;
    TLabel* lblFilename = nullptr;
    TLabel* lblFolder = nullptr;
    TLabel* lblFileSize = nullptr;
    TGroupBox* grpImageProperties = nullptr;
    TLabel* lblImgWidth = nullptr;
    TLabel* lblImgHeight = nullptr;
    TLabel* lblInputBits = nullptr;
    TLabel* lblImageBytes = nullptr;
    TLabel* lblCompression = nullptr;
    TLabel* lblDisplayBits = nullptr;
    // TGA properties
    TGroupBox* grpTGAInfo = nullptr;
    TLabel* lblWidth = nullptr;
    TLabel* lblHeight = nullptr;
    TLabel* lblIDLength = nullptr;
    TLabel* lblCoMapType = nullptr;
    TLabel* lblImageType = nullptr;
    TLabel* lblIndex = nullptr;
    TLabel* lblLength = nullptr;
    TLabel* lblXOrigin = nullptr;
    TLabel* lblYOrigin = nullptr;
    TLabel* lblPixelSize = nullptr;
    // In the report, this field and the next three are different readings of one byte, the
    // header's image descriptor.
    TLabel* lblBits = nullptr;
    TLabel* lblPixelAttributes = nullptr;
    TLabel* lblOrigin = nullptr;
    TLabel* lblInterlace = nullptr;
    // GIF Properties
    TGroupBox* GroupBox1 = nullptr;
    TLabel* lblTransparent = nullptr;
    TLabel* lblTransparentIndex = nullptr;
};

extern TfrmProperties* frmProperties;
