#include "img_form.h"

#include "AboutFrm.h"
#include "application.h"
#include "icons.h"
#include "img_form_fit.h"
#include "img_prop.h"
#include "platform.h"
#include "readahead.h"
#include "sysutils.h"

#include <QVBoxLayout>

TMainForm* MainForm = nullptr;

std::string NotFoundMessage(const std::string& firstArgument)
{
    return "The image viewer could not find the file: " + firstArgument +
           ".  Most likely causes are that the file name is incorrect, "
           "or that your shortcut does not have the \"%1\" following the "
           "file name of the executable program.  Note that the quotation "
           "marks are required so that file names with embedded spaces "
           "are correctly passed to the program.";
}

std::string NotFoundTitle(const std::string& fileName) { return "Cannot find file: \"" + fileName + "\""; }

std::string ReadErrorMessage(const std::string& firstArgument, const std::string& errorMessage)
{
    return "The image viewer encountered an error reading the file: " + firstArgument +
           ".  Most likely causes are that the file is corrupt, "
           "has the wrong file extension for the graphic in the file, "
           "or uses a version of the file format that this program cannot understand."
           "\r\r"
           "The actual error message returned from the graphics "
           "reading routine was: " +
           errorMessage;
}

TMainForm::TMainForm()
{
    Image1 = new TImage(Client());
    auto* clientLayout = new QVBoxLayout(Client());
    clientLayout->setContentsMargins(0, 0, 0, 0);
    clientLayout->addWidget(Image1);
    Image1->Center = true;
    Image1->IncrementalDisplay = true;
    Image1->SetStretch(false);
    Image1->ShowHint = false;
    Image1->ParentShowHint = false;
    Image1->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redraw, const TRect& r,
                                const std::string& msg) { Image1Progress(sender, stage, percent, redraw, r, msg); };

    MainMenu1 = std::make_unique<TMainMenu>(*this);
    File1 = MainMenu1->Add("&File");
    Open1 = File1->Add("&Open...", [this] { Open1Click(); });
    Properties1 = File1->Add("P&roperties...", [this] { Properties1Click(); });
    N1 = File1->Add("-");
    Exit1 = File1->Add("E&xit", [this] { Exit1Click(); });
    Help1 = MainMenu1->Add("&Help");
    About1 = Help1->Add("&About...", [this] { About1Click(); });

    OpenDialog1 = std::make_unique<TOpenDialog>(this);
    OpenDialog1->Filter = kOpenFilter;
    OpenDialog1->FilterIndex = 1;
    OpenDialog1->Options = ofFileMustExist;

    Timer1 = std::make_unique<TTimer>(this);
    Timer1->SetEnabled(false);
    Timer1->SetInterval(50);
    Timer1->OnTimer = [this] { Timer1Timer(); };

    SetCaption("Vantrel Image Viewer");
    SetClientSize(342, 167);
    SetBorderStyle(bsSingle);
    SetBorderIcons(biSystemMenu | biMinimize);
    SetColor(clBtnFace);
    SetHint("Choose File Open to view an image");
    SetShowHint(true);
    SetPosition(poScreenCenter);
    setWindowIcon(ProgramIconSet());
    OnKeyPress = [this](TObject* sender, char& key) { FormKeyPress(sender, key); };

    // The screen and the window's colour are known from here on.
    read_ahead::ScreenKnown(FullScreenClientSize(), static_cast<TColor>(ColorToRGB(Color())), devicePixelRatioF());
    read_ahead::SetFittedClientHandler([this](TSize client) {
        if (Timer1->Enabled())
            ReserveClientSize(client.Width, client.Height);
    });
    // The component reads the program's version record once its form is loaded.
    VersionInfoResource1.Load();
    GuardedCall([this] { FormCreate(); });
}

TMainForm::~TMainForm()
{
    read_ahead::SetFittedClientHandler(nullptr);
    read_ahead::Stop();
    if (MainForm == this)
        MainForm = nullptr;
}

// Runs last in construction. The read-ahead worker must know the screen before the load asks for
// its result, or a Targa, GIF or JPEG prepared ahead is given up and read again.
void TMainForm::FormCreate() { Timer1->SetEnabled(true); }

bool TMainForm::LoadImageFile(const std::string& fileName)
{
    TSearchRec found;
    if (!FindFirst(fileName, faAnyFile, found)) {
        Application->MessageBox(NotFoundMessage(Application->ParamStr(1)), NotFoundTitle(fileName), MB_ICONINFORMATION);
        return false;
    }
    const TSize screen = FullScreenClientSize();
    const int sw = screen.Width;
    const int sh = screen.Height;

    Image1->Picture().LoadFromFile(fileName);
    // Only once the read has succeeded: a failed open leaves the window
    // showing, stretching and naming the previous picture. The folder part
    // joined with the stored name, without inventing a root for a bare name
    // or doubling the root's separator.
    CurrentFileName = JoinPath(ExtractFileDir(fileName), found.Name);
    // What a screen reader calls the picture.
    Image1->setAccessibleName(QString::fromStdString(ExtractFileName(CurrentFileName)));

    ShowFitted(FitPicture(Image1->Picture(), sw, sh), screen);
    SetCaption(ExtractFileName(CurrentFileName) + " - Vantrel Image Viewer - Version " + FileVersionText());
    Application->SetTitle(Caption());

    AdaptLoadedPicture(Image1->Picture());
    // The frame may have been measured while the file was read.
    FitAgainToSmallerScreen();
    // A decode made ahead is taken before the window paints at its new size.
    Image1->TakeReadyPreparation();
    return true;
}

void TMainForm::FrameMeasured()
{
    // The room the timer's load will fit the picture to, for the copy made ahead.
    read_ahead::WindowMeasured(FullScreenClientSize());
    FitAgainToSmallerScreen();
}

void TMainForm::FitAgainToSmallerScreen()
{
    // A picture loaded before the window's frame was first measured was
    // fitted to a guessed frame; one that leaves less room than the guess
    // is fitted again, so that the window stays on the screen.
    if (!Image1->Picture().Graphic() || CurrentFileName.empty())
        return;
    const TSize screen = FullScreenClientSize();
    // One smaller direction is enough: a picture fitted to 1920 x 1050 is fitted again for 1920 x
    // 1040, but not for 1930 x 1060. ShowFitted then stores the new size, so the same measurement
    // reported again does nothing.
    if (screen.Width >= FFittedTo.Width && screen.Height >= FFittedTo.Height)
        return;
    ShowFitted(RefitPicture(Image1->Picture(), screen.Width, screen.Height), screen);
}

void TMainForm::ShowFitted(const TFit& fit, TSize screen)
{
    FFittedTo = screen;
    Image1->SetStretch(fit.Stretch);
    SetClientWidth(fit.ClientWidth);
    SetClientHeight(fit.ClientHeight);
    // Centred after both sizes are set, since the centred position depends on them.
    SetPosition(poScreenCenter);
}

void TMainForm::Open1Click()
{
    // A cancelled dialog leaves the current picture as it is. Reading errors are not caught here,
    // unlike in Timer1Timer.
    if (!OpenDialog1->Execute())
        return;
    LoadImageFile(OpenDialog1->FileName);
}

void TMainForm::Exit1Click() { Close(); }

void TMainForm::Properties1Click()
{
    frmProperties->ImageFileName = CurrentFileName;
    // The dialog is lent the live picture's address, not a copy.
    frmProperties->ImagePicture = &Image1->Picture();
    frmProperties->ShowModal();
}

void TMainForm::About1Click()
{
    AboutBox1->CreateComponents();
    AboutBox1->Comments->SetCaption(VersionInfoResource1.Comments());
    AboutBox1->Version->SetCaption("Version: " + FileVersionText());
    AboutBox1->Copyright->SetCaption(VersionInfoResource1.LegalCopyright());
    AboutBox1->ShowModal();
}

void TMainForm::Timer1Timer()
{
    // Disabled before anything else, so that the load runs once even if messages are served while
    // it is under way.
    Timer1->SetEnabled(false);
    if (Application->ParamCount() < 1)
        return;
    const std::string argument = Application->ParamStr(1);
    // A file that is missing or is not a valid graphic closes the window after its message. Other
    // kinds of exception pass through this handler.
    try {
        SetShowHint(false);
        if (!LoadImageFile(argument))
            Close();
    } catch (const EInvalidGraphic& e) {
        Application->MessageBox(ReadErrorMessage(argument, e.Message()), kReadErrorTitle, MB_ICONINFORMATION);
        Close();
    }
}

void TMainForm::Image1Progress(TObject* sender, TProgressStage stage, uint8_t, bool, const TRect&, const std::string&)
{
    if (stage == psEnding)
        AdaptDecodedJPEG(Image1->Picture(), sender);
}

void TMainForm::FormKeyPress(TObject*, char& key)
{
    // 27 is the Escape character.
    if (key == 27)
        Close();
}
