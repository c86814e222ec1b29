#include "AboutFrm.h"

#include "icons.h"

TAboutBox1* AboutBox1 = nullptr;

TAboutBox1::TAboutBox1(TBuild build) : TAboutBox(OnFirstShowing)
{
    SetCaption("About Image Viewer");
    setWindowIcon(ProgramIconSet());
    if (build == Now)
        CreateComponents();
}

void TAboutBox1::CreateComponents()
{
    if (ComponentsCreated())
        return;
    TAboutBox::CreateComponents();
    SetBounds(ProgramIcon, 24, 16, 32, 32);
    ProgramIcon->SetStretch(false);
    ProgramIcon->AutoSize = true;
    ProgramIcon->Picture().SetGraphic(ProgramIconBitmap(32));
    // The control takes the size of its picture.
    ProgramIcon->resize(ProgramIcon->Picture().Width(), ProgramIcon->Picture().Height());

    ProductName->SetCaption("Vantrel Image Viewer");
    Copyright->SetCaption("Copyright (C) Vantrel Software");
    // One line, however long: the panel clips what does not fit.
    Comments->SetWordWrap(false);
}
