#pragma once
#include "Alarms.h"
#include "Navigation.h"
#include "OldPathTypes.h"
#include "OpcServers.h"
#include "SlaveMapping.h"
#include "Tx2.h"
#include "Users.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>
#include <stdexcept>
#include <vector>

class Runtime;

// The project file (".vxp"): one value per line, Windows-1251, CR LF, blocks
// in a fixed order with no header and no version. Blocks added over the years
// were appended at the end, so a file that ends after the alarm table (block
// 22) is an older one: what follows reads as 0, empty or false. Anything else
// that is not what the block expects refuses the whole file.
namespace project {

// Where a file stops making sense: block (1..53), line (1-based) and why.
class ProjectFileError : public std::runtime_error {
public:
    ProjectFileError(int block, int line, const QString& what)
        : std::runtime_error(what.toStdString()), block(block), line(line), what_(what) {}
    int block;
    int line;
    QString what_;
    // "блок 14, строка 230: ..."
    QString message() const;
};

// Reads values the way the project file is read: numbers are blank separated
// tokens (line ends skipped before one), a single number takes its line, a
// text is the rest of its line.
class ProjectTextReader {
public:
    explicit ProjectTextReader(const QByteArray& bytes);

    void setBlock(int block) { m_block = block; }
    int block() const { return m_block; }
    // From here on the end of the file reads as 0 or an empty text.
    void setEndAllowed(bool allowed) { m_endAllowed = allowed; }
    bool endReached() const { return m_endReached; }
    int lineNo() const { return m_line + 1; }
    int remainingLines() const { return int(m_lines.size()) - m_line; }

    qint32 integer();                 // a number alone on its line
    quint32 unsignedInteger();        // likewise, 0..4294967295
    bool flag() { return integer() == 1; }
    double real();
    QString text();                   // the whole line
    // A line of several numbers: each read in turn, then the rest skipped.
    qint32 lineInteger();
    double lineReal();
    void endLine();
    // A count of records: refused when negative or above `capacity`.
    int count(int capacity, const char* what);

    [[noreturn]] void fail(const QString& what) const;

private:
    QString token();
    QStringList m_lines;
    int m_line = 0;
    int m_col = 0;
    int m_block = 0;
    bool m_endAllowed = false;
    bool m_endReached = false;
};

// Writes values in the file's form; a text that would break its line is
// written with blanks for its line breaks and noted in `warnings`.
class ProjectTextWriter {
public:
    void setBlock(int block) { m_block = block; }
    void line(const QString& s);
    void text(const QString& s, const QString& what = QString());
    void integer(qint64 v) { line(QString::number(v)); }
    void flag(bool v) { line(v ? QStringLiteral("1") : QStringLiteral("0")); }
    void real(double v);
    QByteArray bytes() const;
    const QStringList& warnings() const { return m_warnings; }

private:
    QString m_text;
    QStringList m_warnings;
    int m_block = 0;
};

// Blocks of the file that a library outside the run-time core keeps (the
// Modbus master devices and GSM modems, blocks 41 to 47). read() stages what
// it reads and throws ProjectFileError on damage; apply() takes the staged
// copy over once the whole project has been read.
class IProjectSection {
public:
    virtual ~IProjectSection() = default;
    virtual void write(ProjectTextWriter& w) = 0;
    virtual void read(ProjectTextReader& r) = 0;
    virtual void apply() = 0;
};

struct ProjectTimer {
    QString name;
    quint32 interval = 0;
    QString script;
};

struct ProjectGraph {
    QString name;
    qint32 flag = 0; // 1 ticks, 0 clears, anything else leaves the entry's tick
    double value = 0;
};

// Everything a project file holds apart from the sections of other libraries.
struct ProjectData {
    QStringList schemeFiles;                 // block 2
    QList<ProjectTimer> timers;              // 3, 4
    QString startupScript;                   // 5
    QString fileArchiveTarget;               // 6
    QStringList fileArchiveNames;            // 7
    quint32 dataToFilInterval = 10000;       // 8
    QList<TModBusPr> oldPathLines;           // 9, 10
    QList<Tce6850Pr> meters;                 // 11, 12
    std::vector<Tx2> variables;              // 13, 14, 29, 36, 48
    qint32 excelLogItemCount = 0, fileLogItemCount = 0, excelLogInterval = 0; // 15
    QString valueLogFileName;                // 16, 18
    QList<ProjectGraph> graphs;              // 17
    QList<OPCservertype> opcServers;         // 19, 20
    QList<TAlarm_Type> alarms;               // 21, 22, 50 (0-based here)
    ModbusSlaveSettings slave;               // 23-28, 30, 35, 51, 53
    bool useModbusRtu = false;               // 26 "Использовать ModBus-RTU"
    bool useModbusTcp = false;               // 30 "Использовать ModBus-TCP"
    bool useIec104 = false;                  // 35 "Использовать МЭК-104"
    QList<TNames_Goto> gotoNames;            // 31, 32
    qint32 scanPeriod = 1000;                // 33
    QString editPasswordDigest;              // 34
    QList<TUsers> users;                     // 37, 38
    bool showAlarmWindowAtStart = false;     // 39
    qint32 alarmWindowWidth = 0, alarmWindowHeight = 0, alarmWindowLeft = 0, alarmWindowTop = 0;
    bool forbidControlWithoutLogin = false;  // 40
    bool useDmz = false;                     // 40
    qint32 dmzMode = 0, dmzPort = 30000;
    QString dmzHost = QStringLiteral("127.0.0.1");
    bool createSqlFiles = false;             // 49
    bool useWebServer = false;               // 51
    qint32 webServerPort = 0, measurePeriodUnit = 0, measurePeriod = 0;
    QString fileArchiveTimeFormat;           // 52
    QString fileArchiveSpare;
};

// The file's text. `devices` writes blocks 41 to 47 (none: empty tables and
// a repeat count of 0).
QByteArray writeProject(const ProjectData& data, IProjectSection* devices, QStringList* warnings = nullptr);

// Reads a whole project text into `data` and stages the devices' blocks in
// `devices`. Throws ProjectFileError when the file is damaged; nothing is
// applied anywhere by reading.
void readProject(const QByteArray& bytes, ProjectData& data, IProjectSection* devices);

// What the running program would save.
ProjectData captureProject(Runtime& rt);
// Takes a read project over: the variables are appended to the table, the
// script timers replaced (switched off), every other table replaced. The
// caller has checked that the variables fit.
void applyProject(Runtime& rt, ProjectData&& data);

// The Modbus slave port's texts as the serial port settings know them.
qint32 baudFromText(const QString& text);      // outside the list: 9600; "Custom": 0
QString baudText(qint32 baud);
QString parityFromText(const QString& text);   // "N", "O", "E", "M", "S"; outside the list "N"
QString parityText(const QString& parity);
qint32 stopBitsFromText(const QString& text);  // 1, 3 (one and a half), 2; outside the list 1
QString stopBitsText(qint32 stopBits);

} // namespace project
