#pragma once
// The assembled program with its first scheme window maximised in a shown
// main window, and the mouse steps of an engineer editing that scheme.
#include <Dialogs.h>
#include <KorvexWiring.h>
#include <Runtime.h>
#include <TForm1.h>

#include <QApplication>
#include <QMdiSubWindow>
#include <QTest>
#include <memory>

struct EditingSession {
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main{korvex::createMainWindow()};
    TForm1* w = nullptr;

    EditingSession()
    {
        main->resize(1000, 700);
        main->show();
        QApplication::setActiveWindow(main.get());
        w = qobject_cast<TForm1*>(main->firstSchemeWindow());
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
            sub->showMaximized();
    }
    Runtime& rt() { return main->runtime(); }
    VariableTable& vars() { return main->runtime().vars(); }
    QList<QObject*> controls() const { return w->placedControls()->components(); }
    // A point of the scheme (units) as the window shows it at its zoom.
    QPoint at(int x, int y) const
    {
        const int z = w->model().zoomPercent;
        return QPoint(x * z / 100, y * z / 100);
    }
    void press(int x, int y, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(w->Image1, b, {}, at(x, y)); }
    void move(int x, int y) { QTest::mouseMove(w->Image1, at(x, y)); }
    void release(int x, int y, Qt::MouseButton b = Qt::LeftButton) { QTest::mouseRelease(w->Image1, b, {}, at(x, y)); }
    void click(int x, int y, Qt::MouseButton b = Qt::LeftButton)
    {
        press(x, y, b);
        release(x, y, b);
    }
    void drag(QPoint from, QPoint to)
    {
        press(from.x(), from.y());
        move((from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        move(to.x(), to.y());
        release(to.x(), to.y());
    }
};
