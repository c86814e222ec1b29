// The real Open dialog on the offscreen platform, answered from inside its
// modal loop: the names a user types or picks, the filters it offers and
// whether its columns can be read at the first showing.
#include "app_fixture.h"
#include "file_dialog.h"
#include "forms.h"
#include "test_paths.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QHeaderView>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <functional>
#include <gtest/gtest.h>

namespace {

// Every test goes through Run, which blocks in Execute while a polling timer waits for the dialog
// to appear and then hands it to the test's answer function. That function types, clicks or reads
// inside the modal loop and leaves what it saw in the test's own variables, which are checked
// mostly after Run has returned. A dialog still open after the answer is cancelled, so a false
// result from Run means that nothing was accepted. Files are created in a folder of the test's
// own, which is also the current directory while the test runs.
const char* const kFilter = "GIF files (*.gif)|*.gif|JPEG files (*.jpeg)|*.jpeg|JPEG files (*.jpg)|*.jpg|"
                            "Targa graphics files (*.tga)|*.tga|Windows bitmap files (*.bmp)|*.bmp";

// A 1x1 GIF: only its name and kind matter to the dialog.
const std::string kGif("GIF89a\x01\0\x01\0\x80\0\0\0\0\0\xff\xff\xff"
                       ",\0\0\0\0\x01\0\x01\0\0\x02\x02\x44\x01\0;",
                       35);

// Changes two things that belong to the whole process: the environment, once for the suite, and
// the current directory, which is put back after each test.
class OpenDialog : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Qt's dialog would keep its state per user: never the real user's here.
        qputenv("HOME", Home().c_str());
        // The suite's set-up runs before the first SetUp, so no dialog of this suite opens with
        // the old values. WritesNoFile looks for this very folder.
        qputenv("XDG_CONFIG_HOME", (Home() + "/.config").c_str());
    }

    static std::string Home() { return testpaths::ScratchDir() + "/home"; }

    void SetUp() override
    {
        testapp::EnsureApplication();
        // Named after the running test, so files made by one test do not turn up in another's
        // listing.
        FFolder = testpaths::ScratchDir() + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        QDir().mkpath(QString::fromStdString(FFolder));
        // Has to be read before setCurrent below, as TearDown returns to it.
        FPrevious = QDir::currentPath();
        // No initial folder is set: the dialog starts in the current one.
        QDir::setCurrent(QString::fromStdString(FFolder));
    }

    void TearDown() override { QDir::setCurrent(FPrevious); }

    // The content is the same small GIF whatever the extension says; the returned full path is
    // what a test passes on to pick or type the file.
    std::string Put(const std::string& name)
    {
        const std::string path = FFolder + "/" + name;
        testpaths::WriteFile(path, kGif);
        return path;
    }

    // Runs File > Open's dialog; `answer` acts on it once it is up and
    // ends it itself or leaves it to be cancelled.
    bool Run(const std::function<void(QFileDialog&)>& answer, std::string& chosen)
    {
        QWidget owner;
        TOpenDialog dialog(&owner);
        dialog.Filter = kFilter;
        // Counted from 1, so this selects the GIF entry, the first in kFilter.
        dialog.FilterIndex = 1;
        // The tests with missing names depend on this option: without it a name that does not
        // exist could be accepted.
        dialog.Options = ofFileMustExist;
        bool answered = false;
        // A std::function, so that the lambda can name itself to be queued again. The references
        // it holds stay valid because Execute does not return while the dialog is open.
        std::function<void()> poll = [&] {
            auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            // The cast gives null both when no modal widget is up and when it is of another kind;
            // either way the poll tries again after 10 ms.
            if (!shown || !shown->isVisible()) {
                QTimer::singleShot(10, poll);
                return;
            }
            // Set before the answer runs: a failed ASSERT in there returns only from the answer
            // function, and control still comes back here.
            answered = true;
            // Qt starts in the folder last visited in this process.
            shown->setDirectory(QString::fromStdString(FFolder));
            answer(*shown);
            // An accepted dialog is already hidden. Without the reject, one left open would keep
            // Execute from ever returning.
            if (shown->isVisible())
                shown->reject();
        };
        QTimer::singleShot(0, poll);
        const bool accepted = dialog.Execute();
        // Catches an Execute that returned before the dialog was seen, which a test expecting
        // false would otherwise take for a cancel.
        EXPECT_TRUE(answered);
        chosen = dialog.FileName;
        return accepted;
    }

    std::string FFolder;
    QString FPrevious;
};

// The object name is the one Qt's own dialog gives its name field; a dialog without such a child
// yields null, so the result may need checking before use.
QLineEdit* NameBox(QFileDialog& d) { return d.findChild<QLineEdit*>("fileNameEdit"); }

QPushButton* OpenButton(QFileDialog& d)
{
    auto* buttons = d.findChild<QDialogButtonBox*>("buttonBox");
    return buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
}

// The text of the next message box shown, which is then closed.
void CatchBox(QString& text)
{
    std::function<void()> poll;
    poll = [&text, poll]() mutable {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        // While the box is not up yet, the active modal widget is the file dialog itself, for
        // which the cast gives null.
        if (!box) {
            // The retry starts CatchBox afresh instead of using the local poll, which is gone once
            // this call has returned. The caller's text must outlive the timers.
            QTimer::singleShot(10, [&text] { CatchBox(text); });
            return;
        }
        text = box->text();
        box->accept();
    };
    QTimer::singleShot(0, poll);
}

TEST_F(OpenDialog, OffersTheFiveFiltersGifFirst)
{
    std::string chosen;
    QStringList filters;
    QString selected;
    // Starts with a value other than the expected one, so an answer that never ran cannot pass the
    // check.
    QFileDialog::FileMode mode = QFileDialog::AnyFile;
    Run(
        [&](QFileDialog& d) {
            filters = d.nameFilters();
            selected = d.selectedNameFilter();
            mode = d.fileMode();
        },
        chosen);
    // The pattern in each label of kFilter is replaced by the lower- and upper-case forms: "GIF
    // files (*.gif)|*.gif" becomes "GIF files (*.gif *.GIF)".
    const QStringList expected = {"GIF files (*.gif *.GIF)", "JPEG files (*.jpeg *.JPEG)", "JPEG files (*.jpg *.JPG)",
                                  "Targa graphics files (*.tga *.TGA)", "Windows bitmap files (*.bmp *.BMP)"};
    EXPECT_EQ(filters, expected);
    EXPECT_EQ(selected, expected.first());
    EXPECT_EQ(mode, QFileDialog::ExistingFile);
}

TEST_F(OpenDialog, NamesAreTakenAsTheyStand)
{
    // Only Typed uses the row's typed text; TypedInFull and Chosen work with the full path
    // returned by Put, which is why their rows leave it empty.
    enum How { Typed, TypedInFull, Chosen };
    enum Press { Enter, OpenButtonClick };
    const struct {
        const char* file;  // created in the folder
        const char* typed;  // what goes into the name box; "" picks `file` in the list
        How how;
        Press press;
        const char* opened;  // under the folder
    } cases[] = {
        {"say \"cheese\".jpg", "say \"cheese\".jpg", Typed, Enter, "say \"cheese\".jpg"},
        {"say \"cheese\".jpg", "say \"cheese\".jpg", Typed, OpenButtonClick, "say \"cheese\".jpg"},
        {"say \"cheese\".jpg", "", TypedInFull, Enter, "say \"cheese\".jpg"},
        {"\"quoted\" pic.gif", "", Chosen, Enter, "\"quoted\" pic.gif"},
        {"\"quoted\" pic.gif", "", Chosen, OpenButtonClick, "\"quoted\" pic.gif"},
        {"été à Zürich.bmp", "été à Zürich.bmp", Typed, Enter, "été à Zürich.bmp"},
        {"two  blanks .tga", "two  blanks .tga", Typed, OpenButtonClick, "two  blanks .tga"},
        // Quotes around a plain name still mean that name.
        {"plain.gif", "\"plain.gif\"", Typed, Enter, "plain.gif"},
        // A typed name opens whichever filter is chosen.
        {"photo.TGA", "photo.TGA", Typed, Enter, "photo.TGA"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const std::string path = Put(c.file);
        std::string chosen;
        const bool accepted = Run(
            [&](QFileDialog& d) {
                QLineEdit* box = NameBox(d);
                // A failure leaves only this lambda; Run then cancels the dialog and the accepted
                // check below fails as well.
                ASSERT_NE(box, nullptr);
                if (c.how == Chosen)
                    d.selectFile(QString::fromStdString(path));
                else if (c.how == TypedInFull)
                    box->setText(QString::fromStdString(path));
                else
                    box->setText(QString::fromUtf8(c.typed));
                if (c.press == Enter) {
                    QTest::keyClick(box, Qt::Key_Return);
                } else {
                    QPushButton* open = OpenButton(d);
                    ASSERT_NE(open, nullptr);
                    // Checked before the click, since a disabled button ignores the mouse and the
                    // failure would show only as a cancelled dialog.
                    EXPECT_TRUE(open->isEnabled());
                    QTest::mouseClick(open, Qt::LeftButton);
                }
            },
            chosen);
        EXPECT_TRUE(accepted);
        EXPECT_EQ(chosen, FFolder + "/" + c.opened);
    }
}

TEST_F(OpenDialog, FoldersAndMissingNamesKeepTheDialogOpen)
{
    const std::string sub = FFolder + "/sub \"dir\"";
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(sub)));
    Put("say \"cheese\".jpg");

    std::string chosen;
    QString directory;
    bool stillShown = false;
    // False is the right outcome: Return on a folder's name enters the folder, and Run then
    // cancels the dialog that stayed open.
    EXPECT_FALSE(Run(
        [&](QFileDialog& d) {
            NameBox(d)->setText("sub \"dir\"");
            QTest::keyClick(NameBox(d), Qt::Key_Return);
            // Read inside the answer, because the dialog no longer exists after Run.
            directory = d.directory().absolutePath();
            stillShown = d.isVisible();
        },
        chosen));
    EXPECT_TRUE(stillShown);
    EXPECT_EQ(directory.toStdString(), sub);

    // The last row is the existing file's name with one quote too many, so it must be reported as
    // missing rather than trimmed to the file that is there.
    const struct {
        const char* typed;
        const char* named;  // first line of the box
    } missing[] = {
        {"say \"nothing\".jpg", "say \"nothing\".jpg"},
        {"\"nothing.gif\"", "\"nothing.gif\""},
        {"say \"cheese\".jpg\"", "say \"cheese\".jpg\""},
    };
    for (const auto& m : missing) {
        SCOPED_TRACE(m.typed);
        QString text;
        // Still true from the previous run, so it is cleared to keep an old result from passing
        // the check.
        stillShown = false;
        EXPECT_FALSE(Run(
            [&](QFileDialog& d) {
                NameBox(d)->setText(QString::fromUtf8(m.typed));
                // Queued before the key press, because the press may not return until the message
                // box is closed.
                CatchBox(text);
                QTest::keyClick(NameBox(d), Qt::Key_Return);
                stillShown = d.isVisible();
            },
            chosen));
        EXPECT_TRUE(stillShown);
        EXPECT_EQ(text.section('\n', 0, 0).toStdString(), m.named);
        EXPECT_TRUE(text.contains("File not found")) << text.toStdString();
    }
}

TEST_F(OpenDialog, WritesNoFile)
{
    const std::string name = Put("say \"cheese\".jpg");
    // Taken after Put, so the listing already holds the picture; hidden entries are included to
    // notice a settings file whose name starts with a dot.
    const QString before = QDir(QString::fromStdString(FFolder)).entryList(QDir::AllEntries | QDir::Hidden).join('|');
    std::string chosen;
    EXPECT_TRUE(Run(
        [&](QFileDialog& d) {
            d.selectFile(QString::fromStdString(name));
            QTest::keyClick(NameBox(d), Qt::Key_Return);
        },
        chosen));
    // A second run that is cancelled, as settings could be saved on either way of closing.
    Run([](QFileDialog&) {}, chosen);
    // Qt's own place for its dialog's settings, and the folder shown.
    EXPECT_FALSE(QFileInfo::exists(QString::fromStdString(Home() + "/.config"))) << "a settings file was written";
    EXPECT_EQ(QDir(QString::fromStdString(FFolder)).entryList(QDir::AllEntries | QDir::Hidden).join('|'), before);
}

TEST_F(OpenDialog, ColumnsShowTheirTextsInFullAtFirstShowing)
{
    Put("a picture with a long name, 2026.gif");
    // 700 x 1024 + 35 = 716835 bytes, which gives the size column a longer text than a 35-byte
    // file does.
    testpaths::WriteFile(FFolder + "/large.gif", kGif + std::string(700 * 1024, '\0'));
    ASSERT_TRUE(QDir().mkpath(QString::fromStdString(FFolder + "/holidays")));

    std::string chosen;
    Run(
        [&](QFileDialog& d) {
            auto* tree = d.findChild<QTreeView*>("treeView");
            ASSERT_NE(tree, nullptr);
            QAbstractItemModel* model = tree->model();
            // Qt reads the folder in the background.
            QElapsedTimer waited;
            waited.start();
            // Two files and one folder make three rows. qWait keeps the event loop running,
            // without which the rows could not arrive; the wait ends after ten seconds at the
            // latest.
            while (model->rowCount(tree->rootIndex()) < 3 && waited.elapsed() < 10000)
                QTest::qWait(10);
            ASSERT_EQ(model->rowCount(tree->rootIndex()), 3) << d.directory().absolutePath().toStdString();
            // Lets layout work queued by the new rows finish before widths are measured.
            QApplication::processEvents();
            const QHeaderView* header = tree->header();
            const QFontMetrics metrics(tree->font());
            int total = 0;
            for (int column = 0; column < 4; ++column)
                total += header->sectionSize(column);
            EXPECT_LE(total, tree->viewport()->width()) << "a column is scrolled out of view";
            // Column 0, the name, is left out of this check; for it only the total width above
            // counts.
            for (int row = 0; row < 3; ++row)
                for (int column = 1; column < 4; ++column) {
                    const QModelIndex cell = model->index(row, column, tree->rootIndex());
                    const QString text = cell.data().toString();
                    // A folder has no size.
                    const bool folder = model->hasChildren(cell.siblingAtColumn(0));
                    // For the folder "holidays" column 1 must be empty and columns 2 and 3 filled;
                    // for the two files all three must hold text.
                    EXPECT_EQ(text.isEmpty(), folder && column == 1) << row << "," << column;
                    // Strictly less, so a text that exactly fills its column counts as too wide.
                    EXPECT_LT(metrics.horizontalAdvance(text), header->sectionSize(column)) << text.toStdString();
                }
            // The available area leaves out space reserved by the desktop, and frameGeometry
            // includes the window's frame, so the whole window must fit.
            const QRect screen = d.screen()->availableGeometry();
            EXPECT_TRUE(screen.contains(d.frameGeometry())) << d.frameGeometry().width();
        },
        chosen);
}

}  // namespace
