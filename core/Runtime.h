#pragma once
#include "Charts.h"
#include "DdePublication.h"
#include "Navigation.h"
#include "OldPathTypes.h"
#include "OpcServers.h"
#include "ScriptTimers.h"
#include "SlaveMapping.h"
#include "Users.h"
#include "VariableTable.h"
#include "WriteEpisodes.h"
#include "WriteResult.h"

#include <QDateTime>
#include <QHash>
#include <QSet>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>
#include <functional>
#include <memory>

class AlarmTable;
class ChangePipeline;
class HistoryArchive;
class ScanCycle;

// What the run-time core asks of the open scheme windows. The main window
// implements it over its MDI children; tests give a fake.
class ISchemeWindows {
public:
    virtual ~ISchemeWindows() = default;
    // Drawn element of that name, searched from the least recently active
    // window to the active one: its state number, and whether it is known:
    // an element drawn unknown (nothing read of its device yet, its line
    // silent, its port unopened) has a state nobody read. False when none.
    virtual bool findDrawnElement(const QString& name, int& state, bool& known) = 0;
    // Write by name to a drawn element (first window holding one of that name).
    // False when no window has such an element; else `done` gets the one
    // outcome exactly once (it may come before this returns): an element
    // bound to a device (an OPC item, an old-path register) takes its new
    // state only once the device took it.
    virtual bool writeDrawnElement(const QString& name, const QString& value, WriteDone done) = 0;
    // Source update of drawn element number `index` named `name`.
    virtual void setDrawnElementFromSource(const QString& name, int index, const QString& value) = 0;
    // Controls bound to `name`, windows from the least recently active, each
    // window's components from the last to the first.
    virtual void collectBoundComponents(const QString& name, QList<QPointer<QObject>>& list) = 0;
    // Every alarm list control of every window.
    virtual QList<QPointer<QObject>> alarmListControls() = 0;
    // The named drawn elements of every open window, least recently active
    // window first; none when no window is open.
    virtual QList<QList<DrawnElementState>> drawnElementsByWindow() { return {}; }
};

// Where a write by name goes on, by the variable's type.
class IWriteThrough {
public:
    virtual ~IWriteThrough() = default;
    // Type 20: the value goes into the variable's INI file.
    virtual void WriteIniVariable(const QString& name, const QString& value) = 0;
    // A write to a variable whose value comes from a device: an OPC item
    // (type 14), an old-path line register (11), a Modbus window register
    // (23). Nothing is stored in the table here. `done` gets the one outcome
    // exactly once, on the main thread: at once when nothing went out (it
    // may come before this returns), else when the device answered, failed,
    // or its answer did not come. A write-through that does not serve the
    // type passes the write on; the end of the chain refuses it.
    virtual void WriteToDevice(quint8 type, int index, const QString& name, const QString& value,
                               WriteDone done) = 0;
    // Why WriteToDevice would refuse that write before anything of it is
    // sent (no binding, a link flag, a value the device's register cannot
    // hold, polling off), by the rules it applies itself; empty when it
    // would go out, or when this link does not know. Sends and says nothing.
    // A link that does not serve the type asks the next.
    virtual QString RefusalBeforeSending(quint8 type, int index, const QString& name, const QString& value)
    {
        Q_UNUSED(type);
        Q_UNUSED(index);
        Q_UNUSED(name);
        Q_UNUSED(value);
        return QString();
    }
};

// Variables of these types take their value from a device: a write by name
// reaches the device and the value changes only once the device took it.
bool isDeviceVariableType(quint8 type);
// What a device feeds: those, and a meter's variable.
bool isDeviceFedVariable(const Tx2& v);

// The run-time database and the state the main window keeps, without any
// window: tests construct it directly; `TMain` owns one and forwards to it.
class Runtime : public QObject {
    Q_OBJECT
public:
    explicit Runtime(QObject* parent = nullptr);
    ~Runtime() override;

    // The change operation with its outputs, and the scan of run mode.
    ChangePipeline& pipeline() { return *m_pipeline; }
    ScanCycle& scan() { return *m_scan; }
    // The alarms and the history archive's writer.
    AlarmTable& alarms() { return *m_alarms; }
    HistoryArchive& archive() { return *m_archive; }

    VariableTable& vars() { return m_vars; }
    const VariableTable& vars() const { return m_vars; }

    // Lookup by name: aliases, the table, then the drawn elements.
    void FindVariableValue(const QString& name, TFind_Val& result);
    // Set a variable (or drawn element) by name and write it through to its
    // source. A variable whose value comes from a device
    // (isDeviceVariableType) is not set here: the write goes to the device,
    // and only once the device took it does the variable take the value, in
    // the hand-over of that outcome (`done`, then one change operation); a
    // write the device refused, failed or never answered leaves the device's
    // value as it is. Any other variable, and a drawn element, takes the
    // value at once, and so does a drawn element that no device backs; one
    // bound to a device takes it as a device variable does. `done` gets the
    // one outcome exactly once (it may come before this returns). A write
    // without `done` is a background write (a script, a control, a Modbus
    // master through the slave): its failure is reported here
    // (ReportBackgroundWrite), a drawn element's by the element's name.
    void WriteVariableByName(const QString& name, const QString& value, WriteDone done = {});
    // The same for variable `index` (1-based), whatever its name.
    void WriteVariable(int index, const QString& value, WriteDone done = {});
    // A write that did not reach its device: a line in the event journal and
    // the operator's message (OperatorMessage), every time.
    void ReportRefusedWrite(const QString& name, int index, const QString& value, const QString& reason);
    // The outcome of a write that no issuer tells (WriteEpisodes says which
    // are told; ReportRefusedWrite tells them): a background write's failure
    // once per variable and episode, an unknown outcome (the write went out
    // and the device may have carried it out) every time, and every write
    // not done of an issuer that was told it was done (`by` ToldDone: a
    // master's through the slave). An episode ends when a write of the
    // variable is taken (whoever issued it), its source gives a value
    // (SetVariableFromSource: the device answered), a project is loaded or
    // polling starts anew.
    void ReportBackgroundWrite(const QString& name, int index, const QString& value, const WriteResult& result,
                               WriteIssuer by = WriteIssuer::Background);
    // Every failure episode ends: a project was loaded, or polling starts
    // anew; the next failure of a background write is reported again.
    void EndWriteFailureEpisodes();
    // The text of a write that was not taken, as the journal and the
    // operator get it: the reason of a write refused before it went out,
    // "Запись не выполнена: <reason>" for one the device failed,
    // "Запись: результат неизвестен: нет ответа", "Запись не отправлена:
    // <reason>"; empty for a write taken.
    static QString writeFailureText(const WriteResult& result);
    // Where a message for the operator goes (the main window's status bar);
    // the debug log while unset.
    std::function<void(const QString& text)> OperatorMessage;
    // Set a variable from a data source that knows its index.
    void SetVariableFromSource(const QString& name, int index, const QString& value);
    // Bound control lists of every variable, rebuilt at run start.
    void CollectBoundComponents(const QString& name, QList<QPointer<QObject>>& list);
    void BuildBindingLists();
    const QList<QPointer<QObject>>& alarmListControls() const { return m_alarmLists; }

    // The change operation: the pipeline's, unless a handler is installed
    // in its place.
    using ChangeHandler = std::function<void(const QString& name, int index, const QString& script,
                                             const QString& previous, const QString& value)>;
    void setChangeHandler(ChangeHandler h) { m_changeHandler = std::move(h); }
    void ProcessVariableChange(const QString& name, int index, const QString& script, const QString& previous,
                               const QString& value);

    // May the operator act? `offerLogin` lets the check offer the log-in dialog.
    using ControlCheck = std::function<bool(bool offerLogin)>;
    void setControlCheck(ControlCheck c) { m_controlCheck = std::move(c); }
    bool CheckControlAllowed(bool offerLogin) const { return m_controlCheck ? m_controlCheck(offerLogin) : true; }

    // The action of a scheme button (number, argument), filled by the
    // navigation commands; nothing while unset.
    std::function<void(int action, const QString& argument)> RunButtonAction;

    void setSchemeWindows(ISchemeWindows* w) { m_schemes = w; }
    ISchemeWindows* schemeWindows() const { return m_schemes; }
    void setWriteThrough(IWriteThrough* w) { m_writeThrough = w; }
    IWriteThrough* writeThrough() const { return m_writeThrough; }

    // Reads a value text as a number the way the lookup does: "True"/"False"
    // are not numbers here; failure gives false.
    static bool valueAsNumber(const QString& text, double& value);
    // Two value texts that the lookup reads as one value: equal, or "True"
    // beside "1" and "False" beside "0" (a command's text and a poll's).
    static bool sameValueText(const QString& a, const QString& b);

    // Main-window state (names as the rest of the system uses them).
    qint32 ScanPeriod = 1000;
    bool ScanFree = true;
    bool ProcessMode = false;
    QDateTime ProcessStart;
    bool StartupFlag = true;
    QString EditPasswordDigest;
    bool Closing = false;
    // The outside journal viewer is open: new journal lines go to it.
    bool JournalViewerOpen = false;
    bool FirstWindowUsed = false;
    qint32 NewSchemeCounter = 1;
    // The scheme editor: what the next click on a scheme places (a tool code
    // with its orientation, a drawn picture's kind 0..2, a label kind 1..4).
    qint32 PendingToolCode = 0;
    qint32 PendingToolOrientation = 0;
    qint32 PendingPictureKind = 0;
    qint32 PendingLabelKind = 0;
    bool DmzThreadMode = true;
    bool IecObjectsCreated = false;
    // load.ini
    bool Avtozapusk = false;
    bool AdviceCallback = false;
    bool DataCallback = false;
    bool ReadSynchronously = false;
    qint32 OPCUpdateRate = 500;
    bool RashirenLog = false;
    bool CanArch = false;
    // Environment settings kept with the project: the HTTP server.
    bool UseWebServer = false;
    qint32 WebServerPort = 80;
    // Current variable of the change being processed.
    QString CurVarName;
    qint32 CurVarIndex = 0;
    QString CurVarOld;
    QString CurVarNew;
    // The evaluator ORs its lookup flag in here; callers set it to 0 first.
    qint32 LookupErrorFlag = 0;
    // Old-path Modbus lines and meters (1-based; slot 0 unused).
    std::array<TModBusPr, OldPathLineSlots + 1> OldPathLines;
    qint32 OldPathLineCount = 0;
    std::array<TModBusThreadLine, OldPathLineSlots + 1> ThreadLines;
    std::array<Tce6850Pr, MeterSlots + 1> Meters;
    qint32 MeterCount = 0;
    QString ProjectPath;       // OpenedProjectPath: the project file last opened
    QString LastSchemePath;
    // The whole-system file: the one the save writes (asked for once), the one last chosen for reading.
    QString SystemFileSaveName;
    QString SystemFileOpenName;

    // The project (what the project file keeps besides the variables and the
    // tables above).
    QString ProjectFileName;   // file "Сохранить проект" writes; empty: ask for one
    ScriptTimerList ScriptTimers;
    QString FileArchiveTarget;
    QStringList FileArchiveNames;
    QString FileArchiveTimeFormat = QStringLiteral("hh:nn:ss");
    QString FileArchiveSpare;
    qint32 DataToFilInterval = 10000;
    qint32 ExcelLogItemCount = 0;
    qint32 FileLogItemCount = 0;
    qint32 ExcelLogInterval = 0;
    QString ValueLogFileName;
    QList<SPG2> GraphEntries;      // 1-based (slot 0 unused), the count is size() - 1
    QList<SPG2> GraphEntries2;     // the graph window's copy
    std::array<OPCservertype, OpcServerSlots + 1> OpcServers;
    qint32 OpcServerCount = 0;
    QList<TNames_Goto> GotoNames{TNames_Goto{}};  // 1-based (slot 0 stays empty)
    qint32 GotoCount = 0;
    std::array<TUsers, UserSlots + 1> Users;
    qint32 UserCount = 0;
    bool ForbidControlWithoutLogin = false;
    QString CurrentOperator;   // login of the operator logged in; empty: nobody
    qint32 MeasurePeriodUnit = 0;
    qint32 MeasurePeriod = 0;

    // Modbus slave settings and mapping tables (also the IEC 104 signal list).
    ModbusSlaveSettings SlaveSettings;

    QStringList ScriptWords;
    QStringList PickListNames;
    QStringList EditorScriptWords;
    // The file archive's arguments for the DataToFil timer ("1", the target
    // file, the names), made from FileArchiveNames at run start.
    QStringList ArchiveToFileList;
    // The date picker the operator clicked last in run mode (forgotten when deleted).
    QPointer<QObject> lastDatePicker;

    static QStringList defaultScriptWords();

private:
    void setOldPathDefaults();

    VariableTable m_vars;
    ISchemeWindows* m_schemes = nullptr;
    IWriteThrough* m_writeThrough = nullptr;
    WriteEpisodes m_episodes; // which outcomes of writes the journal tells
    ChangeHandler m_changeHandler;
    ControlCheck m_controlCheck;
    QList<QPointer<QObject>> m_alarmLists;
    std::unique_ptr<ChangePipeline> m_pipeline;
    std::unique_ptr<ScanCycle> m_scan;
    std::unique_ptr<AlarmTable> m_alarms;
    std::unique_ptr<HistoryArchive> m_archive;
};
