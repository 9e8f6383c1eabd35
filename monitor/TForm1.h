#pragma once
// The window of Teskar: serial and device settings, the three polled blocks
// with their indicators, the register cells in a chosen number format and the
// two write panels. It starts the exchange thread, shows what the thread hands
// over and hands writes to the thread; it never opens the port itself.

#include "ThreadModB.h"

#include <QColor>
#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;
class QSpinBox;

namespace kvx::monitor {

class TForm1 : public QWidget {
    Q_OBJECT
public:
    // `factory` makes the exchange thread's line (a serial port by default);
    // with `startThread` false the window polls nothing (used by tests that
    // feed ShowExchange themselves).
    explicit TForm1(ThreadModB::LinkFactory factory = {}, bool startThread = true, QWidget* parent = nullptr);
    ~TForm1() override;

    ThreadModB* exchangeThread() const { return m_thread; }
    // The settings of the controls, as handed to the thread.
    MonitorSettings currentSettings() const;
    DataType numberFormat() const { return m_format; }

public slots:
    // Shows one result of the thread (runs on the main thread).
    void ShowExchange(const kvx::monitor::ExchangeResult& result);
    void Button1Click();  // register write
    void Button2Click();  // coil write
    void pushSettings();

protected:
    void closeEvent(QCloseEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildUi();
    void setNumberFormat(DataType format);
    // Status check of a result: false (and the error shown) when it failed.
    bool statusCheck(const ExchangeResult& r);
    void showBits(const ExchangeResult& r);
    void showRegisters();
    void showCounters(const ExchangeResult& r);
    void stopThread();

    ThreadModB* m_thread = nullptr;
    DataType m_format = DataType::UInt16;
    QVector<quint16> m_registers;  // last good register block
    int m_registerStart = 1;

    QComboBox* m_port = nullptr;      // ComboBox1
    QComboBox* m_baud = nullptr;      // ComboBox2
    QComboBox* m_parity = nullptr;    // ComboBox3
    QComboBox* m_dataBits = nullptr;  // ComboBox4
    QComboBox* m_stopBits = nullptr;  // ComboBox5
    QSpinBox* m_address = nullptr;    // SpinEdit300
    QSpinBox* m_timeout = nullptr;    // Timeout_ms
    QCheckBox* m_trace = nullptr;     // ZapisObmen
    QSpinBox* m_coilStart = nullptr;  // SpinEdit106
    QSpinBox* m_coilCount = nullptr;  // SpinEdit107
    QCheckBox* m_pollCoils = nullptr; // CheckBox3
    QSpinBox* m_inputStart = nullptr; // SpinEdit104
    QSpinBox* m_inputCount = nullptr; // SpinEdit105
    QCheckBox* m_pollInputs = nullptr;// CheckBox2
    QSpinBox* m_regStart = nullptr;   // SpinEdit301
    QSpinBox* m_regCount = nullptr;   // SpinEdit302
    QCheckBox* m_pollRegs = nullptr;  // CheckBox1
    QRadioButton* m_fn4 = nullptr;    // RB_3xxx_f_4
    QRadioButton* m_fn3 = nullptr;    // RB_4xxx_f_3
    QSpinBox* m_writeReg = nullptr;   // SpinEdit1
    QLineEdit* m_writeValue = nullptr;// E_Write_4xxxx
    QPushButton* m_writeRegButton = nullptr;  // Button1
    QSpinBox* m_writeCoil = nullptr;  // SpinEdit3
    QCheckBox* m_coilOn = nullptr;    // CheckBox4
    QPushButton* m_writeCoilButton = nullptr; // Button2
    QLabel* m_link = nullptr;         // Shape1000
    QLabel* m_status = nullptr;       // Label311
    QLabel* m_counters = nullptr;
    QVector<QLabel*> m_coilShapes, m_coilLabels;    // Shape1.., Label901..
    QVector<QLabel*> m_inputShapes, m_inputLabels;  // Shape121.., Label126..
    QVector<QLabel*> m_rowLabels;                   // Label1..Label25
    QVector<QLabel*> m_cells;                       // StaticText1..
};

// Colours of the window.
QColor colorOff();      // 0x808080
QColor colorOn();       // lime
QColor colorUnused();   // silver
QColor colorError();    // red
QColor colorErrorText();// maroon

} // namespace kvx::monitor
