#include "RecordingWiring.h"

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

void installRecording(TMain* main)
{
    auto failure = [main](const QString& what, const QString& why) {
        main->statusBar()->showMessage(why + QStringLiteral(": ") + QDir::toNativeSeparators(what), 10000);
    };
    main->dayFiles().LogActiveWindowValues = [main, failure] {
        if (TForm1* w = activeScheme(main))
            scheme::LogValuesToFile(*w, main->runtime(), QDateTime::currentDateTime(), failure);
    };
    main->LogActiveWindowValuesToExcel = [main, failure] {
        if (TForm1* w = activeScheme(main))
            scheme::LogValuesToExcel(*w, main->runtime(), QDateTime::currentDateTime(),
                                     main->scriptProcedures().programDir(), failure);
    };
    main->SaveRecordedWorkbooks = [main, failure] {
        for (TForm1* w : TForm1::windowsInStackOrder(main->mdiArea()))
            scheme::SaveRecordedWorkbook(*w, failure);
    };
    main->menus().setAction(QStringLiteral("N21Click"), [main] {
        TForm1* w = activeScheme(main);
        if (!w || main->runtime().ProcessMode)
            return;
        scheme::FillFileLogDialog(*w, main->runtime(), [main](int ms) { main->DataToFil->setInterval(qMax(1, ms)); });
    });
    main->menus().setAction(QStringLiteral("ExcelLogClick"), [main] {
        TForm1* w = activeScheme(main);
        if (!w || main->runtime().ProcessMode)
            return;
        scheme::FillExcelLogDialog(*w, main->runtime(),
                                   [main](int ms) { main->DataToEXCEL->setInterval(qMax(1, ms)); });
    });
}

} // namespace korvex
