/*
 * Turns the station's mapping rows into the signal list and then into the tag list, and collects
 * whatever could not be taken into a StationBuildReport. BuildTagList calls BuildArmSignals first,
 * with discrete inputs before holding registers, and gives the tag for signal i the index i.
 * message turns the report into one Russian text for the user, with one line per kind of problem.
 */
#include "iec104/ArmSignals.h"

#include "iec104/Tags.h"

TArmRec* TArmSignals::Add(int station, int kind, const QString& name)
{
    // Once kCapacity is reached nothing more is added, and the null result lets the caller record
    // the row's name.
    if (Count() >= kCapacity)
        return nullptr;
    TArmRec r;
    r.station = station;
    r.kind = quint8(kind);
    r.name = name;
    m_items.push_back(std::move(r));
    // The pointer points into the vector and may be invalidated by the next Add; addRows finishes
    // with it before adding another row.
    return &m_items.back();
}

const TArmRec* TArmSignals::FindByCommandAddress(int commonAddress, int objectAddress) const
{
    // A linear search that returns the first match; later signals with the same command addresses
    // are never found.
    for (const TArmRec& r : m_items)
        if (r.commandObjectAddress == objectAddress && r.commandCommonAddress == commonAddress)
            return &r;
    return nullptr;
}

QString StationBuildReport::message() const
{
    QStringList parts;
    if (!overCapacity.isEmpty()) {
        QString s = QStringLiteral("Станция МЭК 60870-5-104: больше %1 сигналов, не переданы: ")
                        .arg(TArmSignals::kCapacity);
        // At most 20 names are listed, followed by a count of the rest. For example, 25 refused
        // rows show 20 names and then "и ещё 5".
        const int shown = qMin(int(overCapacity.size()), 20);
        s += overCapacity.mid(0, shown).join(QStringLiteral(", "));
        if (overCapacity.size() > shown)
            s += QStringLiteral(" и ещё %1").arg(overCapacity.size() - shown);
        parts << s;
    }
    if (!duplicates.isEmpty())
        parts << QStringLiteral("Станция МЭК 60870-5-104: адрес занят другим сигналом, не переданы: ")
                     + duplicates.join(QStringLiteral(", "));
    return parts.join(QStringLiteral("\n"));
}

namespace {
void addRows(TArmSignals& list, int ca, const QList<TArmSourceRow>& rows, int kind, bool commands,
             StationBuildReport* report)
{
    for (const TArmSourceRow& row : rows) {
        // Rows with an address of 0 or below, or without a name, are skipped without being
        // reported.
        if (row.address <= 0 || row.name.isEmpty())
            continue;
        TArmRec* r = list.Add(1, kind, row.name);
        if (!r) {
            if (report)
                report->overCapacity << row.name;
            continue;
        }
        // Only inputs (commands true) with a non-zero command address get command addresses. Every
        // other signal gets 0 and 0, so IsControllable is false for it.
        if (commands && row.commandAddress != 0)
            r->SetAddresses(ca, row.address, ca, row.commandAddress);
        else
            r->SetAddresses(ca, row.address, 0, 0);
    }
}
} // namespace

void BuildArmSignals(TArmSignals& list, int commonAddress, const QList<TArmSourceRow>& inputs,
                     const QList<TArmSourceRow>& registers, StationBuildReport* report)
{
    // The list is cleared first, so building again replaces the signals instead of appending to
    // them.
    list.Clear();
    addRows(list, commonAddress, inputs, kArmSinglePoint, true, report);
    addRows(list, commonAddress, registers, kArmMeasured, false, report);
}

void BuildTagList(TArmSignals& list, TTagSignalList& tags, int commonAddress, const QList<TArmSourceRow>& inputs,
                  const QList<TArmSourceRow>& registers, StationBuildReport* report)
{
    BuildArmSignals(list, commonAddress, inputs, registers, report);
    tags.Clear();
    const TTagCategoryList& kinds = TTagCategoryList::Kinds();
    for (int i = 0; i < list.Count(); ++i) {
        const TArmRec& s = *list.Item(i);
        // Single points take tag category code 0 and measured values take code 1. Any other kind,
        // or a missing category, gets no tag, but the signal stays in the list.
        const TTagCategory* kind = s.kind == kArmSinglePoint ? kinds.FindByCode(0)
            : s.kind == kArmMeasured                         ? kinds.FindByCode(1)
                                                             : nullptr;
        if (!kind)
            continue;
        TTagSignal t;
        // The tag takes the signal's list index i as well as its monitor common and object
        // addresses.
        t.Assign(s.name, s.monitorCommonAddress, i, kind, s.monitorObjectAddress);
        // When Add refuses the tag, the signal itself stays in the signal list; only the report
        // records it, as "name (object address)".
        if (!tags.Add(t) && report)
            report->duplicates << s.name + QStringLiteral(" (") + QString::number(s.monitorObjectAddress)
                    + QStringLiteral(")");
    }
}
