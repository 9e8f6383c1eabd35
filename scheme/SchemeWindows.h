#pragma once
#include <Runtime.h>

#include <QPointer>

class QMdiArea;
class TForm1;

// The run-time core's view of the open scheme windows of an MDI area.
// Windows are searched from the least recently active to the active one.
class SchemeWindows : public ISchemeWindows {
public:
    explicit SchemeWindows(QMdiArea* area) : m_area(area) {}

    QList<TForm1*> windows() const;

    bool findDrawnElement(const QString& name, int& state, bool& known) override;
    // The state alone, by the value text; no source is written.
    bool writeDrawnElement(const QString& name, const QString& value, WriteDone done) override;
    void setDrawnElementFromSource(const QString& name, int index, const QString& value) override;
    void collectBoundComponents(const QString& name, QList<QPointer<QObject>>& list) override;
    QList<QPointer<QObject>> alarmListControls() override;
    QList<QList<DrawnElementState>> drawnElementsByWindow() override;
    // The drawn element a write by name reaches (first window holding one of
    // that name): its number and window, 0 when none.
    int findDrawnElement(const QString& name, TForm1** window) const;

private:
    QPointer<QMdiArea> m_area;
};
