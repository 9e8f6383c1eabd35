#pragma once
// The run-time core's view of one scheme window for tests: the controls bound
// to a variable are found among the window's children; no drawn elements.
#include <ElementBinding.h>
#include <Runtime.h>

#include <QWidget>

struct OneSchemeWindow : ISchemeWindows {
    QWidget* window = nullptr;
    bool findDrawnElement(const QString&, int&, bool&) override { return false; }
    bool writeDrawnElement(const QString&, const QString&, WriteDone) override { return false; }
    void setDrawnElementFromSource(const QString&, int, const QString&) override {}
    void collectBoundComponents(const QString& name, QList<QPointer<QObject>>& list) override
    {
        elements::collectBound(window->children(), name, list);
    }
    QList<QPointer<QObject>> alarmListControls() override { return {}; }
};
