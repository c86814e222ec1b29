/*
 * Builds the base About box in two steps: the constructor sets up the window, and CreateComponents
 * fills it with a panel, a picture, placeholder labels and an OK button. A derived form can put
 * off the second step, extend it and replace the texts.
 */
#include "About.h"

#include "icons.h"

TAboutBox::TAboutBox(TBuild build)
{
    SetDialogFont(this);
    SetCaption("About");
    SetBorderStyle(bsDialog);
    SetClientSize(298, 213);
    SetPosition(poScreenCenter);
    // A virtual call made here reaches only this class's version, so a derived form passes another
    // value and calls its own override itself.
    if (build == Now)
        CreateComponents();
}

void TAboutBox::CreateComponents()
{
    // The test looks at OKButton, which is created last; without it a second call would add a
    // duplicate set.
    if (ComponentsCreated())
        return;
    Panel1 = new TPanel(Client());
    Panel1->setObjectName("Panel1");
    SetBounds(Panel1, 8, 8, 281, 161);
    Panel1->SetBevels(bvRaised, bvLowered);

    ProgramIcon = new TImage(Panel1);
    ProgramIcon->setObjectName("ProgramIcon");
    ProgramIcon->setAccessibleName("Program icon");
    SetBounds(ProgramIcon, 8, 8, 65, 57);
    ProgramIcon->SetStretch(true);
    ProgramIcon->Picture().SetGraphic(AboutBaseBitmap());

    ProductName = new TLabel(Panel1, "Product Name");
    ProductName->setObjectName("ProductName");
    ProductName->SetPosition(88, 16);
    Version = new TLabel(Panel1, "Version");
    Version->setObjectName("Version");
    Version->SetPosition(88, 40);
    Copyright = new TLabel(Panel1, "Copyright");
    Copyright->setObjectName("Copyright");
    Copyright->SetPosition(8, 80);
    Comments = new TLabel(Panel1, "Comments");
    Comments->setObjectName("Comments");
    Comments->SetPosition(8, 104);
    // A wrapping label keeps its width: the panel's inside less the margins.
    Comments->resize(265, Comments->height());
    Comments->SetWordWrap(true);

    OKButton = new TButton(Client(), *this, "OK");
    OKButton->setObjectName("OKButton");
    SetBounds(OKButton, 111, 180, 75, 25);
    OKButton->SetDefault(true);
    OKButton->ModalResult = mrOk;
    OKButton->setFocus();
}
