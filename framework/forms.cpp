#include "forms.h"

#include "controls.h"
#include "platform.h"

#include <algorithm>

#include <QAbstractFileIconProvider>
#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QSettings>
#include <QStyle>
#include <QTimer>
#include <QTreeView>
#include <QVBoxLayout>

TApplication* Application = nullptr;

void GuardedCall(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (const std::exception& e) {
        if (Application)
            Application->HandleException(e);
    } catch (...) {
        if (Application)
            Application->HandleException(Exception("Unknown error"));
    }
}

QString PlainToolTip(const std::string& text)
{
    if (text.empty())
        return {};
    // Qt guesses whether a tooltip is markup; escaping inside a rich-text
    // paragraph makes every character show as itself.
    return QStringLiteral("<p style='white-space:pre'>") + QString::fromStdString(text).toHtmlEscaped() +
           QStringLiteral("</p>");
}

// ---- TApplication ----

TApplication::TApplication(int argc, char** argv)
{
    for (int i = 0; i < argc; ++i)
        FArgs.emplace_back(argv[i] ? argv[i] : "");
    FQtName = argc > 0 && argv[0] ? argv[0] : "vantrel";
    FQtArgv[0] = FQtName.data();
    FQtArgc = 1;
    FQt = std::make_unique<QApplication>(FQtArgc, FQtArgv);
    Application = this;
    InstallFormsPlatformProviders();
}

TApplication::~TApplication()
{
    SetMainFormColorProvider(nullptr);
    SetFullScreenClientSizeProvider(nullptr);
    if (Application == this)
        Application = nullptr;
}

void TApplication::RegisterForm(TForm* form)
{
    if (!FMainForm)
        FMainForm = form;
}

void TApplication::UnregisterForm(TForm* form)
{
    if (FMainForm == form)
        FMainForm = nullptr;
}

void TApplication::Run()
{
    if (FMainForm && !FTerminated) {
        FMainForm->show();
        FMainForm->activateWindow();
        FMainForm->setFocus();
        QApplication::exec();
    }
}

void TApplication::Terminate()
{
    FTerminated = true;
    QCoreApplication::exit(0);
}

std::string TApplication::ParamStr(int index) const
{
    if (index < 0 || index >= static_cast<int>(FArgs.size()))
        return {};
    return FArgs[index];
}

int TApplication::MessageBox(const std::string& text, const std::string& caption, int flags)
{
    if (MessageBoxHook)
        return MessageBoxHook(text, caption, flags);
    QString shown = QString::fromStdString(text);
    // A lone carriage return is a line break on the design's platform.
    shown.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    shown.replace(QChar('\r'), QChar('\n'));
    QMessageBox box(FMainForm && FMainForm->isVisible() ? FMainForm : nullptr);
    box.setTextFormat(Qt::PlainText);
    box.setIcon((flags & 0xF0) == MB_ICONERROR ? QMessageBox::Critical : QMessageBox::Information);
    box.setWindowTitle(QString::fromStdString(caption));
    box.setText(shown);
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
    return IDOK;
}

void TApplication::HandleException(const std::exception& e)
{
    std::string message = e.what();
    if (message.empty())
        message = "Unknown error";
    MessageBox(message, FTitle, MB_ICONERROR);
}

// ---- Platform answers that need the widgets ----

void InstallFormsPlatformProviders()
{
    SetMainFormColorProvider([] {
        return Application && Application->MainForm() ? Application->MainForm()->Color() : clBtnFace;
    });
    SetFullScreenClientSizeProvider([] {
        QScreen* screen = QGuiApplication::primaryScreen();
        if (!screen)
            return TSize {1024, 768};
        const QRect area = screen->availableGeometry();
        // A full-screen window loses its title bar; the side frames lie off screen.
        int titleBar = 0;
        if (Application && Application->MainForm() && Application->MainForm()->isVisible()) {
            const TForm* form = Application->MainForm();
            titleBar = form->geometry().top() - form->frameGeometry().top();
        } else {
            titleBar = QApplication::style()->pixelMetric(QStyle::PM_TitleBarHeight);
        }
        return TSize {area.width(), area.height() - titleBar};
    });
}

// ---- Controls ----

void SetBounds(QWidget* widget, int left, int top, int width, int height)
{
    widget->setGeometry(left, top, width, height);
}

TLabel::TLabel(QWidget* parent, const std::string& caption) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setAlignment(Qt::AlignLeft | Qt::AlignTop);
    SetCaption(caption);
}

void TLabel::SetCaption(const std::string& caption)
{
    FCaption = caption;
    setText(QString::fromStdString(caption));
    Fit();
}

void TLabel::SetHint(const std::string& hint)
{
    FHint = hint;
    UpdateToolTip();
}

void TLabel::SetShowHint(bool value)
{
    FShowHint = value;
    UpdateToolTip();
}

void TLabel::UpdateToolTip() { setToolTip(FShowHint ? PlainToolTip(FHint) : QString()); }

void TLabel::SetWordWrap(bool value)
{
    setWordWrap(value);
    Fit();
}

void TLabel::SetAutoSize(bool value)
{
    FAutoSize = value;
    Fit();
}

void TLabel::SetPosition(int left, int top) { move(left, top); }

void TLabel::Fit()
{
    if (!FAutoSize)
        return;
    if (wordWrap()) {
        // A wrapping label keeps its width and grows downwards.
        const int w = width() > 1 ? width() : sizeHint().width();
        resize(w, heightForWidth(w) > 0 ? heightForWidth(w) : sizeHint().height());
    } else {
        resize(sizeHint());
    }
}

// ---- TImage ----

TImage::TImage(QWidget* parent) : QWidget(parent), FPicture(std::make_unique<TPicture>())
{
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    FPicture->OnChange = [this](TObject*) { PictureChanged(); };
    FPicture->OnProgress = [this](TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow,
                                  const TRect& r, const std::string& msg) {
        PictureProgress(sender, stage, percent, redrawNow, r, msg);
    };
}

TImage::~TImage()
{
    FPicture->OnChange = nullptr;
    FPicture->OnProgress = nullptr;
}

void TImage::SetStretch(bool value)
{
    if (FStretch != value) {
        FStretch = value;
        update();
    }
}

TRect TImage::DestRect()
{
    TGraphic* graphic = FPicture->Graphic();
    if (!graphic)
        return {};
    if (FStretch)
        return {0, 0, width(), height()};
    const int w = graphic->Width();
    const int h = graphic->Height();
    if (Center) {
        const int left = (width() - w) / 2;
        const int top = (height() - h) / 2;
        return {left, top, left + w, top + h};
    }
    return {0, 0, w, h};
}

void TImage::PictureChanged() { update(); }

void TImage::PictureProgress(TObject* sender, TProgressStage stage, uint8_t percent, bool redrawNow, const TRect& r,
                             const std::string& msg)
{
    if (IncrementalDisplay && redrawNow && !FPainting && isVisible())
        repaint();
    if (OnProgress)
        OnProgress(sender, stage, percent, redrawNow, r, msg);
}

void TImage::SchedulePreparation()
{
    if (FPreparationScheduled)
        return;
    FPreparationScheduled = true;
    std::weak_ptr<TGraphic> weak = FPicture->GraphicPtr();
    // Slow preparation (a JPEG decode) runs outside the paint, so that its
    // progress reports can repaint the rows as they arrive.
    QTimer::singleShot(0, this, [this, weak] {
        FPreparationScheduled = false;
        std::shared_ptr<TGraphic> graphic = weak.lock();
        if (!graphic || graphic != FPicture->GraphicPtr())
            return;
        GuardedCall([&] {
            if (graphic->NeedsPreparation())
                graphic->Prepare();
        });
        update();
    });
}

void TImage::paintEvent(QPaintEvent*)
{
    std::shared_ptr<TGraphic> graphic = FPicture->GraphicPtr();
    if (!graphic)
        return;
    if (graphic->NeedsPreparation()) {
        SchedulePreparation();
        return;
    }
    QPainter painter(this);
    TCanvas canvas(painter);
    FPainting = true;
    std::string error;
    try {
        canvas.StretchDraw(DestRect(), *graphic);
    } catch (const std::exception& e) {
        error = e.what();
    }
    FPainting = false;
    // An error while painting is reported after the paint, not from inside it.
    if (!error.empty())
        QTimer::singleShot(0, this, [error] {
            if (Application)
                Application->HandleException(Exception(error));
        });
}

// ---- Menus ----

TMainMenu::TMainMenu(TForm& form) : FBar(new QMenuBar(&form)) { form.SetMenu(this); }

TMenuItem* TMainMenu::Add(const std::string& caption)
{
    auto item = std::make_unique<TMenuItem>();
    item->FCaption = caption;
    item->FMenu = FBar->addMenu(QString::fromStdString(caption));
    item->FAction = item->FMenu->menuAction();
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

TMenuItem* TMenuItem::Add(const std::string& caption, std::function<void()> onClick)
{
    auto item = std::make_unique<TMenuItem>();
    item->FCaption = caption;
    item->FOnClick = std::move(onClick);
    if (FMenu) {
        if (caption == "-") {
            item->FAction = FMenu->addSeparator();
        } else {
            item->FAction = FMenu->addAction(QString::fromStdString(caption));
            TMenuItem* raw = item.get();
            QObject::connect(item->FAction, &QAction::triggered, [raw] { raw->Click(); });
        }
    }
    FItems.push_back(std::move(item));
    return FItems.back().get();
}

void TMenuItem::Click()
{
    if (FOnClick)
        GuardedCall(FOnClick);
}

// ---- Open dialog ----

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
            std::string upper = one;
            for (auto& c : upper)
                if (c >= 'a' && c <= 'z')
                    c = static_cast<char>(c - 'a' + 'A');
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
    explicit TFileDialog(QWidget* owner)
        : QFileDialog(owner)
    {
    }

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
            wider = std::min(wider, screen->availableGeometry().width() - frameGeometry().width());
        if (wider <= 0)
            return;
        // Wider about the same centre, as Qt placed it over the main window.
        frame.adjust(-wider / 2, 0, wider - wider / 2, 0);
        if (const QScreen* screen = this->screen())
            frame.moveLeft(std::max(frame.left(), screen->availableGeometry().left()));
        setGeometry(frame);
    }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // Enter in the name box opens such a name even while Qt keeps Open
        // greyed, and says what is wrong with a quoted name Qt cannot read.
        if (watched == FNameEdit && event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if ((key == Qt::Key_Return || key == Qt::Key_Enter)
                && (!LiteralName().isEmpty() || FNameEdit->text().contains(QLatin1Char('"')))) {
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
            connect(model, &QFileSystemModel::directoryLoaded, this, [this] {
                QTimer::singleShot(0, this, [this] { FitColumnsToContents(); });
            });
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

    QWidget* owner() const { return parentWidget(); }
    // QTreeView hides the hint it overrides; the view's own rows decide.
    int ContentWidth(int column) const { return static_cast<const QAbstractItemView*>(FTree)->sizeHintForColumn(column); }

    QLineEdit* FNameEdit = nullptr;
    QPushButton* FOpenButton = nullptr;
    QTreeView* FTree = nullptr;
    int FNeeded[4] = {};
    bool FWidened = false;
    QString FChosen;
};

} // namespace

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
    if (dialog.exec() != QDialog::Accepted)
        return false;
    const QString chosen = dialog.Chosen();
    if (chosen.isEmpty())
        return false;
    FileName = chosen.toStdString();
    return true;
}

// ---- Timer ----

TTimer::TTimer(QObject* owner) : FTimer(new QTimer(owner))
{
    FTimer->setInterval(FInterval);
    QObject::connect(FTimer, &QTimer::timeout, [this] {
        if (OnTimer)
            GuardedCall(OnTimer);
    });
}

TTimer::~TTimer() = default;

void TTimer::SetEnabled(bool value)
{
    if (value)
        FTimer->start(FInterval);
    else
        FTimer->stop();
}

bool TTimer::Enabled() const { return FTimer->isActive(); }

void TTimer::SetInterval(int ms)
{
    FInterval = ms;
    FTimer->setInterval(ms);
}

// ---- TForm ----

TForm::TForm() : QWidget(nullptr), FClient(new QWidget(this))
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->addWidget(FClient);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    FClient->setFixedSize(100, 100);
    setFocusPolicy(Qt::StrongFocus);
    SetColor(clBtnFace);
    ApplyWindowFlags();
    if (Application)
        Application->RegisterForm(this);
}

TForm::~TForm()
{
    if (Application)
        Application->UnregisterForm(this);
}

void TForm::SetCaption(const std::string& caption) { setWindowTitle(QString::fromStdString(caption)); }

std::string TForm::Caption() const { return windowTitle().toStdString(); }

void TForm::SetClientSize(int width, int height)
{
    FClient->setFixedSize(std::max(0, width), std::max(0, height));
    adjustSize();
}

void TForm::SetClientWidth(int width) { SetClientSize(width, FClient->height()); }
void TForm::SetClientHeight(int height) { SetClientSize(FClient->width(), height); }
int TForm::ClientWidth() const { return FClient->width(); }
int TForm::ClientHeight() const { return FClient->height(); }

void TForm::SetPosition(TPosition position)
{
    FPosition = position;
    if (position == poScreenCenter)
        CentreOnScreen();
}

void TForm::CentreOnScreen()
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    adjustSize();
    const QRect area = screen->availableGeometry();
    const QSize frame = frameGeometry().size().isValid() && isVisible() ? frameGeometry().size() : size();
    move(area.left() + (area.width() - frame.width()) / 2, area.top() + (area.height() - frame.height()) / 2);
}

void TForm::SetBorderStyle(TFormBorderStyle style)
{
    FBorderStyle = style;
    ApplyWindowFlags();
}

void TForm::SetBorderIcons(int icons)
{
    FBorderIcons = icons;
    ApplyWindowFlags();
}

void TForm::ApplyWindowFlags()
{
    Qt::WindowFlags flags = Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint;
    if (FBorderStyle == bsDialog) {
        flags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint;
    } else {
        if (FBorderIcons & biSystemMenu)
            flags |= Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint;
        if (FBorderIcons & biMinimize)
            flags |= Qt::WindowMinimizeButtonHint;
        if ((FBorderIcons & biMaximize) && FBorderStyle == bsSizeable)
            flags |= Qt::WindowMaximizeButtonHint;
    }
    const bool wasVisible = isVisible();
    setWindowFlags(flags);
    if (wasVisible)
        show();
}

void TForm::SetColor(TColor color)
{
    FColor = color;
    const uint32_t rgb = ColorToRGB(color);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, QColor(rgb & 0xFF, (rgb >> 8) & 0xFF, (rgb >> 16) & 0xFF));
    setPalette(pal);
    setAutoFillBackground(true);
}

void TForm::SetHint(const std::string& hint)
{
    FHint = hint;
    UpdateToolTip();
}

void TForm::SetShowHint(bool value)
{
    FShowHint = value;
    UpdateToolTip();
}

void TForm::UpdateToolTip() { FClient->setToolTip(FShowHint ? PlainToolTip(FHint) : QString()); }

void TForm::SetMenu(TMainMenu* menu)
{
    FMenuBar = menu ? menu->Bar() : nullptr;
    if (auto* box = qobject_cast<QVBoxLayout*>(layout()))
        box->setMenuBar(FMenuBar);
}

void TForm::Close()
{
    if (FModalLoop) {
        if (FModalResult == mrNone)
            FModalResult = mrCancel;
        FModalLoop->quit();
        return;
    }
    if (Application && Application->MainForm() == this) {
        hide();
        Application->Terminate();
        return;
    }
    hide();
}

int TForm::ShowModal()
{
    if (FModalLoop)
        return mrNone;
    FModalResult = mrNone;
    setWindowModality(Qt::ApplicationModal);
    QEventLoop loop;
    FModalLoop = &loop;
    show();
    activateWindow();
    if (FModalResult == mrNone)
        loop.exec();
    FModalLoop = nullptr;
    hide();
    setWindowModality(Qt::NonModal);
    return FModalResult;
}

void TForm::SetModalResult(int result)
{
    FModalResult = result;
    if (result != mrNone && FModalLoop)
        FModalLoop->quit();
}

void TForm::KeyPress(char key)
{
    if (OnKeyPress) {
        GuardedCall([&] { OnKeyPress(this, key); });
    }
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (FPosition == poScreenCenter)
        CentreOnScreen();
    if (OnShow && !event->spontaneous())
        GuardedCall(OnShow);
}

void TForm::closeEvent(QCloseEvent* event)
{
    // The close box: a modal form ends its showing, the main form ends the program.
    if (FModalLoop) {
        event->ignore();
        Close();
        return;
    }
    event->accept();
    if (Application && Application->MainForm() == this)
        Application->Terminate();
}

void TForm::keyPressEvent(QKeyEvent* event)
{
    char key = 0;
    if (event->key() == Qt::Key_Escape)
        key = 27;
    else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        key = 13;
    else if (!event->text().isEmpty() && event->text().at(0).unicode() < 128)
        key = static_cast<char>(event->text().at(0).unicode());
    if (key == 13 && FDefaultButton && FDefaultButton->isVisible() && FDefaultButton->isEnabled()) {
        FDefaultButton->click();
        return;
    }
    if (key != 0) {
        KeyPress(key);
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}
