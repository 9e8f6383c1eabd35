/*
 * Installs on the main window the callbacks that value recording relies on: the chart filler used
 * by the day files, file and spreadsheet logging of the active scheme window, the interval and
 * sheet queries consulted by the recording timers, workbook saving over every scheme window, and
 * the two edit-mode menu commands that open the logging dialogs. Each callback captures only the
 * main window pointer and looks up the active scheme when it fires, so it always acts on the
 * window active at that moment.
 */
#include "RecordingWiring.h"

#include "ChartElements.h"
#include "MainCommands.h"
#include "SchemeRecording.h"
#include "TForm1.h"

#include <DayFiles.h>
#include <MainMenus.h>
#include <TMain.h>

#include <QDateTime>
#include <QDir>
#include <QMdiArea>
#include <QStatusBar>
#include <QTimer>

namespace korvex {

namespace {

// A value file read back into a chart element: every series emptied, line
// series added up to the file's count, the header's titles in series order,
// and per data line one point per series labelled with its time.
void fillChart(QObject* element, const DayFiles::ChartData& data)
{
    // Objects that are not charts are left as they are.
    auto* chart = qobject_cast<TChart*>(element);
    if (!chart)
        return;
    kvx::Chart& c = *chart->chart();
    c.clearSeries();
    // Series are only added, never removed: a chart with 2 series reading a file with 4 gets 2
    // line series added, while one with 5 keeps its fifth series, empty.
    while (chart->seriesCount() < data.seriesCount)
        chart->AddSeries(kvx::SeriesStyle::Line);
    // Titles beyond the chart's series count are dropped.
    for (int i = 0; i < data.titles.size() && i < c.seriesCount(); ++i)
        c.series(i)->setTitle(data.titles[i]);
    // Values past the series count are dropped; a row with fewer values than series leaves the
    // later series without a point for that time.
    for (const DayFiles::ChartData::Row& row : data.rows)
        for (int j = 0; j < row.values.size() && j < c.seriesCount(); ++j)
            c.series(j)->add(row.values[j], row.label);
}

} // namespace

void installRecording(TMain* main)
{
    main->dayFiles().FillChart = fillChart;
    // Every file error met while logging goes to the main window's file failure report as a pair
    // of what failed and why.
    auto failure = [main](const QString& what, const QString& why) { main->ReportFileFailure(what, why); };
    main->dayFiles().LogActiveWindowValues = [main, failure] {
        if (TForm1* w = activeScheme(main))
            scheme::LogValuesToFile(*w, main->runtime(), QDateTime::currentDateTime(), failure);
    };
    main->LogActiveWindowValuesToExcel = [main, failure] {
        if (TForm1* w = activeScheme(main))
            scheme::LogValuesToExcel(*w, main->runtime(), QDateTime::currentDateTime(),
                                     main->scriptProcedures().programDir(), failure);
    };
    // -1 means nothing to record: no active window, no value log file name set, or no file log
    // items on the window; a negative stored interval is clamped, e.g. -5 becomes 0.
    main->ActiveWindowFileLogInterval = [main]() -> qint32 {
        TForm1* w = activeScheme(main);
        if (!w || main->runtime().ValueLogFileName.isEmpty() || w->model().fileLogItems.isEmpty())
            return -1;
        return qMax(0, w->model().fileLogInterval);
    };
    main->ActiveWindowRecordsToSheet = [main] {
        TForm1* w = activeScheme(main);
        return w && !w->model().sheetLogItems.isEmpty();
    };
    main->SaveRecordedWorkbooks = [main, failure] {
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
            scheme::SaveRecordedWorkbook(*w, failure);
    };
    // Edit mode only; the dialog's callback ignores its int and restarts file recording, as the
    // Excel command below restarts the spreadsheet timer.
    main->menus().setAction(QStringLiteral("N21Click"), [main] {
        TForm1* w = activeScheme(main);
        if (!w || main->runtime().ProcessMode)
            return;
        scheme::FillFileLogDialog(*w, main->runtime(), [main](int) { main->restartDataToFil(); });
    });
    main->menus().setAction(QStringLiteral("ExcelLogClick"), [main] {
        TForm1* w = activeScheme(main);
        if (!w || main->runtime().ProcessMode)
            return;
        scheme::FillExcelLogDialog(*w, main->runtime(), [main](int) { main->restartSpreadsheetTimer(); });
    });
}

} // namespace korvex
