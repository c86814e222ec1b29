#include "file_dialog.h"

#include "forms.h"
#include "sysutils.h"
#include "x11_window.h"

#include <algorithm>

#include <QAbstractFileIconProvider>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QTreeView>

std::function<bool(TOpenDialog&)> TOpenDialog::ExecuteHook;

static std::vector<std::string> splitBar(const std::string& text)
{
    std::vector<std::string> parts;
    size_t start = 0;
    while (start <= text.size()) {
        const size_t bar = text.find('|', start);
        if (bar == std::string::npos) {
            parts.push_back(text.substr(start));
            break;
        }
        parts.push_back(text.substr(start, bar - start));
        start = bar + 1;
    }
    return parts;
}

std::vector<std::string> TOpenDialog::NameFilters() const
{
    std::vector<std::string> filters;
    const auto parts = splitBar(Filter);
    for (size_t i = 0; i + 1 < parts.size(); i += 2) {
        std::string description = parts[i];
        const auto paren = description.find(" (");
        if (paren != std::string::npos)
            description.erase(paren);
        std::string patterns;
        std::string list = parts[i + 1];
        size_t start = 0;
        while (start <= list.size()) {
            size_t end = list.find(';', start);
            if (end == std::string::npos)
                end = list.size();
            const std::string one = list.substr(start, end - start);
            start = end + 1;
            if (one.empty())
                continue;
            const std::string upper = AsciiUpper(one);
            patterns += (patterns.empty() ? "" : " ") + one;
            if (upper != one)
                patterns += " " + upper;
        }
        filters.push_back(description + " (" + patterns + ")");
    }
    return filters;
}

namespace {

// The widest text each detail column shows for the files the filters let
// through: sizes up to four digits in every unit, the types of the filters'
// extensions and of folders, a date in every month.
QStringList columnSamples(int column, const QStringList& filters, const QAbstractFileIconProvider* icons)
{
    QStringList samples;
    const QLocale locale = QLocale::system();
    if (column == 1) {
        for (qint64 unit = 1; unit <= qint64(1) << 40; unit <<= 10)
            samples << locale.formattedDataSize(unit * 1023 + (unit > 1 ? unit - unit / 100 : 0));
    } else if (column == 2) {
        const QMimeDatabase mimes;
        for (const QString& filter : filters) {
            // "Description (*.a *.A)"
            const qsizetype open = filter.lastIndexOf(QLatin1Char('('));
            const QString patterns = filter.mid(open + 1).chopped(filter.endsWith(QLatin1Char(')')) ? 1 : 0);
            for (const QString& pattern : patterns.split(QLatin1Char(' '), Qt::SkipEmptyParts))
                samples << mimes.mimeTypeForFile(pattern, QMimeDatabase::MatchExtension).comment();
        }
        if (icons)
            samples << icons->type(QFileInfo(QDir::rootPath()));
    } else if (column == 3) {
        for (int month = 1; month <= 12; ++month)
            samples << locale.toString(QDateTime(QDate(2000, month, 28), QTime(20, 58, 58)), QLocale::ShortFormat);
    }
    return samples;
}

// Qt's file dialog reads double quotes in its name box as a list of several
// names, so a file called say "cheese".jpg could neither be typed nor opened
// once chosen. Here a name box with a double quote that names an existing
// file or folder as it stands is taken as that one name; anything else is
// left to Qt (wildcards, ~, lists).
// Its detail columns are also made wide enough for what they show: Qt sizes
// them for short English texts and cuts sizes, types and dates.
class TFileDialog : public QFileDialog {
public:
    explicit TFileDialog(QWidget* owner) : QFileDialog(owner) { }

    // After the options are set: Qt builds its widgets only for its own dialog.
    void Prepare()
    {
        FNameEdit = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        auto* buttons = findChild<QDialogButtonBox*>(QStringLiteral("buttonBox"));
        FOpenButton = buttons ? buttons->button(QDialogButtonBox::Open) : nullptr;
        FTree = findChild<QTreeView*>(QStringLiteral("treeView"));
        if (FTree)
            PrepareColumns();
        if (!FNameEdit)
            return;
        // Runs after Qt's own handler, which may have greyed Open.
        connect(FNameEdit, &QLineEdit::textChanged, this, [this] {
            if (FOpenButton && !LiteralName().isEmpty())
                FOpenButton->setEnabled(true);
        });
        FNameEdit->installEventFilter(this);
    }

    QString Chosen() const { return FChosen.isEmpty() ? selectedFiles().value(0) : FChosen; }

    void accept() override
    {
        const QString literal = LiteralName();
        if (literal.isEmpty()) {
            if (FNameEdit && FNameEdit->text().contains(QLatin1Char('"')) && !QtReadingExists()) {
                // Qt would name only the quoted part as missing.
                QMessageBox::warning(this, windowTitle(),
                                     QFileDialog::tr("%1\nFile not found.\nPlease verify the "
                                                     "correct file name was given.")
                                         .arg(FNameEdit->text()));
                return;
            }
            QFileDialog::accept();
            return;
        }
        const QFileInfo info(literal);
        if (info.isDir()) {
            setDirectory(info.absoluteFilePath());
            FNameEdit->clear();
            return;
        }
        FChosen = info.absoluteFilePath();
        QDialog::accept();
    }

protected:
    // Only once shown are the list's width and the dialog's place known; the
    // window is not on screen yet.
    void showEvent(QShowEvent* event) override
    {
        QFileDialog::showEvent(event);
        if (!FTree || FWidened)
            return;
        FWidened = true;
        int needed = 2 * FTree->frameWidth() + FTree->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, FTree);
        for (const int width : FNeeded)
            needed += width;
        QRect frame = geometry();
        int wider = needed - FTree->width();
        if (const QScreen* screen = this->screen())
            wider = std::min(wider, WorkArea(*screen).width() - frameGeometry().width());
        if (wider <= 0)
            return;
        // Wider about the same centre, as Qt placed it over the main window.
        frame.adjust(-wider / 2, 0, wider - wider / 2, 0);
        if (const QScreen* screen = this->screen())
            frame.moveLeft(std::max(frame.left(), WorkArea(*screen).left()));
        setGeometry(frame);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Enter in the name box opens such a name even while Qt keeps Open
        // greyed, and says what is wrong with a quoted name Qt cannot read.
        if (watched == FNameEdit && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter) &&
                (!LiteralName().isEmpty() || FNameEdit->text().contains(QLatin1Char('"')))) {
                accept();
                return true;
            }
        }
        return QFileDialog::eventFilter(watched, event);
    }

private:
    // The existing file or folder the name box names as typed, when the text
    // holds a double quote; empty otherwise (Qt's own reading then holds).
    QString LiteralName() const
    {
        if (!FNameEdit)
            return {};
        const QString text = FNameEdit->text();
        if (!text.contains(QLatin1Char('"')))
            return {};
        const QFileInfo info(QDir::isAbsolutePath(text) ? text : directory().absoluteFilePath(text));
        return info.exists() ? info.absoluteFilePath() : QString();
    }

    // Whether Qt's own reading of the name box (quotes as a list) names only
    // existing entries, as for "a.jpg" typed with quotes around a plain name.
    // A reading of nothing but stray quotes is the folder itself.
    bool QtReadingExists() const
    {
        const QStringList files = selectedFiles();
        const QString here = directory().absolutePath();
        return !files.isEmpty() && std::all_of(files.begin(), files.end(), [&](const QString& f) {
            const QFileInfo info(f);
            return info.exists() && info.absoluteFilePath() != here;
        });
    }

    void PrepareColumns()
    {
        QHeaderView* header = FTree->header();
        const QFontMetrics metrics(FTree->font());
        // The item delegate's text margins on either side.
        const int margins = 2 * (FTree->style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, FTree) + 1) + 4;
        const int columns = std::min(header->count(), int(std::size(FNeeded)));
        for (int column = 0; column < columns; ++column) {
            int width = std::max(header->sectionSize(column), header->sectionSizeHint(column));
            for (const QString& sample : columnSamples(column, nameFilters(), iconProvider()))
                width = std::max(width, metrics.horizontalAdvance(sample) + margins);
            FNeeded[column] = width;
            header->resizeSection(column, width);
        }
        // Names, and any type the contents of a file reveal, once the folder is read.
        if (auto* model = findChild<QFileSystemModel*>())
            connect(model, &QFileSystemModel::directoryLoaded, this,
                    [this] { QTimer::singleShot(0, this, [this] { FitColumnsToContents(); }); });
    }

    // Columns grow to what the folder holds, the name column only as far as
    // the others stay in view.
    void FitColumnsToContents()
    {
        QHeaderView* header = FTree->header();
        const int columns = std::min(header->count(), int(std::size(FNeeded)));
        int others = 0;
        for (int column = 1; column < columns; ++column) {
            FNeeded[column] = std::max(FNeeded[column], ContentWidth(column));
            others += FNeeded[column];
        }
        const int name = std::min(ContentWidth(0), FTree->viewport()->width() - others);
        FNeeded[0] = std::max(FNeeded[0], name);
        for (int column = 0; column < columns; ++column)
            if (header->sectionSize(column) < FNeeded[column])
                header->resizeSection(column, FNeeded[column]);
    }

    // QTreeView hides the hint it overrides; the view's own rows decide.
    int ContentWidth(int column) const
    {
        return static_cast<const QAbstractItemView*>(FTree)->sizeHintForColumn(column);
    }

    QLineEdit* FNameEdit = nullptr;
    QPushButton* FOpenButton = nullptr;
    QTreeView* FTree = nullptr;
    int FNeeded[4] = {};
    bool FWidened = false;
    QString FChosen;
};

}  // namespace

bool TOpenDialog::Execute()
{
    if (ExecuteHook)
        return ExecuteHook(*this);
    // Qt's dialog keeps its folders, places and columns in a per-user
    // settings file that it rewrites on closing; the viewer writes no file.
    // Under a path that can never be a folder, its settings are read-only
    // and empty.
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, QStringLiteral("/dev/null/settings"));
    TFileDialog dialog(FOwner);
    dialog.setOption(QFileDialog::DontUseNativeDialog, true);
    dialog.setFileMode((Options & ofFileMustExist) ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    QStringList filters;
    for (const auto& f : NameFilters())
        filters << QString::fromStdString(f);
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog.selectNameFilter(filters[FilterIndex - 1]);
    dialog.Prepare();
    const int result = dialog.exec();
    // The window below is painted again now, not after the load that follows.
    if (FOwner && FOwner->window()->isVisible())
        FOwner->window()->repaint();
    if (result != QDialog::Accepted)
        return false;
    const QString chosen = dialog.Chosen();
    if (chosen.isEmpty())
        return false;
    FileName = chosen.toStdString();
    return true;
}
