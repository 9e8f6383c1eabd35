#include "ObjectEditorWiring.h"
#include "OutsideLibraries.h"

#include "ChartElements.h"
#include "Controledt.h"
#include "ExInspector.h"
#include "MainCommands.h"
#include "ModbusBinding.h"
#include "Opc.h"
#include "SchemeForms.h"
#include "opc/OpcServerList.h"
#include "SchemeEditingCommands.h"
#include "ScriptDialogs.h"
#include "TForm1.h"
#include "TMain.h"

#include <QHash>
#include <QLabel>
#include <QPointer>

namespace korvex {

namespace {

QHash<TMain*, QPointer<TControledt>>& editors()
{
    static QHash<TMain*, QPointer<TControledt>> table;
    return table;
}

// A change of a control (or of an object it owns) is a change of its scheme.
void markSchemeModified(QObject* o)
{
    for (QObject* p = o; p; p = p->parent())
        if (auto* w = qobject_cast<TForm1*>(p)) {
            w->model().modified = true;
            return;
        }
}

} // namespace

TControledt* objectEditor(TMain* main) { return editors().value(main); }

TControledt* installObjectEditor(TMain* main)
{
    if (TControledt* existing = objectEditor(main))
        return existing;
    auto* ed = new TControledt(main);
    ed->setWindowFlags(Qt::Tool | Qt::WindowStaysOnTopHint);
    editors().insert(main, ed);

    // The seams outlive a main window (tests make several): they act on the
    // editor only while it exists.
    SchemeEditorSeams& seams = schemeEditorSeams();
    const QPointer<TControledt> guard(ed);
    seams.inspect = [guard](QObject* o) {
        if (guard)
            guard->inspect(o);
    };
    seams.showInspector = [guard] {
        if (guard) {
            guard->show();
            guard->raise();
        }
    };
    seams.inspectorCaption = [guard](const QString& name) {
        if (guard)
            guard->Lab_Name_Perem->setText(name);
    };

    ed->currentComponent = [main]() -> QObject* {
        TForm1* w = activeScheme(main);
        return w ? w->currentComponent.data() : nullptr;
    };
    // A script stored by the editor's OK is a change of the control's scheme.
    ed->editScript = [main](QObject* o) {
        if (scripts::editElementScript(main->scripts(), main->runtime(), o))
            markSchemeModified(o);
    };
    ed->editObjectVariable = [main](QObject* o) { EditObjectVariable(main, o); };
    ed->linkObjectToVariable = [main] { LinkObjectToVariable(main); };
    ed->deleteObject = [main](QObject* o) {
        // Edit mode only; the window drops its grab handles and current
        // component before the control goes.
        auto* w = qobject_cast<TForm1*>(o->parent());
        if (!w || main->runtime().ProcessMode)
            return;
        w->currentComponent = o;
        w->N17Click();
    };
    // A changed property is a change of the scheme.
    ed->ExInspector1->OnGhangePropValue = [ed](PProp, const QString&) {
        markSchemeModified(ed->ExInspector1->InspectedObject());
        ed->refreshSeriesTitles();
    };
    // The lines of a chart. A trend chart keeps one expression per line:
    // a new line gets an empty one, a removed line takes its own along.
    ed->chartSeries = [](QObject* chart, int i) -> QObject* {
        auto* c = qobject_cast<TChart*>(chart);
        return c ? c->seriesObject(i) : nullptr;
    };
    ed->addChartLine = [](QObject* chart) {
        auto* c = qobject_cast<TChart*>(chart);
        if (!c)
            return false;
        c->AddSeries(kvx::SeriesStyle::Line);
        markSchemeModified(c);
        return true;
    };
    ed->removeChartLine = [](QObject* chart) {
        auto* c = qobject_cast<TChart*>(chart);
        if (!c || c->seriesCount() == 0)
            return false;
        c->DeleteSeries(c->seriesCount() - 1);
        markSchemeModified(c);
        return true;
    };
    installElementDialogSources(main);
    return ed;
}

void installElementDialogSources(TMain* main)
{
    ElementDialogSources src;
    src.opcServers = [main](const QString& computer, bool* reached) {
        TOPCServerList list(computer, {kvx::opc::kCategoryDA20, kvx::opc::kCategoryDA30, kvx::opc::kCategoryDA10});
        list.Refresh(reached);
        QStringList names = list.GetServers();
        const Runtime& rt = main->runtime();
        for (int i = 1; i <= rt.OpcServerCount && i <= OpcServerSlots; ++i)
            names << rt.OpcServers[size_t(i)].ObjectName;
        return names;
    };
    src.modbusDevices = [] { return kvx::modbusmaster::DeviceNames(); };
    src.modbusTags = [](const QString& device, bool* found) { return kvx::modbusmaster::DeviceTagNames(device, found); };
    src.firstOpcBrowse = [] {
        static bool shown = false; // once per program run
        const bool first = !shown;
        shown = true;
        return first;
    };
    src.editOpcConnection = [](const QString& server, const QString& computer) {
        return CallEditOPCConnection(server, computer);
    };
    src.scriptEditor = [main](const QString& caption, QString& commaText) {
        return scripts::editCommaScript(main->scripts(), main->runtime(), caption, commaText);
    };
    setElementDialogSources(std::move(src));
}

} // namespace korvex
