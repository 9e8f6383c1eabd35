/*
 * Shows the start-up splash: a frameless, always-on-top window of fixed size with four bold text
 * lines, centred on its screen. A single-shot timer closes it after two seconds, and since it
 * deletes itself on close, no one has to keep or free it. paintEvent draws the background, a
 * border and a small picture to the left of the text.
 */
#include "TForm2.h"

#include <QLabel>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

namespace kvx::monitor {

TForm2::TForm2(QWidget* parent) : QWidget(parent, Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::SplashScreen)
{
    setObjectName(QStringLiteral("Form2"));
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedSize(290, 217);
    auto* v = new QVBoxLayout(this);
    // The wide left margin keeps the text clear of the picture that paintEvent draws there.
    v->setContentsMargins(110, 20, 12, 20);
    const QString texts[] = {QStringLiteral("Мониторинг "), QStringLiteral("Modbus - устройства"),
                             QStringLiteral("Teskar    Light"), QStringLiteral("V 1.4.0")};
    for (const QString& t : texts) {
        auto* l = new QLabel(t, this);
        QFont f = l->font();
        f.setBold(true);
        // The line that starts with the program name is set at 14 points; the other lines are set
        // at 10.
        f.setPointSize(t.startsWith(QLatin1String("Teskar")) ? 14 : 10);
        l->setFont(f);
        v->addWidget(l);
    }
    // Centring needs a screen; without one, the window stays where Qt places it.
    if (QScreen* screen = this->screen())
        move(screen->availableGeometry().center() - rect().center());
    auto* timer = new QTimer(this);
    timer->setObjectName(QStringLiteral("Timer1"));
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &QWidget::close);
    timer->start(2000);
}

void TForm2::paintEvent(QPaintEvent*)
{
    // A small serial line picture on the left.
    QPainter p(this);
    p.fillRect(rect(), QColor(0xF0, 0xF0, 0xE8));
    p.setPen(QPen(Qt::darkGray, 2));
    p.drawRect(rect().adjusted(1, 1, -2, -2));
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(0x30, 0x60, 0xA0));
    p.drawRoundedRect(QRect(20, 60, 70, 90), 8, 8);
    p.setBrush(QColor(0x00, 0xFF, 0x00));
    for (int i = 0; i < 3; ++i)
        p.drawEllipse(QRect(32 + i * 16, 75, 10, 10));
    p.setPen(QPen(QColor(0x30, 0x60, 0xA0), 3));
    p.drawLine(55, 150, 55, 190);
}

} // namespace kvx::monitor
