// The About box's base form.
#pragma once

#include "controls.h"
#include "forms.h"

class TAboutBox : public TForm {
public:
    TAboutBox();

    TPanel* Panel1 = nullptr;
    TImage* ProgramIcon = nullptr;
    TLabel* ProductName = nullptr;
    TLabel* Version = nullptr;
    TLabel* Copyright = nullptr;
    TLabel* Comments = nullptr;
    TButton* OKButton = nullptr;
};
