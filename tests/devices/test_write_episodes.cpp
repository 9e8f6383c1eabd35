// What the journal tells of writes nobody else tells, over seeded runs of
// devices that fall silent and answer again while a Modbus master writes
// through the slave and a script writes in the background. The oracle says
// what must be told from the outside: a master's write is answered at once
// as done, so every one of them the device did not take has its line; a
// write that went out unanswered has its line, whoever made it; a script's
// writes that were not done are told once per failure episode, an episode
// lasting from a failure until the device shows it is there again (a poll
// answered, a write taken); no episode keeps a later one from the journal.
#include "ModbusSlave.h"
#include "core/ChangePipeline.h"
#include "core/Runtime.h"
#include "core/SlaveMapping.h"

#include <gtest/gtest.h>
#include <deque>
#include <random>

using namespace kvx::modbusslave;

namespace {

// Holds each device write's outcome until the model gives it.
class HeldWrites : public IWriteThrough {
public:
    struct Held {
        QString name;
        WriteDone done;
    };
    std::deque<Held> held;
    void WriteIniVariable(const QString&, const QString&) override {}
    void WriteToDevice(quint8, int, const QString& name, const QString&, WriteDone done) override
    {
        held.push_back({name, std::move(done)});
    }
};

struct Pending {
    QString name;
    bool master = false; // else a script's
};

struct Model {
    Runtime rt;
    HeldWrites through;
    std::unique_ptr<ModbusSlave> slave;
    QStringList told;
    std::deque<Pending> pending;

    Model()
    {
        rt.pipeline().SlaveUnitAddress = 1;
        rt.setWriteThrough(&through);
        rt.OperatorMessage = [this](const QString& text) { told << text; };
        for (const char* name : {"A", "B"}) {
            Tx2 v;
            v.Perem = QString::fromLatin1(name);
            v.slot = VarType::ModbusDevice;
            v.ValueStr = QStringLiteral("7");
            rt.vars().add(v);
        }
        rt.SlaveSettings.Registers.append({QStringLiteral("A"), 10, 0, 0});
        rt.SlaveSettings.Registers.append({QStringLiteral("B"), 11, 0, 0});
        MapSlaveVariables(rt.vars(), rt.SlaveSettings);
        rt.pipeline().RefillSlaveImages();
        slave = std::make_unique<ModbusSlave>(rt, nullptr);
    }
};

QByteArray writeRegister(int address, int value)
{
    QByteArray adu;
    for (int b : {1, 6, address >> 8, address & 0xFF, value >> 8, value & 0xFF})
        adu.append(char(b));
    return adu;
}

} // namespace

TEST(WriteEpisodes, EveryWriteAMasterWasToldDoneIsJournalledAndNoEpisodeSwallowsAnother)
{
    const int seeds = qEnvironmentVariableIsSet("KORVEX_EPISODE_SEED") ? 1 : 1000;
    const int first = qEnvironmentVariableIntValue("KORVEX_EPISODE_SEED");
    int masterUntaken = 0, scriptEpisodes = 0, told = 0;
    for (int seed = first; seed < first + seeds; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed) + " (KORVEX_EPISODE_SEED)");
        std::mt19937 rng{unsigned(seed)};
        auto chance = [&](int percent) { return int(rng() % 100) < percent; };
        Model m;
        const QString names[2] = {QStringLiteral("A"), QStringLiteral("B")};
        bool silent[2] = {false, false};
        // The oracle's own account of each variable: a script's failure not
        // done was told since the device last showed it is there.
        bool episodeTold[2] = {false, false};
        int serial = 0;
        for (int step = 0; step < 80; ++step) {
            const int v = int(rng() % 2);
            const QString& name = names[v];
            const int what = int(rng() % 100);
            if (what < 10) {
                silent[v] = !silent[v]; // the device falls silent or answers again
            } else if (what < 35) {
                // A poll: an answer gives the value, a silence "??". A register
                // with a write under way is not passed on.
                bool busy = false;
                for (const Pending& p : m.pending)
                    busy = busy || p.name == name;
                if (busy)
                    continue;
                m.rt.SetVariableFromSource(name, v + 1, silent[v] ? QStringLiteral("??") : QStringLiteral("7"));
                if (!silent[v])
                    episodeTold[v] = false;
            } else if (what < 55) {
                // A master's write: answered at once as done.
                const QByteArray adu = writeRegister(10 + v, 100 + (serial++ % 100));
                ASSERT_EQ(m.slave->answer(adu), adu.mid(1));
                m.pending.push_back({name, true});
            } else if (what < 70) {
                m.rt.WriteVariableByName(name, QString::number(200 + (serial++ % 100)));
                m.pending.push_back({name, false});
            } else if (!m.pending.empty()) {
                // The oldest write's outcome, as the device's state allows:
                // a silent device takes nothing and answers nothing.
                ASSERT_EQ(m.through.held.size(), m.pending.size());
                const Pending p = m.pending.front();
                m.pending.pop_front();
                HeldWrites::Held h = std::move(m.through.held.front());
                m.through.held.pop_front();
                ASSERT_EQ(h.name, p.name);
                const int w = p.name == names[0] ? 0 : 1;
                const QString id = QStringLiteral("#%1").arg(step);
                WriteResult r;
                if (silent[w])
                    r = chance(50) ? WriteResult::unknown(QStringLiteral("нет ответа ") + id)
                                   : WriteResult::notSent(QStringLiteral("срок истёк ") + id);
                else
                    r = chance(70) ? WriteResult::ok()
                                   : WriteResult::failed(QStringLiteral("устройство ответило кодом 2 ") + id);
                bool expected = false;
                if (r.taken()) {
                    episodeTold[w] = false;
                } else if (r.kind == WriteResult::Kind::Unknown || p.master) {
                    expected = true;
                    masterUntaken += p.master;
                    if (r.notDone())
                        episodeTold[w] = true; // a failure of this episode was told
                } else {
                    expected = !episodeTold[w];
                    scriptEpisodes += expected;
                    episodeTold[w] = true;
                }
                const qsizetype before = m.told.size();
                h.done(r);
                const QStringList now = m.told.mid(before);
                if (expected) {
                    ASSERT_EQ(now.size(), 1) << (p.master ? "master " : "script ") << id.toStdString() << ": "
                                             << now.join(QLatin1Char('|')).toStdString();
                    EXPECT_TRUE(now[0].startsWith(p.name + QLatin1Char(':'))) << now[0].toStdString();
                    EXPECT_TRUE(now[0].contains(id)) << now[0].toStdString();
                } else {
                    ASSERT_TRUE(now.isEmpty()) << (p.master ? "master " : "script ") << id.toStdString() << ": "
                                               << now.join(QLatin1Char('|')).toStdString();
                }
                told += int(now.size());
            }
        }
    }
    // The generator reached what the oracle is about.
    EXPECT_GT(masterUntaken, 1000);
    EXPECT_GT(scriptEpisodes, 1000);
    std::printf("master writes not taken %d, script episodes told %d, lines %d\n", masterUntaken, scriptEpisodes, told);
}
