#pragma once
// The Modbus window: the device list with its GSM modems, the registers of
// the selected device with their live values and statuses, adding, editing
// and deleting devices, starting and stopping the polling threads, the
// message log of the master (failed writes among them), and the notification
// area icon that stands for the application while the window is minimised.
// Polling itself, the write slots and the 70 ms write queue live in the hub;
// the window only shows them and passes writes on.

#include "ModbusMasterHub.h"
#include "NotificationIcon.h"
#include "TParGSMmodem.h"
#include "TParamPC6806.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <memory>

class QLabel;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;
class QTimer;
class QWidget;
class Runtime;

class TOPCForm : public QDialog {
    Q_OBJECT
public:
    // `runtime` may be null (no variables: writes by index do nothing).
    TOPCForm(ModbusMasterHub& hub, Runtime* runtime, QWidget* parent = nullptr);
    ~TOPCForm() override;

    ModbusMasterHub& hub() { return m_hub; }

    // The main window hidden and shown again together with this one.
    void setMainWindow(QWidget* w) { m_mainWindow = w; }
    // Replaces the notification area icon (tests); not owned.
    void setNotificationIcon(kvx::INotificationIcon* icon);
    kvx::INotificationIcon* notificationIcon() const { return m_icon; }
    // How the device and modem dialogs are run (tests fill them in there).
    void setDeviceDialogExec(std::function<int(TParamPC6806&)> exec) { m_deviceExec = std::move(exec); }
    void setGsmDialogExec(GsmDialogExec exec) { m_gsmExec = std::move(exec); }

    // ---- operations of the window ----
    void FillDeviceList();
    // List index a: a device (a < device count) or a GSM modem
    // (a >= device count + 2); the two lines between do nothing.
    void ShowDeviceRegisters(int a);
    // Applies the polling switch of the hub: starts or stops the threads and
    // locks or unlocks the device editing.
    void TogglePolling();
    // Menu commands of the main window: fill and show, modally or not.
    void showModbusWindow(bool modal);

    bool AddDevice();
    bool EditSelected();
    bool DeleteDevice(int index); // 1-based; asks first
    void TimerTimer();
    bool event(QEvent* e) override; // the 500 ms timer runs while the window is shown

    int shownDevice() const { return m_shownDevice; }
    int shownGsmModem() const { return m_shownGsm; }
    // Adds a line to the message log (time stamped).
    void logMessage(const QString& text);
    QStringList messages() const;

    // Minimising: with a notification area the application hides behind its
    // icon; without one the window is only minimised and stays reachable.
    void minimizeToTray();
    void restoreFromTray();
    bool hiddenInTray() const { return m_inTray; }

    // ---- components ----
    QWidget* paClients = nullptr;
    QPushButton* BitBtn1 = nullptr; // "Добавить устройство"
    QPushButton* BitBtn4 = nullptr; // "Добавить GSM-модем"
    QPushButton* BitBtn2 = nullptr; // "Изменить"
    QPushButton* BitBtn3 = nullptr; // "Удалить"
    QPushButton* Button1 = nullptr; // "Начать опрос" / "Остановить опрос"
    QLabel* Label3 = nullptr;       // "Буфер"
    QLabel* Label2 = nullptr;       // queued writes
    QLabel* Label1 = nullptr;       // polling threads
    QListWidget* ListBox = nullptr;
    QTableWidget* StringGrid = nullptr;
    QPlainTextEdit* Messages = nullptr;
    QTimer* Timer = nullptr;        // 500 ms

    // Cell text of the register grid (column, row), as the window shows it.
    QString cell(int col, int row) const;
    // Grid row of running number k of the shown device, 0 when not shown.
    int rowOfRunningNumber(int k) const;

protected:
    void changeEvent(QEvent* event) override;

private:
    void onGroupApplied(const kvx::modbusmaster::ModbusGroupResult& r);
    void onWriteDone(const kvx::modbusmaster::ModbusWriteOutcome& o);
    void setCell(int col, int row, const QString& text);
    void clearGrid(int rows, int cols);
    void showGsmGrid();
    void updateEditingButtons();
    void ListBoxClick();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    void BitBtn4Click();
    void Button1Click();

    ModbusMasterHub& m_hub;
    Runtime* m_runtime = nullptr;
    QPointer<QWidget> m_mainWindow;
    std::unique_ptr<kvx::QtNotificationIcon> m_ownIcon;
    kvx::INotificationIcon* m_icon = nullptr;
    std::function<int(TParamPC6806&)> m_deviceExec;
    GsmDialogExec m_gsmExec;
    int m_shownDevice = 0;
    int m_shownGsm = 0;
    bool m_inTray = false;
    bool m_mainWasVisible = false;
};

// The Modbus window of the program (the last one created), or null.
extern TOPCForm* OPCForm;
