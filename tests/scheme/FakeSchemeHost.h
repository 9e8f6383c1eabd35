/*
 * Stands in for the scheme window's host: public fields hold what the host reports, and the
 * overrides read or write them. Methods that only notify the host count their calls, so a test can
 * check how often the scheme code called them.
 */
#pragma once
#include <SchemeHost.h>
#include <VariableTable.h>

#include <QStringList>

// A main window stand-in for scheme window tests.
class FakeSchemeHost : public ISchemeHost {
public:
    VariableTable vars;
    bool run = false;
    bool autorun = false;
    QString zoom = QStringLiteral("100");
    bool firstUsed = false;
    int newSchemeCounter = 1;
    int renumbered = 0;
    int graphRebuilt = 0;
    QString lastSchemePath;
    // setRecordingCounts writes these three together, and the getters read them back one at a
    // time.
    qint32 sheetVars = 0, textElements = 0, sheetInterval = 0;
    QString recordingFile;
    QList<scheme::AlarmListEntry> alarms;

    VariableTable& variables() override { return vars; }
    bool processMode() const override { return run; }
    bool autorunPending() const override { return autorun; }
    QString zoomText() const override { return zoom; }
    void renumberSchemeWindows() override { ++renumbered; }
    void rebuildGraphVariableLists() override { ++graphRebuilt; }
    void setLastSchemePath(const QString& p) override { lastSchemePath = p; }
    bool firstWindowUsed() const override { return firstUsed; }
    void setFirstWindowUsed(bool u) override { firstUsed = u; }
    // Returns 1, then 2, 3 and so on, one higher on each call.
    int takeNewSchemeNumber() override { return newSchemeCounter++; }
    qint32 sheetVariableCount() const override { return sheetVars; }
    qint32 textElementCount() const override { return textElements; }
    qint32 sheetIntervalMs() const override { return sheetInterval; }
    QString recordingFileName() const override { return recordingFile; }
    void setRecordingCounts(qint32 a, qint32 b, qint32 c) override
    {
        sheetVars = a;
        textElements = b;
        sheetInterval = c;
    }
    int alarmCount() const override { return int(alarms.size()); }
    // The interface index counts from 1. An index outside the list gives a default entry, because
    // QList::value returns a default-constructed value there.
    scheme::AlarmListEntry alarmEntry(int i) const override { return alarms.value(i - 1); }
};
