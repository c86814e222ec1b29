// The About box's base form.
#pragma once

#include "controls.h"
#include "forms.h"

class TAboutBox : public TForm {
public:
    explicit TAboutBox(TBuild build = Now);
    // Builds the controls unless they exist; the owner calls it before it
    // sets their texts.
    virtual void CreateComponents();
    bool ComponentsCreated() const { return OKButton != nullptr; }

    TPanel* Panel1 = nullptr;
    TImage* ProgramIcon = nullptr;
    TLabel* ProductName = nullptr;
    TLabel* Version = nullptr;
    TLabel* Copyright = nullptr;
    TLabel* Comments = nullptr;
    TButton* OKButton = nullptr;

    // Showing builds the controls first.
    void setVisible(bool visible) override;
};
