#pragma once
#include "HttpServer.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QVector>
#include <memory>

// The web pages of the built-in HTTP server: current measurements and
// signals, the event journal, the active alarms and the measurement archive
// of a day, and the static files of the "web" folder. Everything here is a
// function of a snapshot of the run-time tables and of the files, so it runs
// in any connection thread and never reads the live tables.
namespace kvx::web {

// One variable as the pages show it.
struct WebVariable {
    QString Perem;         // name
    QString Rus_name;      // descriptive name
    QString Obj_Rus_Name;  // object display name
    QString Obj_Eng_Name;  // object key
    QString ValueStr;      // value text
    bool DiskrPerem = false; // discrete: listed as a signal
};

// One object group of the variables, as the pages read the group table
// (`TNames_PS`: shown name and key).
struct WebGroup {
    QString Name; // shown name
    QString Key;  // object key
};

// One active alarm, as the pages read the alarm list (`TAlarm_Out`).
struct WebAlarm {
    QDateTime raisedAt;
    qint32 priority = 0;
    QString message;
};

// What the main thread publishes after every scan; never changed once
// published (a new scan publishes a new one).
struct WebSnapshot {
    QVector<WebVariable> variables;
    QVector<WebGroup> groups;
    QVector<WebAlarm> alarms;
    // The folder that holds the archive folder "history" (the project
    // file's folder, else the current folder).
    QString archiveBase;
};

// What one request is answered from.
struct WebContext {
    std::shared_ptr<const WebSnapshot> snapshot; // may be null: empty tables
    QString webRoot;                             // the "web" folder
    QDate today;                                 // for the date choosers
};

// The answer of AnswerWebRequest.
struct WebAnswer {
    // The page bytes (Windows-1251, CR LF after every line) or a text file's
    // bytes; for the image types the full path of the file to send. Empty:
    // the document is not served (404).
    QByteArray content;
    QByteArray cacheControl; // "no-cache" or empty
    QByteArray contentType;  // "text/html", "text/css", ... or empty
    bool isFilePath() const;
};

// The answer of one request: the document path (already percent-decoded)
// and the query text as the client sent it.
WebAnswer AnswerWebRequest(const WebContext& ctx, const QString& document, const QString& query);

// The journal ("/reg.php") or archive ("/arch.php") page of a day, made to
// be sent as it is read: `start` holds the page up to the rows of the day
// file, and `rest` reads the file while the page goes out and ends with the
// rest of the page; the bytes are those of AnswerWebRequest. When the day
// file is not there, `start` is the whole page and `rest` is null. False for
// any other document.
struct StreamedPage {
    QByteArray start;
    std::shared_ptr<HttpBodyStream> rest;
};
bool AnswerDayPage(const WebContext& ctx, const QString& document, const QString& query, StreamedPage& out);

// Page parts; each appends lines to `page`.
void BuildWebPageHead(QStringList& page, const QString& document);
void BuildCurrentValuesPage(QStringList& page, const WebSnapshot& s, const QString& kind, const QString& query);
void BuildJournalPage(QStringList& page, const WebSnapshot& s, const QString& query, const QDate& today);
void BuildAlarmsPage(QStringList& page, const WebSnapshot& s);
void BuildArchivePage(QStringList& page, const WebSnapshot& s, const QString& query, const QDate& today);
void BuildWebPageTail(QStringList& page);

// The lines, each followed by CR LF, in Windows-1251.
QByteArray PageBytes(const QStringList& page);

// Helpers, public for the tests.
// Text safe inside HTML: & < > " ' as entities; characters that Windows-1251
// lacks as numeric references.
QString HtmlEscape(const QString& text);
// Percent-decoding: "%XX" gives the byte XX, a broken escape stays as it
// is; "+" gives a blank when `plusIsBlank`. Bytes are read as Windows-1251.
QString PercentDecode(const QByteArray& raw, bool plusIsBlank);
// The document path of a request target's path part: percent-decoded and
// read as UTF-8, as browsers send it ("+" stays).
QString DocumentPath(const QByteArray& rawPath);
// The date the journal and archive pages show: keys "p_year=", "p_mounth=",
// "p_day=" anywhere in the query; a missing or unreadable value is today's.
// The numbers are given as read: they may not form a real date.
struct RequestedDate {
    int year = 0, month = 0, day = 0;
    // A day the archive can hold: years 1 to 9999.
    bool valid() const { return year >= 1 && year <= 9999 && QDate::isValid(year, month, day); }
};
RequestedDate RequestedDay(const QString& query, const QDate& today);
// The day file of the archive: base/history/yyyy/mm/dd/<file>.
QString DayFilePath(const QString& base, const RequestedDate& d, const QString& file);
// The file under `webRoot` that `document` names, or empty when the document
// is not a plain path inside the folder (dots, backslashes, empty segments,
// NUL, links leading out); nothing is opened.
QString StaticFilePath(const QString& webRoot, const QString& document);

} // namespace kvx::web
