#pragma once
#include <QDate>
#include <QDateTime>
#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>

class Runtime;
class ScriptEngine;

// The day folder of the value files: programDir/Data/yyyy/<long month
// name>/dd, the month named in Russian ("Март") whatever the machine's
// locale. Every writer into a day folder names it through this.
QString ValueDayFolder(const QString& programDir, const QDate& day);
class ScriptProcedures;
class SqlSpool;

// Value and message files under "Data" beside the program: the script
// procedures that write them (value files: a header of quoted titles, then
// a line per call; message lines: a time and the message), the readers that
// bring them back into a list box or a string grid of a scheme, and the
// DataToFil timer's step. Every call opens and closes its file.
//
// A file that cannot be written is said once in the log (until that file is
// written again) and the call goes on; the SQL spool, when on, never costs
// the line. Names that make a file in "Data" must be plain file names;
// anything else is refused and logged.
class DayFiles {
public:
    DayFiles(ScriptProcedures& procedures, Runtime& rt, SqlSpool* spool);

    // Local wall clock; empty: the system clock.
    std::function<QDateTime()> clock;
    // The run-mode start has gone through its last steps (Save_csv waits for it).
    std::function<bool()> RunFullyStarted;
    // A file could not be written, or a name was refused (once per file).
    std::function<void(const QString& path, const QString& why)> ReportFailure;
    // The date picker the operator clicked last in run mode; its date is
    // the day of the picker-date readers.
    std::function<QObject*()> LastDatePicker;

    QString dataFolder() const;
    // programDir/Data/yyyy/<long month name>/dd
    QString DayFolder(const QDate& day) const;

    // "Записать_в_журнал_сообщение": file, message, time format, [element].
    void WriteJournalMessage(const QStringList& args);
    // "Арх-ть_по_врем_приз_в_журнал": file, name, time format; the value is `context`.
    void ArchiveByTimeToJournal(const QStringList& args, const QString& context);
    // "Архивировать_в_файл_csv": file, names...
    void ArchiveToCsv(const QStringList& args);
    // "Архивировать_по_временному_признаку": file, names...
    void ArchiveByTime(const QStringList& args);
    // "Арх-ть_по_врем_приз_с_врем_директ": file, names...
    void ArchiveByTimeDir(const QStringList& args);
    // "Save_csv": file, names...
    void SaveCsv(const QStringList& args);

    // "Отобразить_журнал": list box, file (picker date).
    void ShowJournal(const QStringList& args);
    // "Файл_в_таблицу_с_врем_приз_и_врем_директ": grid, file (picker date).
    void FileToTable(const QStringList& args);

    // "Файл_в_график_с_врем_приз_и_врем_директ" (picker date) and
    // "Файл_в_график_за_сегодня" (today): chart, file.
    void FileToChart(const QStringList& args, bool pickerDay);

    // A value file as a chart takes it: k series titled by the header, and
    // per data line its time as the label and one value per series (0 for
    // a field that is no number; fields past the k-th are left out).
    struct ChartData {
        int seriesCount = 0;
        QStringList titles;
        struct Row { QString label; QList<double> values; };
        QList<Row> rows;
    };
    static ChartData ReadChartData(const QStringList& lines);
    // Fills a chart element: every series cleared, line series added up to
    // the count, titles and points set. Set by the program's wiring from
    // the chart elements; without it no chart is found.
    std::function<void(QObject* chart, const ChartData& data)> FillChart;

    // The titles of a value file's header line (quoted names), and the
    // number of columns it announces (its double quotes / 2, halves to even).
    static QStringList HeaderTitles(const QString& header);
    static int HeaderColumnCount(const QString& header);

    // TMain.DataToFilTimer's step: the active scheme window's value log (by
    // `LogValuesToFile`), then the file archive of Runtime::ArchiveToFileList.
    std::function<void()> LogActiveWindowValues;
    void DataToFilTimer();
    // At run start: the archive list becomes "1", the target, the names.
    void PrepareArchiveList();

    // Registers the procedures above with the engine.
    void install(ScriptEngine& engine);

private:
    QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }
    // The file `name` + ".txt" of a day folder, the folders made; empty (and
    // logged) when the name is not plain.
    QString dayFile(const QDate& day, const QString& name, bool create);
    QString valueText(const QString& name, bool nameWhenMissing) const;
    // Appends `lines` (the header first when the file is new) in one write.
    bool appendLines(const QString& path, const QString& header, const QStringList& lines);
    void toSpool(const QStringList& args);
    bool refuse(const QString& what, const QString& why);
    void wrote(const QString& path);
    QObject* target(const QString& name, const char* className) const;
    bool pickerDate(QDate& day) const;

    ScriptProcedures& m_procedures;
    Runtime& m_rt;
    SqlSpool* m_spool;
    QStringList m_failing;
};
