#include "IecStationWiring.h"

#include "ScanCycle.h"
#include "TMain.h"
#include "iec104/station/IecStation.h"
#include "iec104/station/TdsLed1.h"
#include "iec104/station/Tiec104_vvod.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace korvex {

namespace {
QMenu* actionMenu(TMain* main)
{
    const QString title = QStringLiteral("Действие");
    for (QAction* a : main->menuBar()->actions())
        if (a->menu() && a->text() == title)
            return a->menu();
    return main->menuBar()->addMenu(title);
}
} // namespace

IecStationParts installIecStation(TMain* main)
{
    Runtime& rt = main->runtime();
    RunModeSequence& rm = main->runMode();
    IecStationParts parts;
    parts.station = new IecStation(rt, main);
    parts.station->setObjectName(QStringLiteral("IecStation"));
    parts.window = new Tiec104_vvod(rt, *parts.station, main);
    IecStation* st = parts.station;
    Tiec104_vvod* w = parts.window;

    rm.setAction(QStringLiteral("StartIecServer"), [st] { st->StartIecServer(); });
    rm.setAction(QStringLiteral("StopIecServer"), [st] { st->StopIecServer(); });
    rm.setAction(QStringLiteral("BuildGroupList"), [st] { st->BuildGroupList(); });
    rt.scan().RefreshIecSubstitutionGrid = [w] { w->RefreshIecSubstitutionGrid(); };

    QMenu* menu = actionMenu(main);
    QAction* n1041 = menu->addAction(QStringLiteral("Установить качество для всех МЭК-104"));
    n1041->setObjectName(QStringLiteral("N1041"));
    n1041->setVisible(false);
    QObject::connect(n1041, &QAction::triggered, st, [st] { st->N1041Click(); });
    QAction* n1042 = menu->addAction(QStringLiteral("Подстановка значений МЭК 60870-5-104, ModBus Slave"));
    n1042->setObjectName(QStringLiteral("N1042"));
    QObject::connect(n1042, &QAction::triggered, w, [w] { w->N1042Click(); });
    main->scripts().registerProcedure(QStringLiteral("Show_IEC_MB_Slave"),
                                      [w](const QStringList&, const QString&) { w->N1042Click(); });

    // The panel of control centres: kept up to date, not shown.
    auto* clients = new StationClientsBox(*st, main);
    clients->hide();
    return parts;
}

IecStationParts iecStationOf(TMain* main)
{
    IecStationParts parts;
    parts.station = main->findChild<IecStation*>(QStringLiteral("IecStation"));
    parts.window = main->findChild<Tiec104_vvod*>(QStringLiteral("iec104_vvod"));
    return parts;
}

} // namespace korvex
