/*
 * Creates the IEC 60870-5-104 station and its substitution window as children of the main window.
 * It then connects them to run-mode steps, the scan's grid refresh, two menu commands and a script
 * procedure, and adds a hidden client panel. iecStationOf finds the parts again by object name, so
 * those names must match what it searches for.
 */
#include "IecStationWiring.h"

#include "ScanCycle.h"
#include "TMain.h"
#include "iec104/station/IecStation.h"
#include "iec104/station/TdsLed1.h"
#include "iec104/station/Tiec104_vvod.h"

#include "MainMenus.h"

namespace korvex {

IecStationParts installIecStation(TMain* main)
{
    Runtime& rt = main->runtime();
    RunModeSequence& rm = main->runMode();
    IecStationParts parts;
    parts.station = new IecStation(rt, main);
    // iecStationOf looks the station up by this name.
    parts.station->setObjectName(QStringLiteral("IecStation"));
    parts.window = new Tiec104_vvod(rt, *parts.station, main);
    IecStation* st = parts.station;
    Tiec104_vvod* w = parts.window;

    rm.setAction(QStringLiteral("StartIecServer"), [st] { st->StartIecServer(); });
    rm.setAction(QStringLiteral("StopIecServer"), [st] { st->StopIecServer(); });
    rm.setAction(QStringLiteral("BuildGroupList"), [st] { st->BuildGroupList(); });
    // Each scan calls this to refresh the substitution grid.
    rt.scan().RefreshIecSubstitutionGrid = [w] { w->RefreshIecSubstitutionGrid(); };

    main->menus().setAction(QStringLiteral("N1041Click"), [st] { st->N1041Click(); });
    main->menus().setAction(QStringLiteral("N1042Click"), [w] { w->N1042Click(); });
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
    // Either pointer is null if installIecStation was not run on this main window.
    parts.window = main->findChild<Tiec104_vvod*>(QStringLiteral("iec104_vvod"));
    return parts;
}

} // namespace korvex
