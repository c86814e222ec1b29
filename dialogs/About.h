// The About box's base form.
#pragma once

#include "controls.h"
#include "forms.h"
#include "image_control.h"

class TAboutBox : public TForm {
public:
    explicit TAboutBox(TBuild build = Now);
    // The owner calls it before it sets the controls' texts.
    void CreateComponents() override;
    bool ComponentsCreated() const { return OKButton != nullptr; }

    TPanel* Panel1 = nullptr;
    TImage* ProgramIcon = nullptr;
    TLabel* ProductName = nullptr;
    TLabel* Version = nullptr;
    TLabel* Copyright = nullptr;
    TLabel* Comments = nullptr;
    TButton* OKButton = nullptr;
};
