/*
 * Wires the main window's exchange and navigation commands onto its menu handler names, a script
 * procedure and the runtime's button callback. The commands cover variable export and import, the
 * variable list dialog, navigation pairs, the go-to dialog, scheme button actions and the journal
 * viewers. The calculation result tables live in a holder that is a child of the main window;
 * calculationTables creates it on first use and finds it again by object name. OwnViewers
 * registers itself as the program's viewer set while it exists, and it keeps track of open journal
 * viewers so that new journal lines reach them.
 */
#include "ExchangeCommands.h"

#include "CalculationResults.h"
#include "Dialogs.h"
#include "GotoDialogs.h"
#include "HistoryViewers.h"
#include "MainMenus.h"
#include "OpcConnectionDialog.h"
#include "OutsideLibraries.h"
#include "Paths.h"
#include "SchemeEditingCommands.h"
#include "SchemeForms.h"
#include "ScriptProcedures.h"
#include "TForm1.h"
#include "TMain.h"
#include "VariableExchange.h"

#include <QApplication>
#include <QDir>
#include <QStatusBar>
#include <QFileInfo>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>

namespace korvex {

namespace {

// The result tables live with the main window.
class CalculationHolder : public QObject {
public:
    explicit CalculationHolder(QObject* parent) : QObject(parent)
    {
        // calculationTables finds the holder by this name among the main window's direct children;
        // if the two names differ, every call creates a new, empty holder.
        setObjectName(QStringLiteral("CalculationTables"));
    }
    CalculationTables tables;
};

// The program's own journal viewers and OPC connection editor, living with
// the main window; in force while it lives.
class OwnViewers : public QObject, public IOwnViewers {
public:
    explicit OwnViewers(TMain* main) : QObject(main), m_main(main)
    {
        setObjectName(QStringLiteral("OwnViewers"));
        setOwnViewers(this);
    }
    ~OwnViewers() override
    {
        // The registration is cleared only if no other viewer set has replaced this one since.
        if (ownViewers() == this)
            setOwnViewers(nullptr);
    }

    void showJournal(const QString& baseFolder, const QDateTime& now) override
    {
        TJournalViewer viewer(baseFolder, now, parentWindow());
        // The viewer is listed only while its modal dialog runs, so addJournalLine never reaches a
        // destroyed stack object.
        m_journals.append(&viewer);
        kvx::dialogs().execDialog(viewer);
        m_journals.removeAll(&viewer);
    }
    void showMeasurementTable(const QString& baseFolder, const QDateTime& now) override
    {
        TMeasurementViewer viewer(baseFolder, now, parentWindow());
        // The main window is captured rather than the folder, so the program folder is read
        // whenever the viewer asks for it.
        viewer.programFolder = [main = m_main] { return main->scriptProcedures().programDir(); };
        kvx::dialogs().execDialog(viewer);
    }
    void addJournalLine(const QString& line) override
    {
        // With no journal open the line is dropped, because nothing buffers it.
        for (TJournalViewer* v : m_journals)
            v->AddLine(line);
    }
    QString editOpcConnection(const QString& serverName, const QString& computerName) override
    {
        TOpcConnectionDialog dialog(serverName, computerName, parentWindow());
        // Cancel gives an empty string.
        return kvx::dialogs().execDialog(dialog) == QDialog::Accepted ? dialog.itemText() : QString();
    }

private:
    // Over the window the operator works in (a dialog of the variable
    // editor, or the main window).
    QWidget* parentWindow() const
    {
        // A modal dialog that is open, such as one of the variable editor, takes precedence over
        // the main window as parent.
        if (QWidget* w = QApplication::activeModalWidget())
            return w;
        return m_main;
    }
    TMain* m_main;
    QList<TJournalViewer*> m_journals;
};

void importVariables(TMain* main, int mode)
{
    // An empty name means the dialog was cancelled, and nothing is imported. The mode comes from
    // the menu: N89 passes 0 and N90 passes 1.
    const QString file = kvx::dialogs().openFileName(QString(), QString(), QString());
    if (!file.isEmpty())
        ImportVariables(main->runtime().vars(), file, mode);
}

QString projectFolder(const Runtime& rt)
{
    // For example, a ProjectPath of "/data/plant/site.kvx" gives "/data/plant"; with no project
    // the current directory is used.
    return rt.ProjectPath.isEmpty() ? QDir::currentPath() : QFileInfo(rt.ProjectPath).absolutePath();
}

void fillVariableList(TMain* main, QListWidget* list, bool withElements)
{
    // The list is cleared first, so refilling it after a delete does not duplicate names.
    list->clear();
    list->addItems(FillVariableSearchList(main));
    if (!withElements)
        return;
    // Windows from the last child to the first.
    for (TForm1* w : schemeWindows(main)) {
        const scheme::SchemeModel& m = w->model();
        // Element indices run from 1 to elementCount inclusive; unused and unnamed elements are
        // skipped.
        for (int e = 1; e <= m.elementCount; ++e)
            if (m.element(e).used && !m.element(e).name.isEmpty())
                list->addItem(m.element(e).name);
    }
}

} // namespace

CalculationTables& calculationTables(TMain* main)
{
    // The first call creates the holder, and later calls return the same tables for as long as the
    // main window lives.
    auto* holder = main->findChild<CalculationHolder*>(QStringLiteral("CalculationTables"), Qt::FindDirectChildrenOnly);
    if (!holder)
        holder = new CalculationHolder(main);
    return holder->tables;
}

void ShowVariableList(TMain* main)
{
    TSearch_perem dlg;
    dlg.setWindowTitle(QStringLiteral("Список переменных:"));
    dlg.Caption->setText(dlg.windowTitle());
    fillVariableList(main, dlg.ListBoxPerems, true);
    // A double click opens the editor and leaves the list open.
    QObject::disconnect(dlg.ListBoxPerems, &QListWidget::itemDoubleClicked, &dlg, &QDialog::accept);
    QObject::connect(dlg.ListBoxPerems, &QListWidget::itemDoubleClicked, &dlg,
                     [main](QListWidgetItem* item) { EditVariableByName(main, item->text()); });
    dlg.DeleteButton->show();
    QObject::connect(dlg.DeleteButton, &QPushButton::clicked, &dlg, [main, &dlg] {
        const QString name = dlg.chosen();
        if (name.isEmpty())
            return;
        DeleteVariableByName(main, name);
        // After a delete the list is refilled with variable names only; element names are not
        // shown again.
        fillVariableList(main, dlg.ListBoxPerems, false);
    });
    if (kvx::dialogs().execDialog(dlg) != QDialog::Accepted)
        return;
    const QString name = dlg.chosen();
    if (!name.isEmpty())
        EditVariableByName(main, name);
}

void RunButtonAction(TMain* main, int tag, const QString& text)
{
    Runtime& rt = main->runtime();
    // Outside run mode every tag is ignored.
    if (!rt.ProcessMode)
        return;
    switch (tag) {
    case 1:
        GoToScheme(main, text);
        break;
    case 2:
        // The calculation scheme file is only asked for.
        kvx::dialogs().openFileName(QString(), QString(), QStringLiteral("Схемы расчёта (*.sde)"));
        break;
    case 3: {
        CalculationTables& tables = calculationTables(main);
        // The stored path is resolved against the project folder, and results are applied only if
        // reading succeeded.
        if (ReadCalculationResults(tables, kvx::resolveStoredPath(text, projectFolder(rt))))
            ApplyCalculationResults(tables, rt.vars());
        break;
    }
    default:
        break;
    }
}

void installExchangeCommands(TMain* main)
{
    MainMenus& menus = main->menus();
    Runtime* rt = &main->runtime();
    // Nothing is shown if the export fails or is cancelled; on success the message stays for 30
    // seconds.
    menus.setAction(QStringLiteral("tagcsv1Click"), [main, rt] {
        QString path;
        if (ExportVariables(rt->vars(), &path))
            main->statusBar()->showMessage(QStringLiteral("Переменные (%1) сохранены в %2")
                                               .arg(rt->vars().count())
                                               .arg(QDir::toNativeSeparators(path)),
                                           30000);
    });
    menus.setAction(QStringLiteral("N89Click"), [main] { importVariables(main, 0); });
    menus.setAction(QStringLiteral("N90Click"), [main] { importVariables(main, 1); });
    // These three menu handlers all open the same variable list.
    for (const char* handler : {"N68Click", "N76Click", "N80Click"})
        menus.setAction(QLatin1String(handler), [main] { ShowVariableList(main); });

    menus.setAction(QStringLiteral("N101Click"), [main, rt] { EditGotoPairs(*rt, main); });
    // The go-to action is shared by the menu command and the "Goto" script procedure; it calls the
    // script procedure with "1" and the scheme name.
    const auto goTo = [main](const QString& scheme) {
        main->scripts().CallScriptProcedure(QStringLiteral("Перейти_на_схему"), {QStringLiteral("1"), scheme},
                                            QString());
    };
    menus.setAction(QStringLiteral("N102Click"), [main, rt, goTo] { ShowGotoDialog(*rt, goTo, main); });
    main->scripts().registerProcedure(QStringLiteral("Goto"), [main, rt, goTo](const QStringList&, const QString&) {
        ShowGotoDialog(*rt, goTo, main);
    });
    // Scheme buttons reach RunButtonAction through this runtime callback.
    rt->RunButtonAction = [main](int tag, const QString& text) { RunButtonAction(main, tag, text); };

    // The main window is the parent and owns this object; its constructor registers it as the
    // viewer set.
    new OwnViewers(main);
    menus.setAction(QStringLiteral("ShowJournalClick"), [rt] { ShowJournalViewer(*rt); });
    menus.setAction(QStringLiteral("ShowMeasurementTableClick"), [rt] { ShowMeasurementTableViewer(*rt); });
}

} // namespace korvex
