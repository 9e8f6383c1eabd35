#pragma once
// Steps of a test that drives the assembled program as its user would: a
// value file written, a menu command found by its captions, a modal dialog
// answered once it is up.
#include <KorvexWiring.h>
#include <TMain.h>

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QTimer>
#include <functional>
#include <memory>
#include <gtest/gtest.h>

// Writes `text` as the whole file.
inline void writeText(const QString& path, const QByteArray& text)
{
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(text);
}

// The command `caption` of the main window's menu `menu`: of the menu shown
// in this mode when there is one of that name, else of the hidden one (a
// menu of the other mode); none when there is no such.
inline QAction* menuAction(TMain& main, const QString& menu, const QString& caption)
{
    for (const bool shown : {true, false})
        for (QAction* m : main.menuBar()->actions())
            if (m->menu() && m->text() == menu && m->isVisible() == shown)
                for (QAction* a : m->menu()->actions())
                    if (a->text() == caption)
                        return a;
    return nullptr;
}

// Runs `act` on the modal dialog of type D once it is up (bounded wait;
// a dialog that never comes leaves a failure).
template <class D>
void whenModal(std::function<void(D*)> act)
{
    auto* timer = new QTimer;
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, act] {
        if (auto* d = qobject_cast<D*>(QApplication::activeModalWidget())) {
            timer->stop();
            timer->deleteLater();
            act(d);
        } else if (++*tries > 1000) {
            timer->stop();
            timer->deleteLater();
            ADD_FAILURE() << "dialog did not come up";
        }
    });
    timer->start(5);
}
