#pragma once
#include <QString>
#include <QStringList>
#include <QVector>

// Reading the day files of the history archive for the viewers: the event
// journal "reg.txt" (one event per line, "hh:nn:ss " and the text) and the
// measurement table "archiv.txt" (a header of quoted column names, then
// rows of the time and values each followed by ";"). Whatever a file
// holds, it is read as far as it is readable: a line that is no event of
// the usual form is kept whole, a row shorter or longer than the header
// keeps what it has.

struct JournalLine {
    QString time;  // "hh:nn:ss"; empty when the line does not start with a time
    QString text;  // the rest of the line after the time and its space
};

// A journal line split into its time and its text.
JournalLine SplitJournalLine(const QString& line);

// Characters that a viewer cannot show (control characters and bytes the
// code page has no character for) made into U+FFFD; true when any were.
bool MaskUnreadable(QString& text);

struct JournalDay {
    bool exists = false;
    QString error;             // the file exists but could not be read
    QVector<JournalLine> lines;
    int unreadableLines = 0;   // lines with characters that could not be read
};
JournalDay ReadJournalDay(const QString& path);

struct MeasurementDay {
    bool exists = false;
    QString error;
    bool hasHeader = false;    // the first line is a header of quoted names
    QStringList columns;       // the header's names
    QVector<QStringList> rows; // per row: the time, then the values
    int widestRow = 0;         // the most values any row has
    int unreadableLines = 0;
    // A row of stray separators could ask for any number of columns: values
    // past this many are left out and the row counted.
    static constexpr int MaxValueColumns = 1000;
    int cutRows = 0;
    // The value columns shown: the header's, and more when a row has more.
    int valueColumns() const { return qMax(int(columns.size()), widestRow); }
};
MeasurementDay ReadMeasurementDay(const QString& path);
