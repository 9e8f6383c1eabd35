#include "KorvexWiring.h"
#include "RecordingWiring.h"
#include "IecStationWiring.h"
#include "iec104/station/IecStation.h"

#include "AlarmListItem.h"
#include "AlarmWindows.h"
#include "ArchiveWindow.h"
#include "HistoryArchive.h"
#include "Alarms.h"
#include "ChangePipeline.h"
#include "Charts.h"
#include "ScanCycle.h"
#include "GraphWindow.h"
#include "AbMiniTrend.h"
#include "ChartRuntime.h"
#include "ChartView.h"
#include "ComponentStream.h"
#include "DmzRelay.h"
#include "Formats.h"
#include "ComponentFactory.h"
#include "ElementBinding.h"
#include "ElementClasses.h"
#include "SwitchCommand.h"
#include "ValueDisplay.h"
#include "ValueRules.h"
#include "ModbusSlaveWiring.h"
#include "ModbusWindowWiring.h"
#include "OpcForms.h"
#include "opc/OpcClient.h"
#include "ProjectCommands.h"
#include "ExchangeCommands.h"
#include "MainCommands.h"
#include "ObjectEditorWiring.h"
#include "OldPathWiring.h"
#include "SystemFileCommands.h"
#include "SchemeControls.h"
#include "SchemeEditingCommands.h"
#include "SchemeForms.h"
#include "SchemeHost.h"
#include "SchemeServices.h"
#include "SchemeWindows.h"
#include "ScriptWiring.h"
#include "TForm1.h"
#include "WebServer.h"
#include "Dialogs.h"
#include "TextFile.h"

#include <QFileInfo>

#include <QComboBox>
#include <QHash>
#include <QLabel>
#include <QStatusBar>
#include <QLoggingCategory>
#include "MainMenus.h"
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QSignalBlocker>
#include <QTimer>

Q_LOGGING_CATEGORY(lcDisplay, "korvex.display", QtWarningMsg)

namespace korvex {
namespace {

void renumberWindows(TMain* main)
{
    const auto list = main->mdiArea()->subWindowList(QMdiArea::CreationOrder);
    int n = 0;
    for (QMdiSubWindow* s : list)
        if (auto* f = qobject_cast<TForm1*>(s->widget()))
            f->windowNumber = n++;
}

// The graph list after a scheme was loaded: every variable once per window,
// the shown ones ticked.
void refillGraphList(TMain* main)
{
    TGrafik* g = graphWindow(main);
    Runtime& rt = main->runtime();
    const QStringList lines = TrendVariableNames(rt, int(schemeWindows(main).size()));
    const QList<bool> ticks = StoredGraphTicks(rt, lines);
    FillGraphVariableList(rt, int(schemeWindows(main).size()));
    if (g)
        g->setVariableList(lines, ticks);
}

// The main window as the scheme windows see it.
class MainSchemeHost : public ISchemeHost {
public:
    explicit MainSchemeHost(TMain& main) : m_main(main) {}

    VariableTable& variables() override { return m_main.runtime().vars(); }
    bool processMode() const override { return m_main.runtime().ProcessMode; }
    bool autorunPending() const override { return m_main.runtime().Avtozapusk; }
    QString zoomText() const override
    {
        const auto* box = m_main.findChild<QComboBox*>(QStringLiteral("ComboBox1"), Qt::FindDirectChildrenOnly);
        return box ? box->currentText() : QStringLiteral("100");
    }
    int pendingTool() const override { return m_main.runtime().PendingToolCode; }
    int pendingOrientation() const override { return m_main.runtime().PendingToolOrientation; }
    // The scheme window's editor asks these once its mouse handling is in
    // (they then override the window host's hooks of the same names).
    int pendingPictureKind() const override { return m_main.runtime().PendingPictureKind; }
    int pendingLabelKind() const override { return m_main.runtime().PendingLabelKind; }
    void clearPendingTool() override
    {
        m_main.runtime().PendingToolCode = 0;
        m_main.runtime().PendingToolOrientation = 0;
    }
    void clearPendingPictureKind() override { m_main.runtime().PendingPictureKind = 0; }
    void clearPendingLabelKind() override { m_main.runtime().PendingLabelKind = 0; }
    // Run mode: a click on a drawn switch, a switching command like any
    // other: what came of it is told as a switch picture's command is.
    void drawnElementClick(TForm1& window, int element) override
    {
        Runtime& rt = m_main.runtime();
        scheme::ClickDrawnElement(window, rt, element,
                                  [&rt](const QString& name, const QString& value,
                                        const std::function<void(WriteDone)>& write) {
                                      elements::SendSwitchCommand(rt, name, value, write);
                                  });
    }
    void setLastSchemePath(const QString& path) override { m_main.runtime().LastSchemePath = path; }
    bool firstWindowUsed() const override { return m_main.runtime().FirstWindowUsed; }
    void setFirstWindowUsed(bool used) override { m_main.runtime().FirstWindowUsed = used; }
    int takeNewSchemeNumber() override { return m_main.runtime().NewSchemeCounter++; }
    void setScanInterval(int ms) override
    {
        if (ms > 0)
            m_main.scanTimer()->setInterval(ms);
    }
    void setZoomText(const QString& text) override
    {
        if (auto* box = m_main.findChild<QComboBox*>(QStringLiteral("ComboBox1"), Qt::FindDirectChildrenOnly))
            box->setCurrentText(text);
    }
    QList<TForm1*> schemeWindows() override { return korvex::schemeWindows(&m_main); }
    void goToScheme(const QString& name) override { GoToScheme(&m_main, name); }
    void setStatusText(const QString& text) override
    {
        statusPanelText(&m_main); // makes the panel
        if (auto* l = m_main.statusBar()->findChild<QLabel*>(QStringLiteral("StatusPanel3")))
            l->setText(text);
    }
    bool checkControlAllowed() override { return m_main.runtime().CheckControlAllowed(true); }
    bool controlAllowedWithoutLogin() override { return m_main.runtime().CheckControlAllowed(false); }
    void writeVariable(int index, const QString& value, WriteDone done) override
    {
        // A failure is journalled and told once per episode, as any
        // background write's; the issuer hears every outcome.
        Runtime& rt = m_main.runtime();
        const QString name = rt.vars().validIndex(index) ? rt.vars().at(index).Perem : QString();
        QPointer<Runtime> guard(&rt);
        rt.WriteVariable(index, value, [guard, name, index, value, done](const WriteResult& r) {
            if (guard)
                guard->ReportBackgroundWrite(name, index, value, r);
            if (done)
                done(r);
        });
    }
    void inspectObject(QObject* o) override
    {
        schemeEditorSeams().inspected = o;
        if (schemeEditorSeams().inspect)
            schemeEditorSeams().inspect(o);
    }
    void showInspector() override
    {
        if (schemeEditorSeams().showInspector)
            schemeEditorSeams().showInspector();
    }
    void setInspectorVariableCaption(const QString& t) override
    {
        if (schemeEditorSeams().inspectorCaption)
            schemeEditorSeams().inspectorCaption(t);
    }
    void showChartDialog(QObject* c) override
    {
        if (schemeEditorSeams().chartDialog)
            schemeEditorSeams().chartDialog(c);
    }
    void showVariableArchive(const QString& name) override
    {
        if (schemeEditorSeams().archiveWindow)
            schemeEditorSeams().archiveWindow(name);
    }
    void showTrendVariables() override
    {
        ShowTrendVariables(m_main.runtime(), int(korvex::schemeWindows(&m_main).size()), &m_main);
    }
    void renumberSchemeWindows() override { renumberWindows(&m_main); }
    void rebuildGraphVariableLists() override { refillGraphList(&m_main); }
    void clearGraphSeriesTitles() override
    {
        if (TGrafik* g = graphWindow(&m_main))
            g->ClearSeriesTitles();
    }
    int scanPeriod() const override { return m_main.runtime().ScanPeriod; }
    void setScanPeriod(int ms) override { m_main.runtime().ScanPeriod = ms; }
    int measurePeriod() const override { return m_main.runtime().MeasurePeriod; }
    int measurePeriodUnit() const override { return m_main.runtime().MeasurePeriodUnit; }
    void setMeasurePeriod(int value, int unit) override
    {
        m_main.runtime().MeasurePeriod = value;
        m_main.runtime().MeasurePeriodUnit = unit;
    }
    QStringList oldPathLineNames() const override
    {
        QStringList out;
        const Runtime& rt = m_main.runtime();
        for (int i = 1; i <= rt.OldPathLineCount && i < int(rt.OldPathLines.size()); ++i)
            out << rt.OldPathLines[size_t(i)].DeviceName;
        return out;
    }
    QStringList meterNames() const override
    {
        QStringList out;
        const Runtime& rt = m_main.runtime();
        for (int i = 1; i <= rt.MeterCount && i < int(rt.Meters.size()); ++i)
            out << rt.Meters[size_t(i)].Name;
        return out;
    }
    int alarmCount() const override { return m_main.runtime().alarms().sortedCount(); }
    scheme::AlarmListEntry alarmEntry(int i) const override { return alarmListEntry(m_main.runtime().alarms(), i); }

    static scheme::AlarmListEntry alarmListEntry(const AlarmTable& alarms, int i)
    {
        scheme::AlarmListEntry e;
        if (i < 1 || i > alarms.sortedCount())
            return e;
        const TAlarm_Out& a = alarms.sorted(i);
        e.raisedAt = kvx::DaysToDateTime(a.raisedAt);
        e.priority = a.priority;
        e.message = a.message;
        e.useStyle = a.useStyle;
        e.backColor = a.backColor;
        e.fontColor = a.fontColor;
        e.bold = a.bold;
        return e;
    }
    qint32 sheetVariableCount() const override { return m_main.runtime().ExcelLogItemCount; }
    qint32 textElementCount() const override { return m_main.runtime().FileLogItemCount; }
    qint32 sheetIntervalMs() const override { return m_main.runtime().ExcelLogInterval; }
    QString recordingFileName() const override { return m_main.runtime().ValueLogFileName; }
    void setRecordingCounts(qint32 sheetVariables, qint32 textElements, qint32 sheetIntervalMs) override
    {
        Runtime& rt = m_main.runtime();
        rt.ExcelLogItemCount = sheetVariables;
        rt.FileLogItemCount = textElements;
        rt.ExcelLogInterval = sheetIntervalMs;
    }

private:
    TMain& m_main;
};

// The placed controls of every scheme window, in creation order.
QObjectList placedComponents(TForm1* w)
{
    QObjectList out;
    if (auto* sc = dynamic_cast<elements::SchemeControls*>(w->placedControls()))
        for (QObject* c : sc->factory().components())
            out << c;
    return out;
}

// The scheme windows as the run-time core sees them, with the element
// classes' own binding rule.
class MainSchemeWindows : public SchemeWindows {
public:
    MainSchemeWindows(QMdiArea* area, Runtime& runtime) : SchemeWindows(area), m_runtime(runtime) {}
    // A write by name to a drawn element takes it as a click does: its OPC
    // item or old-path register first, when it has one, then the window's
    // value operation. "-1", "1", "True" set it; "0", "False" clear it; "???"
    // and "??" draw it as unknown and go to no device; any other text leaves
    // the state and still passes it on.
    bool writeDrawnElement(const QString& name, const QString& value, WriteDone done) override
    {
        TForm1* w = nullptr;
        const int i = findDrawnElement(name, &w);
        if (!i)
            return false;
        if (scheme::isUnknownStateText(value)) {
            // The whole window is drawn again, so that what lies over the
            // element (a picture over a breaker's contacts) stays over it.
            w->model().setStateByText(i, value);
            w->DrawScheme();
            if (done)
                done(WriteResult::ok());
            return true;
        }
        int state = w->model().element(i).state;
        if (value == QLatin1String("-1") || value == QLatin1String("1") || value == QLatin1String("True"))
            state = 1;
        else if (value == QLatin1String("0") || value == QLatin1String("False"))
            state = 0;
        scheme::SetDrawnElementState(*w, m_runtime, i, state, {}, std::move(done));
        return true;
    }
    void collectBoundComponents(const QString& name, QList<QPointer<QObject>>& list) override
    {
        if (name.isEmpty())
            return;
        for (TForm1* w : windows())
            elements::collectBound(placedComponents(w), name, list);
    }

private:
    Runtime& m_runtime;
};

// What the placed controls of one window ask of the program.
class ComponentHost : public elements::IComponentHost {
public:
    explicit ComponentHost(TMain& main) : m_main(main) {}
    void componentClick(QObject* c) override
    {
        if (!m_main.runtime().ProcessMode)
            return;
        // A button first runs its action (number in Tag, argument in Hint).
        if (c->inherits("TButton") && m_main.runtime().RunButtonAction)
            m_main.runtime().RunButtonAction(c->property("Tag").toInt(), c->property("Hint").toString());
        elements::RunModeClick(c, m_main.runtime(), [this, c](const QString& lines) {
            m_main.scripts().RunElementScript(lines, c->objectName());
        });
    }
    void componentMouseDown(QObject* c, Qt::MouseButton b, QPoint) override
    {
        if (!m_main.runtime().ProcessMode)
            return;
        elements::RunModeMouseDown(c, b, m_main.runtime(), [this](const QString& name) {
            if (TForm_grafik_ghurnal* a = archiveWindow(&m_main))
                a->OpenForVariable(name);
        });
    }
    void controlChanged(QObject* c) override
    {
        if (m_main.runtime().ProcessMode)
            elements::SendControlValue(c, m_main.runtime());
    }
    bool editMode() const override { return !m_main.runtime().ProcessMode; }
    void componentContextPopup(QObject* c, QPoint p) override
    {
        if (auto* w = qobject_cast<TForm1*>(c->parent()))
            w->TrackBar1ContextPopup(c, p);
    }
    void componentEndDock(QObject* c) override
    {
        if (auto* w = qobject_cast<TForm1*>(c->parent()))
            w->ComponentEndDock(c);
    }
    void setCurrentComponent(QObject* c) override
    {
        if (auto* w = qobject_cast<TForm1*>(c->parent()))
            w->currentComponent = c;
    }
    void inspect(QObject* c) override
    {
        if (auto* w = qobject_cast<TForm1*>(c->parent()))
            w->host()->inspectObject(c);
    }
    void editObjectVariable(QObject* c) override { EditObjectVariable(&m_main, c); }
    void showComponentStatusText(QObject* c) override { ShowComponentStatusText(&m_main, c); }
    void specialProperties(QObject* c) override
    {
        if (auto* w = qobject_cast<TForm1*>(c->parent())) {
            w->currentComponent = c;
            w->N18Click();
        }
    }
    // A new discrete input or switch asks for its two pictures at once,
    // through the same dialog as "Специальные свойства".
    void editPicturePair(QObject* c, int) override { specialProperties(c); }
    int pendingToolOrientation() const override { return m_main.runtime().PendingToolOrientation; }
    int newTextNumber() const override
    {
        const auto windows = schemeWindows(&m_main);
        const int elements = windows.isEmpty() ? 0 : windows.first()->model().elementCount;
        return int(windows.size()) * (m_main.runtime().vars().count() + elements + 1);
    }

private:
    TMain& m_main;
};

struct MainParts {
    std::unique_ptr<elements::ElementRuntimeScope> elementRuntime;
    std::unique_ptr<MainSchemeHost> host;
    std::unique_ptr<SchemeWindows> windows;
    std::unique_ptr<ComponentHost> components;
    std::unique_ptr<kvx::web::WebServer> web; // stopped and joined with the main window
    std::unique_ptr<IScriptWindows> scriptWindows;
    std::unique_ptr<kvx::dmz::DmzRelay> dmz;  // its sender thread joined with the main window
    std::unique_ptr<OpcWriteThrough> opcWrites;
    std::shared_ptr<IWriteThrough> oldPathWrites;
    QPointer<TGrafik> grafik;  // a child window of the main window
    QPointer<TForm_grafik_ghurnal> archive;
};

QHash<TMain*, MainParts*>& partsTable()
{
    static QHash<TMain*, MainParts*> table;
    return table;
}

MainParts& partsFor(TMain* main)
{
    auto& table = partsTable();
    auto it = table.find(main);
    if (it != table.end())
        return *it.value();
    auto* parts = new MainParts;
    parts->host = std::make_unique<MainSchemeHost>(*main);
    parts->components = std::make_unique<ComponentHost>(*main);
    table.insert(main, parts);
    QObject::connect(main, &QObject::destroyed, [main] {
        delete partsTable().take(main);
    });
    return *parts;
}

} // namespace

TForm_grafik_ghurnal* archiveWindow(TMain* main)
{
    auto& table = partsTable();
    const auto it = table.constFind(main);
    return it == table.constEnd() ? nullptr : it.value()->archive.data();
}

TGrafik* graphWindow(TMain* main)
{
    auto& table = partsTable();
    const auto it = table.constFind(main);
    return it == table.constEnd() ? nullptr : it.value()->grafik.data();
}

namespace {

TForm1* newSchemeWindow(TMain* main, const QString& caption)
{
    auto* w = new TForm1(partsFor(main).host.get());
    if (!caption.isEmpty()) {
        // The caption is the scheme's name, which its file keeps.
        w->setWindowTitle(caption);
        w->model().schemeName = caption;
    }
    return w;
}

} // namespace

void installLibraries()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    elements::registerElementClasses();
    elements::installSchemeDialogs();
    TForm1::setEditObjectVariable([](TForm1& w) {
        if (Main)
            EditObjectVariable(Main, w.currentComponent);
    });
    elements::installSchemeControls([](QWidget* window) -> elements::IComponentHost* {
        return Main ? partsFor(Main).components.get() : nullptr;
    });
}

TMain::SchemeHooks mainWindowHooks()
{
    TMain::SchemeHooks hooks;
    hooks.createWindow = [](TMain* main, const QString& caption) -> QWidget* {
        MainParts& parts = partsFor(main);
        if (!parts.windows) {
            parts.windows = std::make_unique<MainSchemeWindows>(main->mdiArea(), main->runtime());
            main->runtime().setSchemeWindows(parts.windows.get());
        }
        return newSchemeWindow(main, caption);
    };
    hooks.openScheme = [](TMain* main, const QString& path) {
        // The variables and recording counts a scheme file brings are not
        // changes of the project.
        const bool changedBefore = projectChanged(main);
        auto* first = qobject_cast<TForm1*>(main->firstSchemeWindow());
        TForm1* w = TForm1::openScheme(*partsFor(main).host, first, [main] {
            TForm1* created = newSchemeWindow(main, QString());
            main->addSchemeWindow(created)->show();
            return created;
        }, path);
        if (w) {
            kvx::removeLeftTemporaryFilesOfLinkTarget(path);
            if (!changedBefore)
                markProjectUnchanged(main);
        }
        return w != nullptr;
    };
    hooks.loadProject = [](TMain* main, const QString& path, QString* message) {
        return loadProject(main, path, message, [main] { return newSchemeWindow(main, QString()); });
    };
    hooks.saveProject = [](TMain* main) { return saveProject(main); };
    hooks.saveSystemFile = [](TMain* main, const QString& path, QString* message) {
        return saveSystemFile(main, path, message);
    };
    hooks.loadSystemFile = [](TMain* main, const QString& path, QString* message) {
        const bool changedBefore = projectChanged(main);
        const bool ok = loadSystemFile(main, path, message, [main] { return newSchemeWindow(main, QString()); });
        if (ok && !changedBefore)
            markProjectUnchanged(main);
        return ok;
    };
    hooks.askBeforeClose = [](TMain* main, std::function<bool()>* save) {
        // Every question is answered before anything is saved or closed, so
        // that Cancel for any of them leaves everything as it was.
        struct Answer {
            QPointer<TForm1> window;
            QString target;
        };
        QList<Answer> saves;
        QList<QPointer<TForm1>> declined;
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea())) {
            if (!w->model().modified)
                continue;
            QString target;
            const TForm1::CloseAnswer a = w->askToSaveBeforeClose(target);
            if (a == TForm1::CloseAnswer::Cancel)
                return false;
            if (a == TForm1::CloseAnswer::Save)
                saves.append({w, target});
            else
                declined.append(w);
        }
        // The project after its schemes: "Да" saves it as "Сохранить проект"
        // does, leaving the files of the schemes answered "Нет" as they are.
        QString projectTarget;
        if (projectChanged(main)) {
            const int a = kvx::dialogs().messageBox(
                QStringLiteral("Сохранить изменения проекта «%1»?").arg(projectTitle(main)), QString(),
                kvx::MsgIcon::Information, kvx::MbYes | kvx::MbNo | kvx::MbCancel);
            if (a != kvx::MbYes && a != kvx::MbNo)
                return false;
            if (a == kvx::MbYes) {
                const Runtime& rt = main->runtime();
                projectTarget = rt.ProjectFileName;
                if (projectTarget.isEmpty()) {
                    const QString folder =
                        rt.ProjectPath.isEmpty() ? QString() : QFileInfo(rt.ProjectPath).absolutePath();
                    projectTarget = kvx::dialogs().saveFileName(QString(), folder, QString());
                    if (projectTarget.isEmpty())
                        return false;
                }
            }
        }
        *save = [main, saves, declined, projectTarget] {
            for (const Answer& a : saves)
                if (a.window && !a.window->saveBeforeClose(a.target))
                    return false; // told; the program stays open with its windows
            if (projectTarget.isEmpty())
                return true;
            QList<TForm1*> keep;
            for (const QPointer<TForm1>& w : declined)
                if (w)
                    keep << w.data();
            return saveProjectTo(main, projectTarget, keep);
        };
        return true;
    };
    hooks.unsavedSchemes = [](TMain* main) {
        QStringList out;
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
            if (w->model().modified)
                out << (w->model().fileName.isEmpty()
                            ? QStringLiteral("«%1»").arg(w->windowTitle())
                            : QStringLiteral("«%1» (%2)").arg(w->windowTitle(), w->model().fileName));
        return out;
    };
    hooks.unsavedProject = [](TMain* main) {
        if (!projectChanged(main))
            return QString();
        const QString& file = main->runtime().ProjectFileName;
        return file.isEmpty() ? QStringLiteral("«%1»").arg(projectTitle(main))
                              : QStringLiteral("«%1» (%2)").arg(projectTitle(main), file);
    };
    hooks.activePage = [](TMain* main) -> std::optional<TMain::SchemeHooks::SchemePage> {
        auto* w = qobject_cast<TForm1*>(main->activeSchemeWindow());
        if (!w)
            return std::nullopt;
        const scheme::SchemeModel& m = w->model();
        return TMain::SchemeHooks::SchemePage{m.gridStep, m.gridColour, m.schemeName, m.schemeKind};
    };
    hooks.setActiveGrid = [](TMain* main, qint32 step, qint32 colour) {
        if (auto* w = qobject_cast<TForm1*>(main->activeSchemeWindow())) {
            w->model().gridStep = step;
            w->model().gridColour = colour;
            w->DrawScheme();
        }
    };
    hooks.setActivePageProperties = [](TMain* main, const QString& name, qint32 kind) {
        if (auto* w = qobject_cast<TForm1*>(main->activeSchemeWindow())) {
            if (w->model().schemeKind != kind || w->model().schemeName != name)
                w->model().modified = true; // both are kept in the scheme file
            w->model().schemeKind = kind;
            w->model().schemeName = name;
            w->setWindowTitle(name);
            w->DrawScheme();
        }
    };
    return hooks;
}

void installServices(TMain* main)
{
    Runtime& rt = main->runtime();
    RunModeSequence& rm = main->runMode();

    // Element controls: their value rules, the change operation's push into
    // bound controls, and the scheme windows' DDE links in run mode.
    partsFor(main).elementRuntime = std::make_unique<elements::ElementRuntimeScope>(&rt);
    rt.pipeline().UpdateBoundComponents = [](const QList<QPointer<QObject>>& list, const QString& value,
                                             const QString& name) {
        elements::UpdateBoundComponents(list, name, value);
        qCDebug(lcDisplay, "%s = %s (%d)", qUtf8Printable(name), qUtf8Printable(value), int(list.size()));
    };
    rm.setAction(QStringLiteral("SchemeWindowsRunMode"), [main] {
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea())) {
            w->DisableComponentDragging();
            SchemeValueDisplay::of(*w, main->runtime()).OpenDdeLinks();
        }
    });
    // Run mode repaints the drawing of every scheme window: one opened by the
    // automatic start was left unpainted while that start was pending.
    rm.setAction(QStringLiteral("RepaintSchemes"), [main] {
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
            w->DrawScheme();
    });
    // Value texts changed in edit mode are project changes; those run mode
    // leaves are not.
    // Likewise what run mode shows on the schemes is not the engineer's: each
    // window notes its content as the run starts and what the run left.
    rm.setAction(QStringLiteral("ClearSubstitution"), [main] {
        noteRunModeStart(main);
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
            w->noteRunStart();
    });
    rm.setAction(QStringLiteral("SchemeWindowsEditMode"), [main] {
        noteRunModeEnd(main);
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea())) {
            w->noteRunEnd();
            w->EnableComponentDragging();
            SchemeValueDisplay::of(*w, main->runtime()).CloseDdeLinks();
        }
    });
    // Edit mode draws what run mode leaves out (the variable labels, the
    // selection): every window is drawn again as soon as edit mode begins,
    // after the automatic start is over, not at the first click.
    rm.setAction(QStringLiteral("ShowSchemeSurfacesAgain"), [main] {
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
            w->DrawScheme();
    });

    // Scheme editing commands of the edit-mode menu bar.
    {
        MainMenus& menus = main->menus();
        const std::pair<const char*, void (*)(TMain*)> commands[] = {
            {"N73Click", LinkObjectToVariable}, {"N71Click", N71Click}, {"N72Click", N72Click},
            {"N41Click", N41Click}, {"DeleteClick", DeleteCommand}, {"N84Click", N84Click}, {"N85Click", N85Click},
            {"N86Click", N86Click}, {"N87Click", N87Click}, {"N99Click", N99Click}, {"N100Click", N100Click},
            {"N22Click", N22Click}, {"N23Click", N23Click},
        };
        for (const auto& [handler, command] : commands)
            menus.setAction(QLatin1String(handler), [main, command] { command(main); });
        // The hidden "Вниз" moves only a label or a drawn element.
        menus.setAction(QStringLiteral("LabelDownClick"), [main] {
            if (TForm1* w = activeScheme(main))
                w->NudgeSelection(0, 1);
        });
    }

    // The alarm window draws its items as the alarm lists on schemes do.
    main->alarmWindow()->setItemDrawer([main](QPainter& p, const QRect& rect, int index, const QFont& font,
                                              const QColor& text) {
        const AlarmTable& alarms = main->runtime().alarms();
        if (index + 1 <= alarms.sortedCount())
            scheme::drawAlarmListItem(p, rect, MainSchemeHost::alarmListEntry(alarms, index + 1), font, text);
    });

    // The Modbus master window and its polling threads.
    // The OPC DA client, its log window and the writes of type-14 variables.
    auto* opcLog = new TFormOPC(main);
    auto* opc = new OpcClient(rt, main);
    opc->log = [opcLog](const QString& line) { opcLog->addLine(line); };
    opc->evaluate = [main](const QString& text, double& value) {
        const evalcomp::EvalResult r = main->scripts().EvaluateExpression(text);
        value = r.value;
        return r.ok();
    };
    // Drawn elements of OPC items show what the client reads of them; the
    // change operation feeds them, and they live as long as the runtime.
    auto* opcElements = new OpcDrawnElements(main->mdiArea(), rt, &rt);
    rt.pipeline().addOutput(opcElements);
    rm.setAction(QStringLiteral("OpcConnect"), [opc, opcElements] {
        // Nothing is read of the items yet: their elements are unknown.
        opcElements->showHeldValues();
        opc->setRunning(true);
        opc->OpcConnect();
    });
    rm.setAction(QStringLiteral("ClearOpcReadFlags"), [opc] { opc->clearReadFlags(); });
    rm.setAction(QStringLiteral("OpcReadSync"), [opc] { opc->OpcReadSync(); });
    main->OpcReadSync = [opc] { opc->OpcReadSync(); };
    rm.setAction(QStringLiteral("StopOpcConnectThread"), [opc] {
        opc->setRunning(false);
        opc->stopConnectThread();
    });
    rm.setAction(QStringLiteral("OpcDisconnect"), [opc] { opc->OpcDisconnect(); });
    main->scripts().registerProcedure(QStringLiteral("Записать_OPC"),
                                      [opc](const QStringList& args, const QString&) { opc->ScriptWriteOpc(args); });
    main->menus().setAction(QStringLiteral("OPCwiev1Click"), [opcLog] { opcLog->show(); opcLog->raise(); });
    main->menus().setAction(QStringLiteral("N83Click"), [opcLog] { opcLog->show(); opcLog->raise(); });
    // The meter thread with the old-path Modbus lines; its write-through
    // takes the variables of type 11.
    partsFor(main).oldPathWrites = installOldPathLink(main, nullptr).writes;
    partsFor(main).opcWrites = std::make_unique<OpcWriteThrough>(*opc, partsFor(main).oldPathWrites.get());

    ModbusWindowParts mb = installModbusWindow(main, rt, partsFor(main).opcWrites.get());
    rm.setAction(QStringLiteral("BindModbusMasterVariables"), [mb, main] {
        const auto report = kvx::modbusmaster::BindModbusMasterVariables(main->runtime().vars(), *mb.hub);
        for (const QString& line : report.messages())
            mb.window->logMessage(line);
        kvx::modbusmaster::MarkRefusedDeviceVariables(main->runtime(), report);
    });
    rm.setAction(QStringLiteral("StartModbusPolling"), [mb] {
        mb.hub->setPollingSwitch(true);
        mb.window->TogglePolling();
    });
    rm.setAction(QStringLiteral("StopModbusPolling"), [mb] { stopModbusWindowPolling(mb); });
    // The HTTP server with its web pages. Its group list (`TNames_PS`) comes
    // through WebServer::GroupSource, its alarms from the run-time's table.
    MainParts& parts = partsFor(main);
    parts.web = std::make_unique<kvx::web::WebServer>(rt);
    parts.web->install(rm, rt.scan());

    main->menus().setAction(QStringLiteral("ModBus1Click"), [mb] { mb.window->showModbusWindow(true); });
    main->menus().setAction(QStringLiteral("ModBus2Click"), [mb] { mb.window->showModbusWindow(false); });

    // The one-way DMZ relay to or from a neighbouring instance.
    parts.dmz = std::make_unique<kvx::dmz::DmzRelay>(rt);
    parts.dmz->install(rm, rt.scan());

    // The IEC 60870-5-104 station and its substitution window; its group
    // table is the web pages' list of groups.
    const IecStationParts iec = installIecStation(main);
    parts.web->GroupSource = [st = iec.station] {
        QVector<kvx::web::WebGroup> out;
        for (const TNames_PS& g : st->groups())
            out.append({g.name, g.key});
        return out;
    };

    // The Modbus RTU and TCP slave and its settings dialog.
    const ModbusSlaveParts slave = installModbusSlave(main, rt, rm, nullptr);
    main->menus().setAction(QStringLiteral("ModBusSlave1Click"), [main, slave] {
        ModBusSlave1Click(main, main->runtime(), *slave.channels);
    });

    // The graph window: its list of (window, variable) entries, sampled by
    // every scan and plotted; the shown flags taken at run start.
    {
        auto* grafik = new TGrafik(rt, main);
        grafik->hide();
        parts.grafik = grafik;
        // "Показать переменные": the list made again, with the ticks the
        // entries keep (a reopened project's too); nothing changes.
        grafik->ShowVariables = [main, grafik] {
            renumberWindows(main);
            Runtime& rt = main->runtime();
            const QStringList lines = FillGraphVariableList(rt, int(schemeWindows(main).size()));
            grafik->setVariableList(lines, StoredGraphTicks(rt, lines));
        };
        schemeEditorSeams().refillGraphList = [](TMain* m) { refillGraphList(m); };
        rt.scan().SampleGraphValues = [main, grafik] {
            QSet<int> open;
            for (TForm1* w : schemeWindows(main))
                open.insert(w->windowNumber);
            SampleGraphValues(main->runtime(), open);
            grafik->PlotScan(QDateTime::currentDateTime());
        };
        rm.setAction(QStringLiteral("GraphShownFlags"), [main, grafik] {
            SetGraphShownFlags(main->runtime(), grafik->listLines(), grafik->listTicks());
        });
        // "График изменения значений": the window shown, the active scheme's
        // trend variables ticked in its list.
        main->menus().setAction(QStringLiteral("N13Click"), [main, grafik] {
            grafik->show();
            grafik->raise();
            if (TForm1* w = activeScheme(main))
                scheme::CheckTrendVariables(*w, [grafik](const QStringList& names) { grafik->tickNames(names); });
        });
    }

    // The archive window of one variable: opened from a value text in run
    // mode and from "История изменения", fed today's records as they are written.
    {
        auto* archive = new TForm_grafik_ghurnal(main);
        archive->hide();
        parts.archive = archive;
        archive->baseFolder = [main] { return main->runtime().archive().baseFolder(); };
        archive->programFolder = [main] { return main->scriptProcedures().programDir(); };
        rt.archive().TrendRecordWritten = [archive](const QString& name, const QDateTime& at, double value) {
            archive->AppendLivePoint(name, at, value);
        };
        schemeEditorSeams().archiveWindow = [archive](const QString& name) { archive->OpenForVariable(name); };
    }

    // Charts on schemes: the trend chart elements' tickers in run mode and
    // the chart procedures of scripts.
    {
        const auto allComponents = [main] {
            QList<QObject*> out;
            for (TForm1* w : schemeWindows(main))
                out << placedComponents(w);
            return out;
        };
        const elements::ChartEvaluator evaluate = [main](const QString& text, double& value) {
            const evalcomp::EvalResult r = main->scripts().EvaluateExpression(text);
            value = r.value;
            return r.ok() && main->runtime().LookupErrorFlag == 0;
        };
        rm.setAction(QStringLiteral("StartChartTimers"), [allComponents, evaluate] {
            elements::StartChartTimers(allComponents(), [evaluate](TChartTimer& c) {
                elements::ChartTimerTick(c, QDateTime::currentDateTime(), evaluate);
            });
        });
        rm.setAction(QStringLiteral("StopChartTimers"), [allComponents] {
            const QList<QObject*> all = allComponents();
            elements::StopChartTimers(all);
            // Edit mode measures nothing: a mini trend draws no line for its seconds.
            for (QObject* o : all)
                if (auto* trend = qobject_cast<TAbMiniTrend*>(o))
                    trend->EndReadings();
        });
        elements::ChartProcedureContext charts;
        // A chart is found as the readers of components find one: by name in
        // any case, from the least recently activated window on.
        charts.findChart = [main](const QString& name) {
            return main->scriptProcedures().findComponentOfClass(name, "TChart");
        };
        charts.evaluate = evaluate;
        charts.programFolder = [main] { return main->scriptProcedures().programDir(); };
        elements::InstallChartProcedures(main->scripts(), charts);

        // "Специальные свойства" of a chart: its parameter dialog. The scheme
        // is modified when the dialog closed with OK or changed the chart.
        schemeEditorSeams().chartDialog = [](QObject* c) {
            QPointer<TChart> chart = qobject_cast<TChart*>(c);
            if (!chart)
                return;
            const QString before = elements::componentText(chart);
            TChartView view;
            view.SetMasterChart(chart);
            const bool ok = view.Execute(chart->window());
            if (chart && (ok || elements::componentText(chart) != before))
                if (auto* w = qobject_cast<TForm1*>(chart->parent()))
                    w->model().modified = true;
        };
    }

    // The script procedures that act on scheme windows and their controls.
    parts.scriptWindows = installScriptWindows(
        main, [](TForm1* w) { return placedComponents(w); },
        [main](int percent) {
            // The main window's zoom box, from which a repaint takes the zoom.
            auto* box = main->findChild<QComboBox*>(QStringLiteral("ComboBox1"), Qt::FindDirectChildrenOnly);
            if (!box)
                return;
            const QString text = QString::number(percent);
            const QSignalBlocker quiet(box);
            if (box->isEditable()) {
                box->setEditText(text);
            } else {
                int i = box->findText(text);
                if (i < 0) {
                    box->addItem(text);
                    i = box->count() - 1;
                }
                box->setCurrentIndex(i);
            }
        });
}

TMain* createMainWindow()
{
    installLibraries();
    auto* main = new TMain(mainWindowHooks());
    installServices(main);
    installMainCommands(main);
    installObjectEditor(main);
    installRecording(main);
    installExchangeCommands(main);
    // Nothing of a project yet: what the engineer builds from here on is asked about at close.
    markProjectUnchanged(main);
    return main;
}

} // namespace korvex
