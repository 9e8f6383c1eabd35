/*
 * Wires the Modbus master into the main window. installModbusWindow builds the hub, its window and
 * the write-through once. The start and stop functions each set the hub's polling switch and then
 * call the window's TogglePolling, in that order.
 */
#include "ModbusWindowWiring.h"

#include "core/Runtime.h"
#include "platform/ExceptionLog.h"
#include "platform/KorvexApplication.h"

#include <QPointer>
#include <QWidget>

using namespace kvx::modbusmaster;

ModbusWindowParts installModbusWindow(QWidget* mainWindow, Runtime& runtime, IWriteThrough* otherWrites)
{
    ModbusWindowParts parts;
    parts.hub = new ModbusMasterHub(mainWindow);
    parts.window = new TOPCForm(*parts.hub, &runtime, mainWindow);
    parts.window->setMainWindow(mainWindow);
    connectModbusToRuntime(*parts.hub, runtime);
    // The write-through has no QObject parent. The handler on the hub's destroyed signal below
    // unhooks it from the runtime, when the runtime still exists, and deletes it.
    auto* writes = new ModbusWriteThrough(runtime, *parts.hub, otherWrites);
    parts.writeThrough = writes;
    runtime.setWriteThrough(writes);
    QObject::connect(parts.hub, &QObject::destroyed, [writes, rt = QPointer<Runtime>(&runtime)] {
        if (rt)
            rt->setWriteThrough(nullptr);
        delete writes;
    });
    if (auto* app = kvx::KorvexApplication::instance()) {
        app->addExceptionHandler([](const QString& message, const QString& className) {
            kvx::appendExceptionLog(QStringLiteral("error_ce.log"), message, className);
        });
    }
    return parts;
}

ModbusBindingReport startModbusWindowPolling(const ModbusWindowParts& parts, Runtime& runtime)
{
    // Binding runs before the switch is turned on, and refused variables are marked only after
    // polling has been toggled.
    ModbusBindingReport report = BindModbusMasterVariables(runtime.vars(), *parts.hub);
    for (const QString& line : report.messages())
        parts.window->logMessage(line);
    parts.hub->setPollingSwitch(true);
    parts.window->TogglePolling();
    MarkRefusedDeviceVariables(runtime, report);
    return report;
}

void stopModbusWindowPolling(const ModbusWindowParts& parts)
{
    parts.hub->setPollingSwitch(false);
    parts.window->TogglePolling();
}
