#include "KorvexWiring.h"

#include "ElementClasses.h"
#include "ModbusWindowWiring.h"
#include "SchemeControls.h"
#include "SchemeHost.h"
#include "SchemeWindows.h"
#include "TForm1.h"

#include <QHash>
#include <QMenu>
#include <QMenuBar>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QTimer>

namespace korvex {
namespace {

// The main window as the scheme windows see it.
class MainSchemeHost : public ISchemeHost {
public:
    explicit MainSchemeHost(TMain& main) : m_main(main) {}

    VariableTable& variables() override { return m_main.runtime().vars(); }
    bool processMode() const override { return m_main.runtime().ProcessMode; }
    bool autorunPending() const override { return m_main.runtime().Avtozapusk; }
    void setLastSchemePath(const QString& path) override { m_main.runtime().LastSchemePath = path; }
    bool firstWindowUsed() const override { return m_main.runtime().FirstWindowUsed; }
    void setFirstWindowUsed(bool used) override { m_main.runtime().FirstWindowUsed = used; }
    int takeNewSchemeNumber() override { return m_main.runtime().NewSchemeCounter++; }
    void setScanInterval(int ms) override
    {
        if (ms > 0)
            m_main.scanTimer()->setInterval(ms);
    }

private:
    TMain& m_main;
};

struct MainParts {
    std::unique_ptr<MainSchemeHost> host;
    std::unique_ptr<SchemeWindows> windows;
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
    table.insert(main, parts);
    QObject::connect(main, &QObject::destroyed, [main] {
        delete partsTable().take(main);
    });
    return *parts;
}

TForm1* newSchemeWindow(TMain* main, const QString& caption)
{
    auto* w = new TForm1(partsFor(main).host.get());
    if (!caption.isEmpty())
        w->setWindowTitle(caption);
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
    elements::installSchemeControls();
}

TMain::SchemeHooks mainWindowHooks()
{
    TMain::SchemeHooks hooks;
    hooks.createWindow = [](TMain* main, const QString& caption) -> QWidget* {
        MainParts& parts = partsFor(main);
        if (!parts.windows) {
            parts.windows = std::make_unique<SchemeWindows>(main->mdiArea());
            main->runtime().setSchemeWindows(parts.windows.get());
        }
        return newSchemeWindow(main, caption);
    };
    hooks.openScheme = [](TMain* main, const QString& path) {
        auto* first = qobject_cast<TForm1*>(main->firstSchemeWindow());
        TForm1* w = TForm1::openScheme(*partsFor(main).host, first, [main] {
            TForm1* created = newSchemeWindow(main, QString());
            main->addSchemeWindow(created)->show();
            return created;
        }, path);
        return w != nullptr;
    };
    return hooks;
}

void installServices(TMain* main)
{
    Runtime& rt = main->runtime();
    RunModeSequence& rm = main->runMode();

    // The Modbus master window and its polling threads.
    ModbusWindowParts mb = installModbusWindow(main, rt, nullptr);
    rm.setAction(QStringLiteral("BindModbusMasterVariables"), [mb, main] {
        const auto report = kvx::modbusmaster::BindModbusMasterVariables(main->runtime().vars(), *mb.hub);
        for (const QString& line : report.messages())
            mb.window->logMessage(line);
    });
    rm.setAction(QStringLiteral("StartModbusPolling"), [mb] {
        mb.hub->setPollingSwitch(true);
        mb.window->TogglePolling();
    });
    rm.setAction(QStringLiteral("StopModbusPolling"), [mb] { stopModbusWindowPolling(mb); });
    QMenu* devices = main->menuBar()->addMenu(QStringLiteral("Устройства"));
    QObject::connect(devices->addAction(QStringLiteral("Настройка протокола ModBus")), &QAction::triggered,
                     mb.window, [mb] { mb.window->showModbusWindow(true); });
    QObject::connect(devices->addAction(QStringLiteral("Просмотр данных ModBus")), &QAction::triggered,
                     mb.window, [mb] { mb.window->showModbusWindow(false); });
}

TMain* createMainWindow()
{
    installLibraries();
    auto* main = new TMain(mainWindowHooks());
    installServices(main);
    return main;
}

} // namespace korvex
