// The program's forms for a suite of GUI tests, made and published as the
// program block makes them, on a screen of 1024 x 740 client pixels. They
// live for the whole suite: the application keeps its first form as the
// main one.
#pragma once

#include "AboutFrm.h"
#include "app_fixture.h"
#include "application.h"
#include "img_form.h"
#include "img_prop.h"
#include "platform.h"
#include "units.h"

namespace testapp {

struct ProgramForms {
    TMainForm* Main = nullptr;
    TfrmProperties* Properties = nullptr;
    TAboutBox1* About = nullptr;

    void Create()
    {
        EnsureApplication();
        units::initialization();
        SetFullScreenClientSizeProvider([] { return TSize {1024, 740}; });
        Application->SetParams({"vantrel"});
        Main = new TMainForm();
        MainForm = Main;
        Properties = new TfrmProperties();
        frmProperties = Properties;
        About = new TAboutBox1();
        AboutBox1 = About;
    }

    void Destroy()
    {
        AboutBox1 = nullptr;
        frmProperties = nullptr;
        MainForm = nullptr;
        delete About;
        delete Properties;
        delete Main;
    }
};

}  // namespace testapp
