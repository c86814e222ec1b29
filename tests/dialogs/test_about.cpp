// The About box forms on the offscreen platform: the base form's settings,
// what the program's form overrides, its icons, and repeated showings.
#include "AboutFrm.h"
#include "app_fixture.h"
#include "controls.h"
#include "form_description.h"
#include "icons.h"

#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

namespace {

// The tests that only compare settings build the base form and the program's form side by side and
// read their properties without showing them. The tests that show a form queue a zero-delay timer
// before ShowModal, because that call blocks until the form closes; the timer's handler runs
// inside the modal loop, records what is on show and presses OK. The fixture keeps no state, so
// each test owns its forms on the stack.
class AboutBox : public ::testing::Test {
protected:
    // Needed before each test body, because Qt aborts when a widget is built without an
    // application object.
    void SetUp() override { testapp::EnsureApplication(); }
};

TEST_F(AboutBox, SharedLayout)
{
    TAboutBox base;
    TAboutBox1 program;
    // The cast gives both list elements the type TAboutBox*, which the braced list needs to have a
    // single element type.
    for (TAboutBox* box : {&base, static_cast<TAboutBox*>(&program)}) {
        EXPECT_EQ(box->ClientWidth(), 298);
        EXPECT_EQ(box->ClientHeight(), 213);
        EXPECT_EQ(box->Position(), poScreenCenter);
        EXPECT_FALSE(box->windowFlags() & (Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
        EXPECT_EQ(box->Panel1->geometry(), QRect(8, 8, 281, 161));
        EXPECT_EQ(box->Panel1->BevelInner(), bvRaised);
        EXPECT_EQ(box->Panel1->BevelOuter(), bvLowered);
        EXPECT_EQ(box->ProgramIcon->parentWidget(), box->Panel1);
        // Positions are relative to the parent, so the parent is checked along with them: with the
        // panel at (8, 8), a label at (88, 16) sits at (96, 24) in the panel's own parent.
        const std::vector<std::pair<TLabel*, QPoint>> labels = {{box->ProductName, {88, 16}},
                                                                {box->Version, {88, 40}},
                                                                {box->Copyright, {8, 80}},
                                                                {box->Comments, {8, 104}}};
        for (const auto& [label, at] : labels) {
            EXPECT_EQ(label->parentWidget(), box->Panel1) << label->Caption();
            EXPECT_EQ(label->pos(), at) << label->Caption();
        }
        // Centred to the pixel: 298 - 75 leaves 223, split as 111 on the left and 112 on the
        // right.
        EXPECT_EQ(box->OKButton->geometry(), QRect(111, 180, 75, 25));
        EXPECT_EQ(box->OKButton->Caption(), "OK");
        EXPECT_TRUE(box->OKButton->Default());
        // The showings below depend on this value: pressing OK has to end ShowModal with mrOk.
        EXPECT_EQ(box->OKButton->ModalResult, 1);
    }
}

TEST_F(AboutBox, ProgramFormOverridesTheBase)
{
    TAboutBox base;
    TAboutBox1 program;
    struct Expected {
        const char* Caption;
        QRect Icon;
        bool Stretch;
        bool AutoSize;
        const char* Product;
        bool Wrap;
    };
    // The base form stretches its 32 x 32 picture over 65 x 57, while the program's form sizes the
    // control to the picture, hence 32 x 32 in its row.
    const std::vector<std::pair<TAboutBox*, Expected>> rows = {
        {&base, {"About", {8, 8, 65, 57}, true, false, "Product Name", true}},
        {&program, {"About Image Viewer", {24, 16, 32, 32}, false, true, "Vantrel Image Viewer", false}},
    };
    for (const auto& [box, e] : rows) {
        EXPECT_EQ(box->Caption(), e.Caption);
        EXPECT_EQ(box->ProgramIcon->geometry(), e.Icon) << e.Caption;
        EXPECT_EQ(box->ProgramIcon->Stretch(), e.Stretch) << e.Caption;
        EXPECT_EQ(box->ProgramIcon->AutoSize, e.AutoSize) << e.Caption;
        EXPECT_EQ(box->ProductName->Caption(), e.Product);
        EXPECT_EQ(box->Comments->WordWrap(), e.Wrap) << e.Caption;
        // Both pictures are 32 x 32 bitmaps of 16 colours.
        auto* bitmap = box->ProgramIcon->Picture().Bitmap();
        ASSERT_NE(bitmap, nullptr) << e.Caption;
        EXPECT_EQ(bitmap->Width(), 32);
        EXPECT_EQ(bitmap->Height(), 32);
        EXPECT_EQ(bitmap->PixelFormat(), pf4bit);
        EXPECT_EQ(PaletteEntries(bitmap->Palette()).size(), 16u);
    }
    EXPECT_EQ(base.Version->Caption(), "Version");
    EXPECT_EQ(base.Copyright->Caption(), "Copyright");
    EXPECT_EQ(base.Comments->Caption(), "Comments");
    EXPECT_NE(program.Copyright->Caption(), "Copyright");
    // Size, format and palette length are the same for both pictures, so only the pixels can show
    // that the program's form brings its own icon.
    EXPECT_NE(base.ProgramIcon->Picture().Bitmap()->ToQImage(), program.ProgramIcon->Picture().Bitmap()->ToQImage());
    EXPECT_FALSE(program.windowIcon().isNull());
}

TEST_F(AboutBox, ProgramIconHasBothSizes)
{
    const QIcon icon = ProgramIconSet();
    const QList<QSize> sizes = icon.availableSizes();
    EXPECT_TRUE(sizes.contains(QSize(32, 32)));
    EXPECT_TRUE(sizes.contains(QSize(16, 16)));
    for (int size : {32, 16}) {
        auto bitmap = ProgramIconBitmap(size);
        EXPECT_EQ(bitmap->Width(), size);
        EXPECT_EQ(bitmap->PixelFormat(), pf4bit);
        EXPECT_EQ(PaletteEntries(bitmap->Palette()).size(), 16u);
        // A picture, not a blank: at least five of the sixteen colours used.
        QSet<int> used;
        const QImage image = bitmap->ToQImage();
        // The set collects palette positions, not colours; pixelIndex has a defined result only
        // for a paletted image.
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
                used.insert(image.pixelIndex(x, y));
        EXPECT_GE(used.size(), 5) << size;
    }
}

TEST_F(AboutBox, LongCommentStaysOnOneLine)
{
    const std::string comment(200, 'w');
    const std::string words = "a comment of many words that runs on well past the right edge of the panel and more";
    TAboutBox base;
    TAboutBox1 program;
    // Taken before any long text is set, so it is the height of a single line of the form's own
    // text.
    const int oneLine = program.Comments->height();
    // The run of 200 letters has no blank to break at; the second text has many, so it is the one
    // that tells wrapping from not wrapping.
    for (const std::string& text : {comment, words}) {
        program.Comments->SetCaption(text);
        base.Comments->SetCaption(text);
        EXPECT_EQ(program.Comments->height(), oneLine);
        // Both x and width are in the panel's coordinates, so a sum above the panel's width means
        // the text runs past its right edge instead of being fitted in.
        EXPECT_GT(program.Comments->x() + program.Comments->width(), program.Panel1->width());
        EXPECT_EQ(program.Comments->parentWidget(), program.Panel1);
    }
    // The base form wraps the same words.
    EXPECT_GT(base.Comments->height(), oneLine);
}

TEST_F(AboutBox, ShownTwiceShowsTheSameTexts)
{
    TAboutBox1 box;
    struct Shown {
        std::string Product, Version, Copyright, Comments;
        bool operator==(const Shown&) const = default;
    };
    // Filled once, as the main window fills it: neither showing may put the
    // form's own texts back, and the product name is the form's.
    const Shown filled {"Vantrel Image Viewer", "Version: " VANTREL_VERSION, "Copyright \u00A9 1998 Vantrel Software",
                        "1998 Nov 20"};
    box.Version->SetCaption(filled.Version);
    box.Copyright->SetCaption(filled.Copyright);
    box.Comments->SetCaption(filled.Comments);
    std::vector<Shown> seen;
    std::vector<int> results;
    for (int i = 0; i < 2; ++i) {
        // The handler may hold i by reference, because it runs inside the ShowModal call of the
        // same pass, before i changes.
        QTimer::singleShot(0, &box, [&] {
            seen.push_back({box.ProductName->text().toStdString(), box.Version->text().toStdString(),
                            box.Copyright->text().toStdString(), box.Comments->text().toStdString()});
            // The first showing is closed by the button itself, the second by the Return key,
            // which reaches OK as the default button.
            if (i == 0)
                box.OKButton->click();
            else
                QTest::keyClick(&box, Qt::Key_Return);
        });
        results.push_back(box.ShowModal());
        EXPECT_FALSE(box.isVisible());
    }
    // Stops the test here if a handler did not run, since the next lines index both elements.
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], filled);
    EXPECT_EQ(seen[1], filled);
    EXPECT_EQ(results, (std::vector<int> {mrOk, mrOk}));
}

TEST_F(AboutBox, BuiltOnFirstUseMatchesBuiltAtOnce)
{
    TAboutBox1 atOnce;
    // Caption and client size must already be right while the controls do not exist yet.
    TAboutBox1 late(TForm::OnFirstShowing);
    EXPECT_FALSE(late.ComponentsCreated());
    EXPECT_EQ(late.Caption(), "About Image Viewer");
    EXPECT_EQ(late.ClientWidth(), 298);
    std::vector<std::string> seen;
    for (TAboutBox1* box : {&atOnce, &late}) {
        // The main window builds the controls before it fills them.
        box->CreateComponents();
        box->Version->SetCaption("Version: " VANTREL_VERSION);
        QTimer::singleShot(0, box, [&] {
            seen.push_back(testforms::Describe(box));
            box->OKButton->click();
        });
        EXPECT_EQ(box->ShowModal(), mrOk);
    }
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[1], seen[0]);
    // Two equal descriptions could both lack the filled text, so its presence is checked
    // separately.
    EXPECT_NE(seen[0].find("'Version: " VANTREL_VERSION "'"), std::string::npos) << seen[0];

    // A showing with nothing filled in builds the controls too.
    TAboutBox shownFirst(TForm::OnFirstShowing);
    // OKButton is read when the handler runs, not when it is queued; at this point the form has
    // not built its controls.
    QTimer::singleShot(0, &shownFirst, [&] { shownFirst.OKButton->click(); });
    EXPECT_EQ(shownFirst.ShowModal(), mrOk);
    TAboutBox base;
    EXPECT_EQ(testforms::Describe(&shownFirst), testforms::Describe(&base));
}

}  // namespace
