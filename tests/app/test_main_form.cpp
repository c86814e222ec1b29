// The main window on the offscreen platform: its settings, the message
// texts, the command-line flow and LoadImageFile.
#include "AboutFrm.h"
#include "app_fixture.h"
#include "application.h"
#include "image_rd.h"
#include "img_form.h"
#include "img_prop.h"
#include "pictures.h"
#include "platform.h"
#include "test_paths.h"
#include "timer.h"
#include "units.h"

#include <QAccessible>
#include <QMenu>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <functional>
#include <new>
#include <unistd.h>

namespace {

// Scratch folder for the files the tests make. It is filled in by SetUpTestSuite, so fixture()
// gives a usable path only inside MainFormTest tests, not in the plain MessageTexts ones or in
// static initialisers.
std::string gDir;

std::string fixture(const std::string& name) { return gDir + "/" + name; }

// A 24-bit bitmap of w x h, a gradient so pixels differ.
std::string makeBitmap(const std::string& name, int w, int h)
{
    const std::string path = fixture(name);
    // The name alone decides whether a file is made: a second call with the same name and another
    // size gets the first file back. Give each size a name of its own.
    if (!std::filesystem::exists(path))
        testpaths::WriteFile(path, testpictures::Bmp24(testpictures::Gradient(w, h, 0xFF0000, 0x0000FF)));
    return path;
}

class MainFormTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // The application object has to exist before any widget is built, and SetUp builds three
        // forms for each test.
        testapp::EnsureApplication();
        units::initialization();
        gDir = testpaths::ScratchDir();
    }

    void SetUp() override
    {
        // Recorded boxes outlive a test, so they are emptied here; otherwise the checks for
        // exactly one box would count those of the test before.
        testapp::ClearBoxes();
        // A fixed client area makes the expected sizes below independent of the real screen. A
        // picture too large for it is scaled by the smaller of the two ratios: 3200 x 2400 gives
        // 740 / 2400, so 987 x 740.
        SetFullScreenClientSizeProvider([] { return TSize {1024, 740}; });
        // Only the program's name, no file. A test that wants a command-line load sets its own
        // parameters afterwards, which works because the form reads them in Timer1Timer and not
        // while it is constructed.
        Application->SetParams({"vantrel"});
        form = std::make_unique<TMainForm>();
        // The globals only borrow: the fixture's unique_ptrs own the three forms.
        MainForm = form.get();
        // Built as the program builds them: controls on first use.
        properties = std::make_unique<TfrmProperties>(TForm::OnFirstShowing);
        frmProperties = properties.get();
        about = std::make_unique<TAboutBox1>(TForm::OnFirstShowing);
        AboutBox1 = about.get();
    }

    void TearDown() override
    {
        // The globals go first, so that nothing run by the destructors below can reach a
        // half-destroyed form through them.
        AboutBox1 = nullptr;
        frmProperties = nullptr;
        MainForm = nullptr;
        // Both dialogs go before the main form. The properties form may still hold a pointer to
        // the picture inside the main form's Image1.
        about.reset();
        properties.reset();
        form.reset();
        // A hook set by a test refers to that test's locals. Clearing it here covers a test that
        // left before clearing it itself.
        SetProcessMessagesHook(nullptr);
    }

    std::string expectedCaption(const std::string& name)
    {
        // The version comes from the form, so these expectations follow whatever version record
        // the program carries. The name is the bare file name, without its folder.
        return name + " - Vantrel Image Viewer - Version " + form->FileVersionText();
    }

    std::unique_ptr<TMainForm> form;
    std::unique_ptr<TfrmProperties> properties;
    std::unique_ptr<TAboutBox1> about;
};

}  // namespace

TEST(MessageTexts, NotFoundBoxByteForByte)
{
    EXPECT_EQ(NotFoundMessage("C:a b.bmp"),
              "The image viewer could not find the file: C:a b.bmp.  Most likely causes are that the file name is "
              "incorrect, or that your shortcut does not have the \"%1\" following the file name of the executable "
              "program.  Note that the quotation marks are required so that file names with embedded spaces are "
              "correctly passed to the program.");
    EXPECT_EQ(NotFoundTitle("x.bmp"), "Cannot find file: \"x.bmp\"");
}

TEST(MessageTexts, ReadErrorBoxByteForByte)
{
    const std::string text = ReadErrorMessage("bad.tga", "Not a supported pixel size");
    EXPECT_EQ(text,
              "The image viewer encountered an error reading the file: bad.tga.  Most likely causes are that the "
              "file is corrupt, has the wrong file extension for the graphic in the file, or uses a version of the "
              "file format that this program cannot understand.\r\rThe actual error message returned from the "
              "graphics reading routine was: Not a supported pixel size");
    // The paragraph break is two carriage returns and nothing else; turning them into line feeds
    // would change the text.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    EXPECT_STREQ(kReadErrorTitle, "Error reading graphics file");
}

TEST_F(MainFormTest, StartsWithTheDesignedWindowAndMenus)
{
    EXPECT_EQ(form->Caption(), "Vantrel Image Viewer");
    EXPECT_EQ(form->ClientWidth(), 342);
    EXPECT_EQ(form->ClientHeight(), 167);
    EXPECT_EQ(form->Hint(), "Choose File Open to view an image");
    EXPECT_TRUE(form->ShowHint());
    EXPECT_FALSE(form->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_TRUE(form->windowFlags() & Qt::WindowMinimizeButtonHint);
    // The command line is handled by the first tick. The tests call Timer1Timer themselves instead
    // of waiting the 50 ms.
    EXPECT_TRUE(form->Timer1->Enabled());
    EXPECT_EQ(form->Timer1->Interval(), 50);
    EXPECT_FALSE(form->Image1->Stretch());
    EXPECT_TRUE(form->Image1->Center);
    EXPECT_TRUE(form->Image1->IncrementalDisplay);

    // Flattened into one list, with the items of each top menu indented by two spaces, so a single
    // comparison covers captions, order and nesting.
    std::vector<std::string> menus;
    for (const auto& top : form->MainMenu1->Items()) {
        menus.push_back(top->Caption());
        for (const auto& item : top->Items())
            menus.push_back("  " + item->Caption());
    }
    const std::vector<std::string> expected = {"&File",   "  &Open...", "  P&roperties...", "  -",
                                               "  E&xit", "&Help",      "  &About..."};
    EXPECT_EQ(menus, expected);
    for (const auto& top : form->MainMenu1->Items())
        for (const auto& item : top->Items())
            EXPECT_TRUE(item->Action()->shortcut().isEmpty()) << item->Caption();

    const std::vector<std::string> filters = form->OpenDialog1->NameFilters();
    ASSERT_EQ(filters.size(), 5u);
    EXPECT_EQ(filters[0], "GIF files (*.gif *.GIF)");
    EXPECT_EQ(filters[4], "Windows bitmap files (*.bmp *.BMP)");
    EXPECT_EQ(form->OpenDialog1->FilterIndex, 1);
    EXPECT_EQ(form->OpenDialog1->Options, ofFileMustExist);
}

TEST_F(MainFormTest, EscClosesAndOtherKeysDoNothing)
{
    // Neither an ordinary letter nor Enter may close the window; 27 is the code of Esc.
    form->KeyPress('a');
    form->KeyPress('\r');
    EXPECT_FALSE(Application->Terminated());
    form->KeyPress(27);
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(MainFormTest, FileExitEndsTheProgram)
{
    form->Exit1->Click();
    EXPECT_TRUE(Application->Terminated());
}

TEST_F(MainFormTest, NoArgumentLeavesTheEmptyWindow)
{
    form->Timer1Timer();
    // The tick switches its own timer off even when there is nothing to load, so the command line
    // is looked at once.
    EXPECT_FALSE(form->Timer1->Enabled());
    EXPECT_TRUE(form->ShowHint());
    EXPECT_TRUE(testapp::Boxes().empty());
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(form->Caption(), "Vantrel Image Viewer");
}

TEST_F(MainFormTest, CommandLineLoadsOnlyTheFirstArgument)
{
    const std::string a = makeBitmap("first.bmp", 40, 30);
    // A valid picture of another size: had the second argument been loaded, instead of or after
    // the first, the caption and the 40 x 30 client area would both give it away.
    const std::string b = makeBitmap("second.bmp", 50, 20);
    Application->SetParams({"vantrel", a, b});
    form->Timer1Timer();
    EXPECT_TRUE(testapp::Boxes().empty());
    EXPECT_FALSE(form->ShowHint());
    EXPECT_EQ(form->Caption(), expectedCaption("first.bmp"));
    EXPECT_EQ(Application->Title(), form->Caption());
    EXPECT_EQ(form->ClientWidth(), 40);
    EXPECT_EQ(form->ClientHeight(), 30);
    EXPECT_EQ(form->CurrentFileName, a);
}

TEST_F(MainFormTest, MissingFileShowsTheNotFoundBoxThenEnds)
{
    const std::string missing = fixture("no such file.bmp");
    Application->SetParams({"vantrel", missing});
    form->Timer1Timer();
    ASSERT_EQ(testapp::Boxes().size(), 1u);
    EXPECT_EQ(testapp::Boxes()[0].Caption, "Cannot find file: \"" + missing + "\"");
    EXPECT_EQ(testapp::Boxes()[0].Text, NotFoundMessage(missing));
    EXPECT_EQ(testapp::Boxes()[0].Flags, 0x40);
    EXPECT_TRUE(Application->Terminated());
    // The hint goes as soon as a file is named on the command line, even if it cannot be loaded;
    // in the test without an argument it stays.
    EXPECT_FALSE(form->ShowHint());
}

TEST_F(MainFormTest, InvalidGraphicFromTheCommandLineShowsTheReadErrorBoxThenEnds)
{
    const std::string unknown = fixture("notes.xyz");
    testpaths::WriteFile(unknown, "hello");
    const std::string bad = fixture("bad.bmp");
    testpaths::WriteFile(bad, "BM this is not a bitmap at all");
    // Two ways to be refused: an extension no reader is registered for, and a known extension
    // whose content does not hold up. Both must end in the same box.
    for (const std::string& file : {unknown, bad}) {
        SCOPED_TRACE(file);
        testapp::ClearBoxes();
        Application->SetParams({"vantrel", file});
        form->Timer1Timer();
        ASSERT_EQ(testapp::Boxes().size(), 1u);
        const auto& box = testapp::Boxes()[0];
        EXPECT_EQ(box.Caption, "Error reading graphics file");
        EXPECT_EQ(box.Flags, 0x40);
        // The reader's own message comes last in the text, so an empty one gives the fixed part.
        // The box must start with that and go on with some reason, whose wording is left open
        // here.
        const std::string prefix = ReadErrorMessage(file, "");
        ASSERT_EQ(box.Text.substr(0, prefix.size()), prefix);
        EXPECT_GT(box.Text.size(), prefix.size());
        EXPECT_TRUE(Application->Terminated());
        EXPECT_EQ(form->Caption(), "Vantrel Image Viewer");
    }
}

TEST_F(MainFormTest, UnknownExtensionMessageNamesTheExtension)
{
    const std::string unknown = fixture("notes.xyz");
    testpaths::WriteFile(unknown, "hello");
    Application->SetParams({"vantrel", unknown});
    form->Timer1Timer();
    ASSERT_EQ(testapp::Boxes().size(), 1u);
    EXPECT_EQ(testapp::Boxes()[0].Text, ReadErrorMessage(unknown, "Unknown picture file extension (.xyz)"));
}

TEST_F(MainFormTest, NonInvalidGraphicErrorGoesToDefaultReportingAndTheWindowStays)
{
    const std::string notGif = fixture("fake.gif");
    testpaths::WriteFile(notGif, "PNG? no, just text");
    Application->SetParams({"vantrel", notGif});
    // A bad GIF raises an error that Timer1Timer does not turn into its own box. The guard does
    // here what it does around an event: it catches the error and shows the default box. Without
    // it the exception would end the test.
    GuardedCall([&] { form->Timer1Timer(); });
    ASSERT_EQ(testapp::Boxes().size(), 1u);
    EXPECT_NE(testapp::Boxes()[0].Caption, "Error reading graphics file");
    // Unlike after an invalid graphic, the program goes on, with its designed caption and size;
    // only the hint has gone.
    EXPECT_FALSE(Application->Terminated());
    EXPECT_EQ(form->Caption(), "Vantrel Image Viewer");
    EXPECT_EQ(form->ClientWidth(), 342);
    EXPECT_EQ(form->ClientHeight(), 167);
    EXPECT_FALSE(form->ShowHint());
}

// What a handler throws reaches the one guard every event runs in: running
// out of memory is told in words, whichever allocation ran short, and the
// program goes on.
TEST_F(MainFormTest, AnErrorFromAnEventIsOneBoxAndOutOfMemoryIsToldInWords)
{
    struct Row {
        const char* what;
        std::function<void()> thrower;
        // The texts of all boxes expected, in order; an empty list means the error must pass
        // silently.
        std::vector<std::string> boxes;
    };
    // std::bad_array_new_length derives from std::bad_alloc and gets the same words, while
    // EOutOfMemory keeps its more exact text. EAbort shows nothing, and the thrown int stands for
    // whatever is no exception class at all.
    const std::vector<Row> rows = {
        {"bad_alloc", [] { throw std::bad_alloc(); }, {"Not enough memory"}},
        {"bad_array_new_length", [] { throw std::bad_array_new_length(); }, {"Not enough memory"}},
        {"EOutOfMemory",
         [] { throw EOutOfMemory("Not enough memory for a picture of 3 x 4"); },
         {"Not enough memory for a picture of 3 x 4"}},
        {"EAbort", [] { throw EAbort(); }, {}},
        {"not a std::exception", [] { throw 7; }, {"Unknown error"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        testapp::ClearBoxes();
        TTimer timer(form.get());
        timer.SetInterval(0);
        int fired = 0;
        timer.OnTimer = [&] {
            // Switched off before the throw, since nothing after it runs. A zero-interval timer
            // left on would fire again and add a second box.
            timer.SetEnabled(false);
            ++fired;
            row.thrower();
        };
        timer.SetEnabled(true);
        // Waits up to about a second (200 times 5 ms) for the one tick. The form's own timer may
        // tick meanwhile too, but with no file among the parameters it shows no box.
        for (int i = 0; i < 200 && fired == 0; ++i)
            QTest::qWait(5);
        ASSERT_EQ(fired, 1);
        std::vector<std::string> texts;
        for (const testapp::RecordedBox& box : testapp::Boxes()) {
            texts.push_back(box.Text);
            EXPECT_EQ(box.Caption, Application->Title());
            EXPECT_EQ(box.Flags, MB_ICONERROR);
        }
        EXPECT_EQ(texts, row.boxes);
        EXPECT_FALSE(Application->Terminated());
    }
}

TEST_F(MainFormTest, FailedLoadChangesNothing)
{
    // Wider than the 1024 x 740 area: the ratios are 1024 / 2048 = 0.5 and 740 / 1000 = 0.74, and
    // the smaller one gives 1024 x 500 with stretch on. A failed load thus has a stretch and a
    // size to spoil.
    const std::string good = makeBitmap("good.bmp", 2048, 1000);
    ASSERT_TRUE(form->LoadImageFile(good));
    EXPECT_TRUE(form->Image1->Stretch());
    EXPECT_EQ(form->ClientWidth(), 1024);
    EXPECT_EQ(form->ClientHeight(), 500);
    // Compared by address below: the very same picture object has to stay, not an equal one loaded
    // again.
    TGraphic* before = form->Image1->Picture().Graphic();
    const std::string caption = form->Caption();

    const std::string bad = fixture("broken.bmp");
    testpaths::WriteFile(bad, "BM\x01\x02");
    const std::string notGIF = fixture("fake.gif");
    testpaths::WriteFile(notGIF, "not a GIF at all");
    for (const std::string& failing : {bad, notGIF}) {
        SCOPED_TRACE(failing);
        // Called without a guard, so the exception itself arrives here; LoadImageFile shows no box
        // for it.
        EXPECT_THROW(form->LoadImageFile(failing), Exception);
        // Still the shown picture's name, stretch and size: a stretched
        // picture must not turn into a centre crop.
        EXPECT_EQ(form->CurrentFileName, good);
        EXPECT_TRUE(form->Image1->Stretch());
        EXPECT_EQ(form->Image1->Picture().Graphic(), before);
        EXPECT_EQ(form->Caption(), caption);
        EXPECT_EQ(form->ClientWidth(), 1024);
        EXPECT_EQ(form->ClientHeight(), 500);
    }
    // Properties then describes the picture on screen.
    QTimer::singleShot(0, frmProperties, [] { frmProperties->Close(); });
    // Click returns only after the modal form has closed, which is why the timer that closes it is
    // started first.
    form->Properties1->Click();
    EXPECT_EQ(frmProperties->ImageFileName, good);
}

TEST_F(MainFormTest, MissingFileChangesNothing)
{
    const std::string good = makeBitmap("keep.bmp", 64, 48);
    ASSERT_TRUE(form->LoadImageFile(good));
    const std::string caption = form->Caption();
    // A missing file is told by a box and a false result, whereas a file that exists but cannot be
    // read throws.
    EXPECT_FALSE(form->LoadImageFile(fixture("gone.bmp")));
    EXPECT_EQ(form->CurrentFileName, good);
    EXPECT_EQ(form->Caption(), caption);
    ASSERT_EQ(testapp::Boxes().size(), 1u);
    // The box names the program's first argument (none here) and the missing file in its title.
    EXPECT_EQ(testapp::Boxes()[0].Text, NotFoundMessage(""));
}

TEST_F(MainFormTest, SecondLoadAfterAStretchedOneStartsFromStretchOff)
{
    ASSERT_TRUE(form->LoadImageFile(makeBitmap("big.bmp", 3200, 2400)));
    EXPECT_TRUE(form->Image1->Stretch());
    EXPECT_EQ(form->ClientWidth(), 987);
    EXPECT_EQ(form->ClientHeight(), 740);
    // Fits the screen as it is. If the stretch of the picture before were carried over, this one
    // would no longer be shown in the plain way.
    ASSERT_TRUE(form->LoadImageFile(makeBitmap("small.bmp", 800, 600)));
    EXPECT_FALSE(form->Image1->Stretch());
    EXPECT_EQ(form->ClientWidth(), 800);
    EXPECT_EQ(form->ClientHeight(), 600);
}

TEST_F(MainFormTest, CurrentFileNameJoinsFolderAndStoredName)
{
    // Made first so that the pattern below, where ? stands for any one character, has a file to
    // match.
    const std::string photo = makeBitmap("photo.bmp", 20, 10);
    // A pattern passes the existence test and yields the stored name; the
    // framework then cannot open the pattern itself.
    EXPECT_THROW(form->LoadImageFile(fixture("ph?to.bmp")), EStreamError);
    EXPECT_EQ(form->CurrentFileName, "");  // set only once a read succeeds
    ASSERT_TRUE(form->LoadImageFile(photo));
    EXPECT_EQ(form->CurrentFileName, photo);

    // A bare name relative to the current folder stays relative: no root is invented.
    const auto cwd = std::filesystem::current_path();
    // The current folder belongs to the whole process, so it is put back at the end. The checks in
    // between are EXPECT and not ASSERT, so that a failed one still gets there.
    std::filesystem::current_path(gDir);
    EXPECT_TRUE(form->LoadImageFile("photo.bmp"));
    EXPECT_EQ(form->CurrentFileName, "photo.bmp");
    EXPECT_EQ(form->Caption(), expectedCaption("photo.bmp"));
    std::filesystem::current_path(cwd);
}

TEST_F(MainFormTest, UpperCaseExtensionOpens)
{
    const std::string lower = makeBitmap("upper-src.bmp", 12, 8);
    const std::string upper = fixture("IMG_0001.BMP");
    // Overwriting lets the test run again in the same folder; without it copy_file fails when the
    // target exists.
    std::filesystem::copy_file(lower, upper, std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(form->LoadImageFile(upper));
    EXPECT_EQ(form->Caption(), expectedCaption("IMG_0001.BMP"));
}

TEST_F(MainFormTest, MarkupInAFileNameIsJustText)
{
    // The name holds a tag and an entity. Read as markup it would lose the tag and turn &amp; into
    // &, so both the caption and the box must show it letter for letter.
    const std::string marked = fixture("<b>bold&amp;.bmp");
    std::filesystem::copy_file(makeBitmap("plain.bmp", 10, 10), marked,
                               std::filesystem::copy_options::overwrite_existing);
    EXPECT_TRUE(form->LoadImageFile(marked));
    EXPECT_EQ(form->Caption(), expectedCaption("<b>bold&amp;.bmp"));
    EXPECT_FALSE(form->LoadImageFile(fixture("<i>gone&lt;.bmp")));
    ASSERT_EQ(testapp::Boxes().size(), 1u);
    EXPECT_EQ(testapp::Boxes()[0].Caption, "Cannot find file: \"" + fixture("<i>gone&lt;.bmp") + "\"");
}

TEST_F(MainFormTest, LoadStartedFromTheServedQueueDuringAdaptationIsSafe)
{
    // The display depth is a global that the other tests read as well, hence saved here and
    // restored below.
    const int saved = DisplayBitsPerPixel;
    // At 16 bits a loaded picture is adapted row by row, and that work calls the hook now and
    // then. This is how a second load can start inside the first.
    DisplayBitsPerPixel = 16;
    const std::string first = makeBitmap("first-pass.bmp", 300, 450);
    const std::string second = makeBitmap("second-pass.bmp", 60, 40);
    // Counts the calls of both loads. The nested load calls the hook as well, but by then the
    // count is past 2, so it starts no third load.
    int served = 0;
    SetProcessMessagesHook([&] {
        // A File > Open... chosen while the first picture is being adapted.
        if (++served == 2) {
            EXPECT_TRUE(form->LoadImageFile(second));
        }
    });
    EXPECT_TRUE(form->LoadImageFile(first));
    SetProcessMessagesHook(nullptr);
    DisplayBitsPerPixel = saved;
    EXPECT_GE(served, 5);  // 450 rows serve 5 times, the nested 40 rows once
    // The nested load ends before the outer one does, yet its picture, name and caption must
    // remain: the outer load may not put its own back when it resumes.
    EXPECT_EQ(form->CurrentFileName, second);
    EXPECT_EQ(form->Image1->Picture().Width(), 60);
    EXPECT_EQ(form->Caption(), expectedCaption("second-pass.bmp"));
}

TEST_F(MainFormTest, OpenDialogReplacesTheImageAndCancelChangesNothing)
{
    const std::string chosen = makeBitmap("chosen.bmp", 33, 22);
    // The hook takes the place of the dialog on screen. False is a cancel; true is a choice, with
    // the name in FileName.
    TOpenDialog::ExecuteHook = [](TOpenDialog&) { return false; };
    form->Open1->Click();
    EXPECT_EQ(form->Caption(), "Vantrel Image Viewer");
    TOpenDialog::ExecuteHook = [&](TOpenDialog& d) {
        d.FileName = chosen;
        return true;
    };
    form->Open1->Click();
    // The hook is static and refers to a local of this test, so it must not stay set after the
    // test ends.
    TOpenDialog::ExecuteHook = nullptr;
    EXPECT_EQ(form->Caption(), expectedCaption("chosen.bmp"));
    EXPECT_EQ(form->ClientWidth(), 33);
    EXPECT_TRUE(form->ShowHint());  // only the command-line load switches the tooltip off
}

TEST_F(MainFormTest, OpenDialogErrorsGoToDefaultReporting)
{
    const std::string bad = fixture("open-bad.bmp");
    testpaths::WriteFile(bad, "not a bitmap");
    TOpenDialog::ExecuteHook = [&](TOpenDialog& d) {
        d.FileName = bad;
        return true;
    };
    // No guard is needed around this call: Click itself leads the error to the default box, so no
    // exception comes out of it.
    form->Open1->Click();
    TOpenDialog::ExecuteHook = nullptr;
    ASSERT_EQ(testapp::Boxes().size(), 1u);
    // The read-error box belongs to the command-line load. The same kind of file chosen in the
    // dialog gets the default box, and the program goes on.
    EXPECT_NE(testapp::Boxes()[0].Caption, "Error reading graphics file");
    EXPECT_FALSE(Application->Terminated());
}

namespace {

// A JPEG of w x h with a photograph's detail.
std::string makeJPEG(const std::string& name, int w, int h)
{
    const std::string path = fixture(name);
    // As with the bitmaps, an existing file is reused by name, whatever size is asked for. Two
    // tests share fit3200.jpg and must keep asking for the same size.
    if (!std::filesystem::exists(path))
        testpaths::WriteFile(path, testpictures::Jpeg(testpictures::Noise(w, h, 7), {.Quality = 90}));
    return path;
}

std::string makeTarga(const std::string& name, int w, int h)
{
    const std::string path = fixture(name);
    if (!std::filesystem::exists(path))
        testpaths::WriteFile(path, testpictures::Tga24(testpictures::Gradient(w, h, 0x008000, 0xFFFF00)));
    return path;
}

}  // namespace

TEST_F(MainFormTest, JPEGFittingPicksTheScaleFromTheHeader)
{
    struct Case {
        int w, h;
        bool stretch;
        TJPEGScale scale;
        int cw, ch;
    };
    // The scale is the smallest one that still covers the shown 987 x 740. Half of 1600 x 1200 is
    // 800 x 600, too small, so it stays full. Half of 3200 x 2400 is 1600 x 1200, enough, while a
    // quarter is not. A quarter of 4096 x 3072 is 1024 x 768, just enough. 800 x 600 fits the
    // screen and needs no stretch.
    const Case cases[] = {
        {800, 600, false, jsFullSize, 800, 600},
        {1600, 1200, true, jsFullSize, 987, 740},
        {3200, 2400, true, jsHalf, 987, 740},
        {4096, 3072, true, jsQuarter, 987, 740},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        ASSERT_TRUE(form->LoadImageFile(makeJPEG("fit" + std::to_string(c.w) + ".jpg", c.w, c.h)));
        auto* jpeg = dynamic_cast<TKXRJPEGImage*>(form->Image1->Picture().Graphic());
        ASSERT_NE(jpeg, nullptr);
        EXPECT_FALSE(jpeg->HasDecodedBitmap());  // opening reads only the header
        EXPECT_EQ(jpeg->Scale(), c.scale);
        EXPECT_EQ(form->Image1->Stretch(), c.stretch);
        EXPECT_EQ(form->ClientWidth(), c.cw);
        EXPECT_EQ(form->ClientHeight(), c.ch);
    }
}

// A screen reader finds a frame named by the caption, and in it the picture:
// an image named by the file and described by the picture's own size, a
// JPEG's even while it is decoded smaller.
TEST_F(MainFormTest, AScreenReaderReadsTheWindowAndItsPicture)
{
    // Qt owns these interfaces, so they are not deleted here. They are fetched once, before any
    // load, so their texts have to follow the form as it changes.
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(form.get());
    QAccessibleInterface* picture = QAccessible::queryAccessibleInterface(form->Image1);
    ASSERT_NE(window, nullptr);
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(window->role(), QAccessible::Window);
    EXPECT_EQ(picture->role(), QAccessible::Graphic);
    struct Row {
        std::string File;  // empty: the window as it starts
        std::string Name, Description;
    };
    // The rows run in order on one form. The row without a file must stay first, because it checks
    // the window before anything has been loaded.
    const std::vector<Row> rows = {
        {"", "No picture", ""},
        {makeBitmap("read.bmp", 20, 10), "read.bmp", "20 x 10 pixels"},
        // Decoded at half its size.
        {makeJPEG("fit3200.jpg", 3200, 2400), "fit3200.jpg", "3200 x 2400 pixels"},
    };
    for (const Row& r : rows) {
        if (!r.File.empty()) {
            ASSERT_TRUE(form->LoadImageFile(r.File));
        }
        EXPECT_EQ(window->text(QAccessible::Name).toStdString(),
                  r.File.empty() ? "Vantrel Image Viewer" : expectedCaption(r.Name));
        EXPECT_EQ(picture->text(QAccessible::Name).toStdString(), r.Name);
        EXPECT_EQ(picture->text(QAccessible::Description).toStdString(), r.Description);
    }
}

TEST_F(MainFormTest, DecodedJPEGIsAdaptedOnceAndNotAgainByALaterTargaLoad)
{
    const int saved = DisplayBitsPerPixel;
    DisplayBitsPerPixel = 16;
    ASSERT_TRUE(form->LoadImageFile(makeJPEG("shown.jpg", 64, 48)));
    // A share of its own keeps the JPEG alive when the Targa load below replaces it in the
    // control.
    std::shared_ptr<TGraphic> shown = form->Image1->Picture().GraphicPtr();
    auto* jpeg = dynamic_cast<TKXRJPEGImage*>(shown.get());
    ASSERT_NE(jpeg, nullptr);
    // The first use decodes; its end of decoding adapts the bitmap.
    const std::shared_ptr<TBitmap> bitmap = jpeg->BitmapPtr();
    {
        // The same file decoded apart from the form, so nothing adapts it: it shows what the
        // pixels were before the adaptation.
        TKXRJPEGImage reference;
        TFileStream stream(fixture("shown.jpg"));
        reference.LoadFromStream(stream);
        TBitmap& decoded = reference.Bitmap();
        ASSERT_EQ(decoded.Height(), bitmap->Height());
        int changed = 0;
        // Counts the rows that differ. Three bytes a pixel are compared, which leaves out any
        // padding at the end of a row.
        for (int y = 0; y < decoded.Height(); ++y)
            changed += std::memcmp(decoded.ScanLine(y), bitmap->ScanLine(y), 3 * decoded.Width()) != 0;
        EXPECT_GT(changed, 0) << "the shown JPEG was not adapted";
    }
    // A copy of the pixels, not a reference: the bitmap is shared, and a later change to it would
    // otherwise change both sides of the comparison.
    std::vector<uint8_t> adapted;
    for (int y = 0; y < bitmap->Height(); ++y)
        adapted.insert(adapted.end(), bitmap->ScanLine(y), bitmap->ScanLine(y) + 3 * bitmap->Width());

    // A Targa load reports its own end while the JPEG is still shown.
    ASSERT_TRUE(form->LoadImageFile(makeTarga("later.tga", 30, 20)));
    std::vector<uint8_t> after;
    for (int y = 0; y < bitmap->Height(); ++y)
        after.insert(after.end(), bitmap->ScanLine(y), bitmap->ScanLine(y) + 3 * bitmap->Width());
    EXPECT_EQ(after, adapted);
    DisplayBitsPerPixel = saved;
}

TEST_F(MainFormTest, TargaAndGIFAreNeverShrunk)
{
    // Almost twice the 1024 pixels of the screen, where a bitmap or JPEG would be stretched to
    // fit. The window takes the full 2000 instead.
    ASSERT_TRUE(form->LoadImageFile(makeTarga("wide.tga", 2000, 50)));
    EXPECT_FALSE(form->Image1->Stretch());
    EXPECT_EQ(form->ClientWidth(), 2000);
    EXPECT_EQ(form->ClientHeight(), 50);
    const std::string gif = fixture("wide.gif");
    testpaths::WriteFile(gif, testpictures::Gif(testpictures::Gradient(1500, 30, 0xFF0000, 0x0000FF)));
    ASSERT_TRUE(form->LoadImageFile(gif));
    EXPECT_FALSE(form->Image1->Stretch());
    EXPECT_EQ(form->ClientWidth(), 1500);
    EXPECT_EQ(form->ClientHeight(), 30);
}

namespace {

// Ends the next modal showing of a form from inside its loop.
void closeWhenShown(TForm& form)
{
    // Call this before the call that shows the form, since that one blocks until the form closes.
    // The timer waits for an event loop, so it fires inside the modal one; with the form as its
    // context it is dropped if the form is destroyed first.
    QTimer::singleShot(0, &form, [&form] { form.Close(); });
}

}  // namespace

TEST_F(MainFormTest, AboutShowsTheVersionRecordTheSameEachTime)
{
    // The first showing builds the controls and the second finds them built; both must give the
    // same texts. The labels are read only after Click, because before the first showing they have
    // not been made.
    for (int i = 0; i < 2; ++i) {
        closeWhenShown(*AboutBox1);
        form->About1->Click();
        EXPECT_EQ(AboutBox1->Version->Caption(), "Version: " VANTREL_VERSION);
        EXPECT_EQ(AboutBox1->Comments->Caption(), "1998 Nov 20");
        EXPECT_EQ(AboutBox1->Copyright->Caption(), form->VersionInfoResource1.LegalCopyright());
        EXPECT_FALSE(AboutBox1->Copyright->Caption().empty());
        EXPECT_EQ(AboutBox1->ProductName->Caption(), "Vantrel Image Viewer");
        EXPECT_FALSE(AboutBox1->isVisible());
    }
}

TEST_F(MainFormTest, AboutWithoutAVersionRecordShowsAnEmptyVersion)
{
    const std::string stripped = fixture("stripped-program");
    // Copies the running test program without its version section. The path needs this process's
    // own number: /proc/self would name objcopy, which is the process that opens it.
    ASSERT_EQ(testpaths::Run("objcopy --remove-section .vantrel_version /proc/" + std::to_string(getpid()) + "/exe '" +
                             stripped + "'"),
              0);
    // Replaces the record of this form only. The next test gets a new form, so nothing has to be
    // put back.
    form->VersionInfoResource1.LoadFromFile(stripped);
    closeWhenShown(*AboutBox1);
    form->About1->Click();
    // The fixed words stay and only the value is empty; the same holds for the caption below,
    // which ends in a space.
    EXPECT_EQ(AboutBox1->Version->Caption(), "Version: ");
    EXPECT_EQ(AboutBox1->Comments->Caption(), "");
    EXPECT_EQ(AboutBox1->Copyright->Caption(), "");
    EXPECT_TRUE(testapp::Boxes().empty());
    // The caption of a later load has no version either.
    ASSERT_TRUE(form->LoadImageFile(makeBitmap("noversion.bmp", 8, 8)));
    EXPECT_EQ(form->Caption(), "noversion.bmp - Vantrel Image Viewer - Version ");
}

TEST_F(MainFormTest, PropertiesReceivesTheCurrentFileAndThePicture)
{
    closeWhenShown(*frmProperties);
    form->Properties1->Click();
    EXPECT_EQ(frmProperties->ImageFileName, "");
    // Compared by address: the dialog is handed the control's own picture, not a copy, so the main
    // form has to outlive its use.
    EXPECT_EQ(frmProperties->ImagePicture, &form->Image1->Picture());
    EXPECT_EQ(frmProperties->Caption(), "(no file currently selected)");

    const std::string file = makeBitmap("props.bmp", 64, 32);
    ASSERT_TRUE(form->LoadImageFile(file));
    closeWhenShown(*frmProperties);
    form->Properties1->Click();
    EXPECT_EQ(frmProperties->ImageFileName, file);
    EXPECT_EQ(frmProperties->Caption(), "Properties for props.bmp");
    // The label exists by now because the dialog has been shown; it gives the width of the newly
    // loaded picture, not what the first showing left.
    EXPECT_EQ(frmProperties->lblImgWidth->Caption(), "64");
    EXPECT_FALSE(frmProperties->isVisible());
}
