#pragma once
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QWidget>
#include <functional>
#include <memory>

class QComboBox;
class QDateEdit;
class QLabel;
class QPagedPaintDevice;
class QTableWidget;
class QTabWidget;
class QToolButton;
namespace kvx { class Chart; }

// The archive window of one variable: its trend file of a chosen day as a
// chart and as a table, with the picture and spreadsheet exports. Shown
// non-modally, on top; the trend writer adds today's live points.
class TForm_grafik_ghurnal : public QWidget {
    Q_OBJECT
public:
    explicit TForm_grafik_ghurnal(QWidget* parent = nullptr);

    // Where the day folders lie (the history archive's base folder) and the
    // local clock; tests inject both.
    std::function<QString()> baseFolder;
    std::function<QDateTime()> clock;
    // The folder of saved reports (the program's folder when empty).
    std::function<QString()> programFolder;
    // Where "Печатать изображение" prints: the system's default printer
    // when empty. No device (with the reason in `error`) prints nothing.
    std::function<std::unique_ptr<QPagedPaintDevice>(QString* error)> printerDevice;

    QString VariableName;

    kvx::Chart* Chart1;
    QDateEdit* DateTime_Grafik;
    QComboBox* ComboBox1;
    QDateEdit* DateTimePicker1;
    QTableWidget* StringGrid_Tabl;
    QTabWidget* PageControl1;
    QLabel* StatusText;   // what the last read found amiss (a cut record)
    QToolButton* SaveButton;
    QToolButton* CopyButton;
    QToolButton* PrintButton;
    QToolButton* ZoomInButton;
    QToolButton* ZoomOutButton;
    QToolButton* UndoZoomButton;
    QToolButton* RefreshButton;
    QToolButton* ExportButton;

    // The trend file of the variable for a day (named by the history
    // archive's rule, always inside the day folder).
    QString dayFile(const QDate& day) const;

    // Opening for a variable: the table of today; when today's file exists
    // also the chart, the caption, and the window is shown. False when not.
    bool OpenForVariable(const QString& name);
    bool ShowDayTable(const QDate& day);
    bool ShowDayChart(const QDate& day);
    // A record the trend writer has just written.
    void AppendLivePoint(const QString& name, const QDateTime& at, double value);

    // "Печатать изображение" onto a paint device (a printer or a PDF);
    // false when the device cannot be painted on.
    bool PrintChart(QPagedPaintDevice& device);
    // The button: the chart onto the printer; a printer that is missing or
    // fails is told to the operator.
    bool PrintToPrinter();
    // "Сохранить изображение в файл" under a name (SVG; see kvx::Chart::vectorFileName).
    bool SaveChartPicture(const QString& name, QString* error = nullptr);
    // "Экспорт в Excel".
    bool ExportTableToExcel(QString* error = nullptr);

    // Records of the last chart read, and how many points it plotted.
    int lastRecordCount() const { return m_lastRecords; }

    static constexpr int MaxPoints = 6000;

protected:
    void keyPressEvent(QKeyEvent* e) override;

private:
    QDateTime now() const { return clock ? clock() : QDateTime::currentDateTime(); }
    void say(const QString& text);

    QDate m_chartDay;
    int m_lastRecords = 0;
};

// The span of an item of the span box (item 0: the whole day), in milliseconds.
qint64 ArchiveSpanMs(int item);
