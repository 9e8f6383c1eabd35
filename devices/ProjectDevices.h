#pragma once
#include "GsmModem.h"
#include "ModbusMasterTables.h"

#include <ProjectFile.h>

#include <QList>

// The project file's blocks of the Modbus master (devices with their register
// groups and link settings, GSM modems, the repeat count). Reading stages a
// copy; apply() replaces the global tables with it.
class ProjectDevicesSection : public project::IProjectSection {
public:
    void write(project::ProjectTextWriter& w) override;
    void read(project::ProjectTextReader& r) override;
    void apply() override;

    // A port stored as "Com1:" to "Com9:" is opened as "\\.\COM1" to "\\.\COM9".
    static QString normalisePort(const QString& port);

private:
    struct Staged {
        QList<TModBus_dev> devices;
        QList<TNomerTelefona> phones;
        QList<TGSMmodem> modems;
        int timeout = 0;
        bool timeoutRead = false;
        int repeatCount = 0;
    } m_staged;
};
