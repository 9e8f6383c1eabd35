#pragma once
#include <Runtime.h>

#include <QPointer>

class QMdiArea;
class TForm1;

// The run-time core's view of the open scheme windows of an MDI area.
// Windows are searched from the least recently active to the active one.
class SchemeWindows : public ISchemeWindows {
public:
    // With a runtime, a write by name to a drawn element goes through the
    // window's value operation and on to the element's source.
    explicit SchemeWindows(QMdiArea* area, Runtime* runtime = nullptr) : m_area(area), m_runtime(runtime) {}

    QList<TForm1*> windows() const;

    bool findDrawnElementState(const QString& name, int& state) override;
    bool writeDrawnElement(const QString& name, const QString& value) override;
    void setDrawnElementFromSource(const QString& name, int index, const QString& value) override;
    void collectBoundComponents(const QString& name, QList<QPointer<QObject>>& list) override;
    QList<QPointer<QObject>> alarmListControls() override;
    QList<QList<DrawnElementState>> drawnElementsByWindow() override;

private:
    QPointer<QMdiArea> m_area;
    Runtime* m_runtime = nullptr;
};
