/*
 * Binds the main window's menu handlers, by handler name through MainMenus::setAction, to commands
 * on the active scheme window and the MDI area: new, open and save, print, background picture and
 * colour, grid, moving a label or element down, cascade, tile, minimize, about box and manual. The
 * Tools table adds one handler per entry, which only records a pending tool code or label kind in
 * the main window's Runtime. Run mode (Runtime::ProcessMode) blocks opening, creating and
 * edit-only tools. installMainCommands also makes the two hidden zoom boxes, whose text changes
 * redraw the active scheme.
 */
#include "MainCommands.h"

#include "KorvexWiring.h"
#include "MainMenus.h"
#include "SchemeServices.h"
#include "TForm1.h"
#include "TMain.h"

#include <Dialogs.h>
#include <FailureWords.h>
#include <Paths.h>
#include <Shell.h>

#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileInfo>
#include <QLabel>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPrinter>
#include <QRegularExpressionValidator>
#include <QStatusBar>
#include <QStyle>
#include <QVBoxLayout>

namespace korvex {

namespace {

// Captions of new panels are this prefix plus a number, and takeNewPanelCaption checks taken
// captions with the same prefix.
const QString PanelPrefix = QStringLiteral("Панель ");

// The element tools of the create commands: the tool code the next click
// on a scheme places, or a label kind.
struct Tool {
    // The menu handler name the entry's action is registered under.
    const char* handler;
    // Written to Runtime::PendingToolCode; unused when labelKind is non-zero.
    int code;
    // Non-zero makes the handler set Runtime::PendingLabelKind instead of a tool code.
    int labelKind;
    bool keepsSelection; // leaves the active window's selected element as it is
    // The handler does nothing while Runtime::ProcessMode is set.
    bool editOnly;
};
// Each entry yields one handler. Only the first is a label tool and edit-only, and only three keep
// the selection; code 126 is shared by N64Click and N109Click, so both items pick the same tool.
const Tool Tools[] = {
    {"N74Click", 0, 4, false, true},
    {"N24Click", 105, 0, true, false}, {"N25Click", 106, 0, true, false}, {"N28Click", 110, 0, true, false},
    {"N47Click", 111, 0, false, false}, {"N52Click", 112, 0, false, false}, {"N56Click", 113, 0, false, false},
    {"N59Click", 114, 0, false, false}, {"N57Click", 115, 0, false, false}, {"N58Click", 116, 0, false, false},
    {"N60Click", 117, 0, false, false}, {"Switch1Click", 121, 0, false, false}, {"N210Click", 122, 0, false, false},
    {"N61Click", 123, 0, false, false}, {"N62Click", 124, 0, false, false}, {"N64Click", 126, 0, false, false},
    {"N109Click", 126, 0, false, false}, {"N65Click", 127, 0, false, false},
    {"ProgressBar1Click", 128, 0, false, false}, {"N66Click", 129, 0, false, false},
    {"N67Click", 130, 0, false, false}, {"ProgressBar2Click", 131, 0, false, false},
    {"N15Click", 132, 0, false, false}, {"N36Click", 133, 0, false, false}, {"N38Click", 134, 0, false, false},
    {"N37Click", 135, 0, false, false}, {"N78Click", 136, 0, false, false}, {"N88Click", 137, 0, false, false},
    {"N91Click", 140, 0, false, false}, {"N92Click", 141, 0, false, false}, {"N93Click", 142, 0, false, false},
    {"N96Click", 150, 0, false, false}, {"N97Click", 151, 0, false, false}, {"N211Click", 155, 0, false, false},
    {"N98Click", 157, 0, false, false}, {"N212Click", 158, 0, false, false}, {"N213Click", 159, 0, false, false},
    {"N214Click", 160, 0, false, false}, {"AbValueInd1Click", 170, 0, false, false},
    {"AbBar1Click", 171, 0, false, false}, {"AbVBar1Click", 172, 0, false, false},
    {"AbHBar1Click", 173, 0, false, false}, {"AbThermometer1Click", 174, 0, false, false},
    {"AbTank1Click", 175, 0, false, false}, {"AbVMeter1Click", 176, 0, false, false},
    {"AbHMeter1Click", 177, 0, false, false}, {"Ab120Meter1Click", 178, 0, false, false},
    {"Ab180Meter1Click", 179, 0, false, false}, {"Ab270Meter1Click", 180, 0, false, false},
    {"AbMiniTrend1Click", 181, 0, false, false}, {"rend1Click", 182, 0, false, false},
    {"Dial1Click", 183, 0, false, false}, {"GearDial1Click", 184, 0, false, false},
    {"HSlider1Click", 185, 0, false, false}, {"VSlider1Click", 186, 0, false, false},
    {"LED1Click", 187, 0, false, false}, {"ColBitBtn1Click", 188, 0, false, false},
    {"RockerSwitch1Click", 189, 0, false, false}, {"oggleSwitch1Click", 190, 0, false, false},
    {"N110Click", 191, 0, false, false},
};

// An unsaved scheme has an empty file name; it gives an empty folder rather than a path QFileInfo
// would derive from an empty name.
QString folderOf(const QString& file)
{
    return file.isEmpty() ? QString() : QFileInfo(file).absolutePath();
}

// The save dialog of a scheme; the extension is added when the name has
// none, and a file of that name is replaced only when the operator says so.
QString askSchemeFile(const QString& title, const QString& filter, const QString& extension, const QString& folder)
{
    // An empty name means nothing was chosen, and the caller saves nothing.
    QString name = kvx::dialogs().saveFileName(title, folder, filter);
    if (name.isEmpty())
        return QString();
    // The replace question is asked here only for a name lacking the extension. Example: "plan"
    // becomes "plan.shm", and if plan.shm exists anything but Yes cancels; a name already ending
    // in ".shm" is returned as chosen.
    if (!name.endsWith(extension, Qt::CaseInsensitive)) {
        name += extension;
        if (QFileInfo::exists(name)
            && kvx::dialogs().messageBox(QStringLiteral("Файл %1 уже существует.\nЗаменить его?")
                                             .arg(QDir::toNativeSeparators(name)),
                                         title, kvx::MsgIcon::Question, kvx::MbYes | kvx::MbNo)
                != kvx::MbYes)
            return QString();
    }
    return name;
}

void saveScheme(TMain* main, bool asNew)
{
    TForm1* w = activeScheme(main);
    if (!w)
        return;
    scheme::SchemeModel& m = w->model();
    // Only a plain Save of a scheme of kind 1 writes a .frm form; Save As always offers and writes
    // a .shm scheme, whatever the kind.
    const bool web = !asNew && m.schemeKind == 1;
    if (asNew || m.fileName.isEmpty()) {
        const QString name = web
            ? askSchemeFile(QStringLiteral("Сохранение формы для WEB frm"),
                            QStringLiteral("Файлы форм для WEB  *.frm (*.frm)"), QStringLiteral(".frm"),
                            folderOf(m.fileName))
            : askSchemeFile(QStringLiteral("Сохранение схемы"), QStringLiteral("Файлы схем  *.shm (*.shm)"),
                            QStringLiteral(".shm"), folderOf(m.fileName));
        if (name.isEmpty())
            return;
        // The new name is stored before writing, so it stays on the model even if the write fails.
        m.fileName = name;
    }
    const bool ok = web ? w->SaveWebSchemeFile() : w->SaveSchemeFile();
    // Said as the project's save says it: what was written, and where.
    const QString scheme = m.schemeName.isEmpty() ? w->windowTitle() : m.schemeName;
    const QString extension = web ? QStringLiteral(".frm") : QStringLiteral(".shm");
    // The model's name may lack the extension, so it is added here for the message only. Example:
    // "C:/a/plan" saved as a scheme is reported as C:\a\plan.shm on Windows.
    QString path = m.fileName;
    if (!path.endsWith(extension))
        path += extension;
    const QString file = QDir::toNativeSeparators(path);
    QString said;
    // Three outcomes: bytes written; save reported success but wrote nothing, so the file is
    // unchanged; or failure.
    if (w->lastSaveWrote())
        said = QStringLiteral("Схема «%1» сохранена в %2").arg(scheme, file);
    else if (ok)
        said = QStringLiteral("Схема «%1» не записана: файл %2 оставлен как был").arg(scheme, file);
    else
        said = QStringLiteral("Схема «%1» не сохранена").arg(scheme);
    // The message stays for 30000 ms, 30 seconds.
    main->statusBar()->showMessage(said, 30000);
}

void openScheme(TMain* main)
{
    Runtime& rt = main->runtime();
    // Opening is refused in run mode.
    if (rt.ProcessMode)
        return;
    // The dialog starts in the folder of the last scheme opened or saved.
    const QString path = kvx::dialogs().openFileName(QString(), folderOf(rt.LastSchemePath),
                                                     QStringLiteral("Схемы (*.shm)"));
    if (path.isEmpty())
        return;
    // A missing path or a folder gets an error box here and never reaches the open hook.
    if (!QFileInfo(path).isFile()) {
        kvx::dialogs().messageBox(QStringLiteral("Файл %1 не найден").arg(QDir::toNativeSeparators(path)),
                                  QStringLiteral("Korvex"), kvx::MsgIcon::Error, kvx::MbOk);
        return;
    }
    mainWindowHooks().openScheme(main, path);
}

void newScheme(TMain* main)
{
    if (main->runtime().ProcessMode)
        return;
    // The caption is taken before the window exists, so the counter advances even if the window is
    // not a TForm1.
    const QString caption = takeNewPanelCaption(main);
    QWidget* widget = mainWindowHooks().createWindow(main, caption);
    // Only a TForm1 gets its scheme named after the caption; any other widget is still added and
    // shown.
    if (auto* w = qobject_cast<TForm1*>(widget)) {
        w->setObjectName(QString());
        w->model().schemeName = caption;
    }
    main->addSchemeWindow(widget)->show();
}

void labelDown(TMain* main)
{
    TForm1* w = activeScheme(main);
    if (!w)
        return;
    scheme::SchemeModel& m = w->model();
    VariableTable& vars = main->runtime().vars();
    // A selected label, with a positive and valid index, takes precedence over a selected element;
    // with neither, nothing is redrawn.
    if (m.selectedLabel > 0 && vars.validIndex(m.selectedLabel)) {
        // A label is the project's: the scheme file does not change.
        ++vars.at(m.selectedLabel).LabelTop;
        ++vars.at(m.selectedLabel).LabelBottom;
        // Moving a label clears the element selection and leaves modified unset.
        m.selectedElement = 0;
    } else if (m.usedElement(m.selectedElement)) {
        // Both edges move by one, so the element keeps its height.
        ++m.element(m.selectedElement).y1;
        ++m.element(m.selectedElement).y2;
        m.modified = true;
    } else {
        return;
    }
    w->DrawScheme();
}

void backgroundColour(TMain* main)
{
    TForm1* w = activeScheme(main);
    if (!w)
        return;
    scheme::SchemeModel& m = w->model();
    // A system colour is offered as the colour it shows.
    const quint32 rgb = scheme::toRgb(m.backgroundColour);
    qint32 colour = scheme::Colour::rgb(int(rgb >> 16) & 0xFF, int(rgb >> 8) & 0xFF, int(rgb) & 0xFF);
    // colorQuery edits colour in place; false leaves the scheme unchanged.
    if (!kvx::dialogs().colorQuery(colour))
        return;
    m.backgroundColour = colour;
    m.modified = true;
    w->DrawScheme();
}

// The about box: product name, version and OK.
void aboutBox(TMain* main)
{
    // The box lives on the stack and owns its labels and buttons, so all are freed on return.
    QDialog box(main);
    box.setObjectName(QStringLiteral("TAboutBox"));
    box.setWindowTitle(QStringLiteral("О программе"));
    auto* layout = new QVBoxLayout(&box);
    auto* product = new QLabel(QStringLiteral("<b>Korvex</b><br>SCADA-система для электрических сетей"), &box);
    product->setObjectName(QStringLiteral("ProductName"));
    layout->addWidget(product);
    // Without an application version set, "1.0" is shown.
    const QString version = QCoreApplication::applicationVersion().isEmpty()
        ? QStringLiteral("1.0")
        : QCoreApplication::applicationVersion();
    auto* versionLabel = new QLabel(QStringLiteral("Версия %1").arg(version), &box);
    versionLabel->setObjectName(QStringLiteral("Version"));
    layout->addWidget(versionLabel);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, &box);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &box, &QDialog::accept);
    layout->addWidget(buttons);
    kvx::dialogs().execDialog(box);
}

void openManual(TMain* main)
{
    // The manual is looked for beside the executable under ManualFileName.
    const QString path = QDir(kvx::executableDir()).filePath(QString::fromUtf8(ManualFileName));
    QString error;
    if (!QFileInfo::exists(path)) {
        kvx::dialogs().messageBox(QStringLiteral("Руководства пользователя у программы нет. Как с ней работать, "
                                                 "сказано в файле README.md её исходных текстов."),
                                  QStringLiteral("Справка"), kvx::MsgIcon::Information, kvx::MbOk);
        return;
    }
    // Any error text from the shell is shown after a colon, cut down by afterColon.
    if (!kvx::shell().openDocument(path, &error))
        kvx::dialogs().messageBox(QStringLiteral("Руководство %1 не открыто%2").arg(QDir::toNativeSeparators(path),
                                                                                  error.isEmpty() ? QString() : QStringLiteral(": ") + kvx::afterColon(error)),
                                  QStringLiteral("Справка"), kvx::MsgIcon::Warning, kvx::MbOk);
}

// The arranging commands take in the minimized windows too ("Минимизировать"
// leaves every window so): they come back to their normal size first.
void restoreMinimized(QMdiArea* area)
{
    // Hidden windows are skipped, so only windows the operator can see are restored.
    for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::StackingOrder))
        if (sub->isVisible() && sub->isMinimized())
            sub->showNormal();
}

// "Каскадом": the open windows overlap, each moved down and right by a title
// bar, all of one size that leaves most of the area usable (the area's own
// cascade sizes them by their size hint, which for a scheme is a title bar).
void cascade(TMain* main)
{
    QMdiArea* area = main->mdiArea();
    restoreMinimized(area);
    QList<QMdiSubWindow*> windows;
    for (QMdiSubWindow* sub : area->subWindowList(QMdiArea::StackingOrder))
        if (sub->isVisible() && !sub->isMinimized())
            windows << sub;
    if (windows.isEmpty())
        return;
    const QRect room = area->viewport()->rect();
    // The step is one title bar plus 4 pixels, at least 20.
    const int step = qMax(20, windows.first()->style()->pixelMetric(QStyle::PM_TitleBarHeight, nullptr, windows.first()) + 4);
    const int n = int(windows.size());
    // Windows shrink by one step per extra window but never below two thirds of the area. Example:
    // 900x600 area, step 24, four windows: 828x528; twenty windows: 600x400.
    const int width = qMin(room.width(), qMax(room.width() * 2 / 3, room.width() - step * (n - 1)));
    const int height = qMin(room.height(), qMax(room.height() * 2 / 3, room.height() - step * (n - 1)));
    // The spans are the room left for offsets; the modulo below wraps offsets inside them.
    // Example: span 301x201 with step 24, window 9 sits at (216, 15).
    const int spanX = qMax(1, room.width() - width + 1), spanY = qMax(1, room.height() - height + 1);
    for (int i = 0; i < n; ++i) {
        QMdiSubWindow* sub = windows[i];
        if (sub->isMaximized())
            sub->showNormal();
        sub->setGeometry(QRect(QPoint((i * step) % spanX, (i * step) % spanY), QSize(width, height)));
        // Raising in stacking order leaves the last window on top, and it is made active.
        sub->raise();
    }
    area->setActiveSubWindow(windows.last());
}

// The two zoom boxes: hidden, digits only; a new text repaints the active window.
void makeZoomBoxes(TMain* main)
{
    // Both boxes get the same items, start at 100 and are parented to the main window.
    for (const char* name : {"ComboBox1", "ComboBox2"}) {
        auto* box = new QComboBox(main);
        box->setObjectName(QString::fromLatin1(name));
        box->setEditable(true);
        box->addItems({QStringLiteral("25"), QStringLiteral("50"), QStringLiteral("75"), QStringLiteral("100"),
                       QStringLiteral("150"), QStringLiteral("200")});
        box->setCurrentText(QStringLiteral("100"));
        // The pattern allows only digits, including an empty text.
        box->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), box));
        box->setToolTip(QStringLiteral("Масштаб"));
        box->hide();
        QObject::connect(box, &QComboBox::currentTextChanged, main, [main] {
            if (TForm1* w = activeScheme(main))
                w->DrawScheme();
        });
    }
}

} // namespace

TForm1* activeScheme(TMain* main)
{
    return qobject_cast<TForm1*>(main->activeSchemeWindow());
}

// Numbering starts at the stored counter (at least 1) and skips numbers whose caption any open
// window already has. Example: counter 2 with panels 2 and 3 open returns prefix+"4" and stores 5.
QString takeNewPanelCaption(TMain* main)
{
    Runtime& rt = main->runtime();
    QSet<QString> used;
    for (QMdiSubWindow* sub : main->mdiArea()->subWindowList())
        if (sub->widget())
            used.insert(sub->widget()->windowTitle());
    int n = qMax(1, rt.NewSchemeCounter);
    while (used.contains(PanelPrefix + QString::number(n)))
        ++n;
    rt.NewSchemeCounter = n + 1;
    return PanelPrefix + QString::number(n);
}

void installMainCommands(TMain* main)
{
    MainMenus& m = main->menus();
    Runtime& rt = main->runtime();
    // Actions are bound to handler names; rt is captured by reference in the tool handlers, so the
    // runtime must outlive the menu actions.
    m.setAction(QStringLiteral("NewSchemeClick"), [main] { newScheme(main); });
    m.setAction(QStringLiteral("OpenSchemeClick"), [main] { openScheme(main); });
    m.setAction(QStringLiteral("SaveSchemeClick"), [main] { saveScheme(main, false); });
    m.setAction(QStringLiteral("SaveSchemeAsClick"), [main] { saveScheme(main, true); });
    m.setAction(QStringLiteral("PrintClick"), [main] {
        if (TForm1* w = activeScheme(main)) {
            // A default printer is made for each print.
            QPrinter printer;
            scheme::PrintScheme(*w, printer);
        }
    });
    m.setAction(QStringLiteral("N17Click"), [main] {
        if (TForm1* w = activeScheme(main))
            scheme::ChooseBackgroundPicture(*w);
    });
    m.setAction(QStringLiteral("LabelDownClick"), [main] { labelDown(main); });
    m.setAction(QStringLiteral("GridClick"), [main] {
        if (TForm1* w = activeScheme(main)) {
            // Toggling the grid leaves modified unset; the grid is not counted as a change to
            // save.
            w->model().gridVisible = !w->model().gridVisible;
            w->DrawScheme();
        }
    });
    m.setAction(QStringLiteral("BackgroundColourClick"), [main] { backgroundColour(main); });
    m.setAction(QStringLiteral("CascadeClick"), [main] { cascade(main); });
    m.setAction(QStringLiteral("TileClick"), [main] {
        // Minimized windows are restored first so tileSubWindows lays them out too.
        restoreMinimized(main->mdiArea());
        main->mdiArea()->tileSubWindows();
    });
    m.setAction(QStringLiteral("MinimizeClick"), [main] {
        // A maximized window, minimized, would hand its maximized state on
        // to the window the area activates next: it goes back to normal first.
        const QList<QMdiSubWindow*> windows = main->mdiArea()->subWindowList();
        for (QMdiSubWindow* sub : windows)
            if (sub->isMaximized())
                sub->showNormal();
        for (QMdiSubWindow* sub : windows)
            sub->showMinimized();
    });
    m.setAction(QStringLiteral("AboutClick"), [main] { aboutBox(main); });
    m.setAction(QStringLiteral("AboutRunClick"), [main] { aboutBox(main); });
    m.setAction(QStringLiteral("ManualClick"), [main] { openManual(main); });

    for (const Tool& t : Tools) {
        // Each handler holds its own copy of the table entry.
        m.setAction(QString::fromLatin1(t.handler), [main, t, &rt] {
            if (t.editOnly && rt.ProcessMode)
                return;
            // Unless the tool keeps it, the element selection of the active scheme is cleared
            // before the tool is armed.
            if (!t.keepsSelection)
                if (TForm1* w = activeScheme(main))
                    w->model().selectedElement = 0;
            if (t.labelKind) {
                // A label tool leaves PendingToolCode and the orientation as they were.
                rt.PendingLabelKind = t.labelKind;
                return;
            }
            rt.PendingToolCode = t.code;
            // The orientation is reset to 1 each time a tool is picked.
            rt.PendingToolOrientation = 1;
        });
    }
    makeZoomBoxes(main);
}

} // namespace korvex
