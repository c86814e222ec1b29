// The main window: menu, image control, the one-shot command-line load and
// LoadImageFile.
#pragma once

#include "file_dialog.h"
#include "forms.h"
#include "image_control.h"
#include "menus.h"
#include "timer.h"
#include "versinfo.h"

#include <memory>
#include <string>

struct TFit;

class TMainForm : public TForm {
public:
    TMainForm();
    ~TMainForm() override;

    // Components, in the order the class declares them.
    TImage* Image1 = nullptr;
    std::unique_ptr<TMainMenu> MainMenu1;
    TMenuItem* File1 = nullptr;
    TMenuItem* Exit1 = nullptr;
    TMenuItem* N1 = nullptr;
    TMenuItem* Open1 = nullptr;
    std::unique_ptr<TOpenDialog> OpenDialog1;
    TMenuItem* Properties1 = nullptr;
    TMenuItem* Help1 = nullptr;
    TMenuItem* About1 = nullptr;
    TVersionInfoResource VersionInfoResource1;
    std::unique_ptr<TTimer> Timer1;

    // The full name of the file that LoadImageFile last found.
    std::string CurrentFileName;

    // True when the file was found and loaded; false (after telling the user)
    // when it was not found. Reading errors leave as exceptions.
    bool LoadImageFile(const std::string& fileName);
    std::string FileVersionText() const { return VersionInfoResource1.FileVersionText(); }

    void FormCreate();
    void Open1Click();
    void Exit1Click();
    void Properties1Click();
    void About1Click();
    void Timer1Timer();
    void Image1Progress(TObject* sender, TProgressStage stage, uint8_t percentDone, bool redrawNow, const TRect& r,
                        const std::string& msg);
    void FormKeyPress(TObject* sender, char& key);

protected:
    void FrameMeasured() override;

private:
    void FitAgainToSmallerScreen();
    // The window sized, stretched and centred for a fit to that screen.
    void ShowFitted(const TFit& fit, TSize screen);
    // The full-screen client size the shown picture was fitted to.
    TSize FFittedTo;
};

extern TMainForm* MainForm;

// The texts of the program's own message boxes.
std::string NotFoundMessage(const std::string& firstArgument);
std::string NotFoundTitle(const std::string& fileName);
std::string ReadErrorMessage(const std::string& firstArgument, const std::string& errorMessage);
inline constexpr const char* kReadErrorTitle = "Error reading graphics file";
inline constexpr const char* kOpenFilter =
    "GIF files (*.gif)|*.gif|JPEG files (*.jpeg)|*.jpeg|JPEG files (*.jpg)|*.jpg|"
    "Targa graphics files (*.tga)|*.tga|Windows bitmap files (*.bmp)|*.bmp";
