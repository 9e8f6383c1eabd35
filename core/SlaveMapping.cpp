/*
 * Fills each variable's slave table, address and format from the coil, discrete input and holding
 * register rows of the settings. Rows go into a hash keyed by name in that table order, so a later
 * row of the same name overwrites an earlier one. Variables are then walked 1..count and looked up
 * by their name.
 */
#include "SlaveMapping.h"

#include "VariableTable.h"

#include <QHash>

int MapSlaveVariables(VariableTable& vars, const ModbusSlaveSettings& settings)
{
    struct Target { qint32 kind, address, format; };
    QHash<QString, Target> last;
    int skipped = 0;
    auto take = [&](const QList<TMBConnections>& rows, qint32 kind) {
        for (const TMBConnections& row : rows) {
            if (row.Address < 0 || row.Address > 65534) {
                ++skipped;
                continue;
            }
            Target t{kind, row.Address, 0};
            if (kind == 4)
                t.format = (row.DataType >= 0 && row.DataType <= 5) ? row.DataType : 0;
            last.insert(row.Name, t);
        }
    };
    take(settings.Coils, 0);
    take(settings.Inputs, 1);
    take(settings.Registers, 4);
    for (int i = 1; i <= vars.count(); ++i) {
        Tx2& v = vars.at(i);
        auto it = last.constFind(v.Perem);
        if (it == last.constEnd()) {
            // A variable with no row is unmapped, whatever it held before.
            v.SlaveTable = -1;
            v.SlaveAddress = -1;
            continue;
        }
        v.SlaveTable = it->kind;
        v.SlaveAddress = it->address;
        // Coils and discrete inputs leave SlaveFormat as it was.
        if (it->kind == 4)
            v.SlaveFormat = it->format;
    }
    return skipped;
}
