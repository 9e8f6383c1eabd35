/*
 * Draws a round LED whose fill colour is chosen from four colours by two flags, on/off and bright,
 * and builds the group box of client rows, with one label and one LED for each of IecStation's
 * client slots. The box redraws every row from the station's client rows each time
 * clientRowsChanged is emitted.
 */
#include "iec104/station/TdsLed1.h"

#include "iec104/Foundation.h"
#include "iec104/station/IecStation.h"

#include <QLabel>
#include <QPainter>

TdsLed1::TdsLed1(QWidget* parent) : QWidget(parent) {}

// The colour setters repaint only when the colour changes, and unlike setOnOff and setLedBright
// they emit no OnChange.
void TdsLed1::setOnColor(const QColor& c)
{
    if (c != m_on) {
        m_on = c;
        update();
    }
}

void TdsLed1::setOffColor(const QColor& c)
{
    if (c != m_off) {
        m_off = c;
        update();
    }
}

void TdsLed1::setOnOff(bool on)
{
    if (on != m_onOff) {
        m_onOff = on;
        update();
        emit OnChange();
    }
}

void TdsLed1::setLedBright(bool bright)
{
    if (bright != m_bright) {
        m_bright = bright;
        update();
        emit OnChange();
    }
}

// This can emit OnChange twice, once for each flag that differs.
void TdsLed1::SetState(bool on, bool bright)
{
    setOnOff(on);
    setLedBright(bright);
}

// Init sets the colours directly, without OnChange, and turns the LED off while leaving brightness
// as it is.
void TdsLed1::Init(int left, int top, int size, const QColor& off, const QColor& on, const QColor& brightOff,
                   const QColor& brightOn)
{
    m_off = off;
    m_on = on;
    m_brightOff = brightOff;
    m_brightOn = brightOn;
    m_onOff = false;
    setGeometry(left, top, size, size);
    update();
}

QColor TdsLed1::fillColor() const
{
    // For example, on and bright gives m_brightOn, and off and not bright gives m_off.
    if (m_onOff)
        return m_bright ? m_brightOn : m_on;
    return m_bright ? m_brightOff : m_off;
}

void TdsLed1::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QColor c = fillColor();
    p.setPen(c);
    p.setBrush(c);
    // Shrinking by one pixel keeps the outline inside the widget.
    const QRect r = rect().adjusted(0, 0, -1, -1);
    p.drawEllipse(r);
    // White highlight in the upper left.
    const int h = qMin(width(), height()) / 5;
    const QRectF inner(r.left() + h, r.top() + h, r.width() - 2 * h, r.height() - 2 * h);
    if (inner.width() > 0 && inner.height() > 0) {
        p.setPen(Qt::white);
        p.setBrush(Qt::white);
        p.drawChord(inner, 90 * 16, 90 * 16);
    }
}

StationClientsBox::StationClientsBox(IecStation& station, QWidget* parent)
    : QGroupBox(QStringLiteral("Клиенты Сервера АРМ"), parent), m_station(station)
{
    setObjectName(QStringLiteral("GroupBoxClients"));
    for (int i = 0; i < IecStation::kClientRows; ++i) {
        auto* l = new QLabel(QStringLiteral("1..."), this);
        l->setObjectName(QStringLiteral("LabelCl%1").arg(i));
        // Rows are 14 px apart from y 16, and each LED sits to the left of its label, one pixel
        // lower.
        l->move(20, 16 + 14 * i);
        QPalette pal = l->palette();
        pal.setColor(QPalette::WindowText, QColor(112, 128, 144));
        l->setPalette(pal);
        auto* led = new TdsLed1(this);
        led->Init(20 - 14, 16 + 14 * i + 1, 11, QColor(128, 0, 0), QColor(0, 128, 0), QColor(252, 0, 124),
                  QColor(124, 252, 0));
        m_labels << l;
        m_leds << led;
    }
    resize(260, 16 + 14 * IecStation::kClientRows + 8);
    connect(&station, &IecStation::clientRowsChanged, this, &StationClientsBox::refresh);
}

void StationClientsBox::refresh()
{
    const QVector<TArmClient>& rows = m_station.clientRows();
    for (int i = 0; i < rows.size() && i < m_labels.size(); ++i) {
        const TArmClient& c = rows[i];
        QLabel* l = m_labels[i];
        // Free rows show the placeholder text; names go through PadOrCut with 13 before the
        // address.
        l->setText(c.inUse ? PadOrCut(c.name, 13) + QStringLiteral(": ") + c.address : QStringLiteral("1..."));
        l->adjustSize();
        if (c.inUse && c.active) {
            QPalette pal = l->palette();
            pal.setColor(QPalette::WindowText, c.highlighted ? QColor(0, 0, 255) : QColor(0, 0, 0));
            l->setPalette(pal);
        }
        m_leds[i]->SetState(c.ledOn, c.ledBright);
    }
}
