/*
 * Connects the Modbus slave to the main window and its run mode. installModbusSlave makes the
 * channels, two status-bar labels fed by the TCP server, the two run-mode actions and the optional
 * menu command. That command runs ModBusSlave1Click, which fills a Tmodbus_slave dialog from the
 * runtime and, on OK, passes it to storeModbusSlaveDialog. Storing writes the values back into the
 * runtime and then asks the channels to reopen the serial port.
 */
#include "ModbusSlaveWiring.h"

#include "Tmodbus_slave.h"
#include "core/RunMode.h"
#include "core/Runtime.h"
#include "platform/Dialogs.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QStatusBar>

using namespace kvx::modbusslave;

ModbusSlaveParts installModbusSlave(QMainWindow* mainWindow, Runtime& runtime, RunModeSequence& runMode, QMenu* menu)
{
    ModbusSlaveParts parts;
    // mainWindow owns the channels as its child; this raw pointer is what the run-mode actions and
    // the menu command capture.
    auto* channels = new ModbusSlaveChannels(runtime, {}, mainWindow);
    channels->setObjectName(QStringLiteral("ModbusSlaveChannels"));
    parts.channels = channels;

    auto* clients = new QLabel(mainWindow);
    auto* connections = new QLabel(mainWindow);
    clients->setObjectName(QStringLiteral("StatusBarPanel4"));
    connections->setObjectName(QStringLiteral("StatusBarPanel5"));
    mainWindow->statusBar()->addPermanentWidget(clients);
    mainWindow->statusBar()->addPermanentWidget(connections);
    // Each TCP status report sets both labels at once: the first text goes to StatusBarPanel4, the
    // second to StatusBarPanel5.
    channels->tcpServer().statusTexts = [clients, connections](const QString& a, const QString& b) {
        clients->setText(a);
        connections->setText(b);
    };

    runMode.setAction(QStringLiteral("StartModbusSlave"), [channels, mainWindow] {
        const QStringList failures = channels->StartModbusSlave();
        if (failures.isEmpty())
            return;
        // Shown once run mode has started: a box here would hold up an
        // automatic start.
        kvx::warnFromEventLoop(failures.join(QLatin1Char('\n')), mainWindow->windowTitle(), mainWindow);
    });
    runMode.setAction(QStringLiteral("CloseModbusTcpSlave"), [channels] { channels->CloseModbusTcpSlave(); });

    if (menu) {
        // channels is the context object, so the menu command is disconnected once the channels
        // are destroyed; runtime is captured by reference and must outlive the command.
        QObject::connect(menu->addAction(QStringLiteral("Параметры ModBus-Slave, МЭК 60870-5-104 Slave")),
                         &QAction::triggered, channels, [mainWindow, &runtime, channels] {
                             ModBusSlave1Click(mainWindow, runtime, *channels);
                         });
    }
    return parts;
}

void ModBusSlave1Click(QWidget* parent, Runtime& runtime, ModbusSlaveChannels& channels)
{
    Tmodbus_slave dialog(parent);
    QStringList names;
    // Variables are numbered from 1, so names lists them in order 1..count for the dialog.
    for (int i = 1; i <= runtime.vars().count(); ++i)
        names << runtime.vars().at(i).Perem;
    dialog.fill(Tmodbus_slave::valuesOf(runtime), names);
    ComPortMBSlave* serial = &channels.serialPort();
    dialog.showRepliesDropped([serial] { return serial->repliesDropped(); });
    if (kvx::dialogs().execDialog(dialog) == QDialog::Accepted)
        storeModbusSlaveDialog(dialog, runtime, channels);
}

bool storeModbusSlaveDialog(const Tmodbus_slave& dialog, Runtime& runtime, ModbusSlaveChannels& channels)
{
    Tmodbus_slave::Values values = Tmodbus_slave::valuesOf(runtime);
    // values starts as the runtime's current settings and edited applies the dialog on top of
    // them; when it refuses the rows, nothing is stored and the port is left alone.
    if (!dialog.edited(values, nullptr))
        return false;
    Tmodbus_slave::storeValues(runtime, values);
    QString error;
    // A port that fails to reopen is reported, yet the function still returns true because the
    // settings are already stored.
    if (!channels.reopenSerialPort(&error))
        kvx::dialogs().messageBox(QStringLiteral("Ошибка при открытии COM-порта") + QStringLiteral("\n") + error,
                                  dialog.windowTitle(), kvx::MsgIcon::Error, kvx::MbOk);
    return true;
}
