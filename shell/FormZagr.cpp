/*
 * Builds a small yellow notice that stays above other windows without blocking them, and gets it
 * painted before a long load on the same thread begins: showPainted shows it, waits for the window
 * system to expose it, then forces a synchronous paint.
 */
#include "FormZagr.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QLabel>
#include <QScreen>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

TForm_Zagr::TForm_Zagr(QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint)
{
    setWindowTitle(QStringLiteral("Идёт загрузка проекта"));
    setObjectName(QStringLiteral("Form_Zagr"));
    setModal(false);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::yellow);
    setPalette(pal);
    setAutoFillBackground(true);
    auto* label = new QLabel(QStringLiteral("Идёт загрузка проекта"), this);
    QFont f(QStringLiteral("Arial"));
    f.setPixelSize(21);
    label->setFont(f);
    label->setAlignment(Qt::AlignCenter);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(label);
    setFixedSize(302, 60);
    if (QScreen* s = QGuiApplication::primaryScreen())
        move(s->geometry().center() - rect().center());
}

void TForm_Zagr::showPainted()
{
    show();
    QDeadlineTimer deadline(1000);
    // Polls every 2 ms for up to 1000 ms and stops early once the window is exposed; user input
    // stays queued meanwhile, so no click reaches the application during the wait.
    while (!(windowHandle() && windowHandle()->isExposed()) && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        QThread::msleep(2);
    }
    repaint();
}
