#pragma once
#include <QColor>
#include <QGroupBox>
#include <QWidget>

class IecStation;
class QLabel;

// A round LED with a white highlight.
class TdsLed1 : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QColor OnColor READ onColor WRITE setOnColor)
    Q_PROPERTY(QColor OffColor READ offColor WRITE setOffColor)
    Q_PROPERTY(bool OnOff READ onOff WRITE setOnOff)
    Q_PROPERTY(bool LedBright READ ledBright WRITE setLedBright)
public:
    explicit TdsLed1(QWidget* parent = nullptr);

    QColor onColor() const { return m_on; }
    QColor offColor() const { return m_off; }
    bool onOff() const { return m_onOff; }
    bool ledBright() const { return m_bright; }
    void setOnColor(const QColor& c);
    void setOffColor(const QColor& c);
    void setOnOff(bool on);
    void setLedBright(bool bright);
    void SetState(bool on, bool bright);
    void Init(int left, int top, int size, const QColor& off, const QColor& on, const QColor& brightOff,
              const QColor& brightOn);
    // The colour the LED is filled with now.
    QColor fillColor() const;

signals:
    void OnChange();

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor m_on = QColor(0, 128, 0);
    QColor m_off = QColor(128, 0, 0);
    QColor m_brightOn = QColor(124, 252, 0);
    QColor m_brightOff = QColor(252, 0, 124);
    bool m_onOff = false;
    bool m_bright = false;
};

// "Клиенты Сервера АРМ": one label and LED per client row of the station.
// Kept hidden in the main window, as the rows are kept up to date all the same.
class StationClientsBox : public QGroupBox {
    Q_OBJECT
public:
    StationClientsBox(IecStation& station, QWidget* parent = nullptr);
    QLabel* label(int row) const { return m_labels.value(row); }
    TdsLed1* led(int row) const { return m_leds.value(row); }
    void refresh();

private:
    IecStation& m_station;
    QList<QLabel*> m_labels;
    QList<TdsLed1*> m_leds;
};
