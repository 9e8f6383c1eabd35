#pragma once
#include "ChangeOutput.h"
#include "ValueKnown.h"

#include <vector>

class Runtime;
class TTagSignal;
class TTagSignalList;

// Hands the variables' changes to the station's tags: a variable mapped as a
// discrete input sets its single point, one mapped as a holding register its
// float value, each found by the slave unit address and the variable's
// slave address. Value and quality blocking put the substitute in place of
// what the source gave. Only while IEC 104 is in use and run mode is on.
class IecTagOutput : public IChangeOutput {
public:
    // Registers itself with the runtime's change operation; unregisters when
    // destroyed.
    explicit IecTagOutput(Runtime& rt);
    ~IecTagOutput() override;
    IecTagOutput(const IecTagOutput&) = delete;
    IecTagOutput& operator=(const IecTagOutput&) = delete;

    // The station's tag list while it runs (nullptr: none). Every slot found
    // so far is forgotten whenever the list changes.
    void setTags(TTagSignalList* tags);
    TTagSignalList* tags() const { return m_tags; }
    // Gives variable `index`, served at `address`, its tag ahead of its first
    // change.
    void link(int index, int address, TTagSignal* tag);
    // The tag found for variable `index` so far (nullptr when none yet).
    TTagSignal* slotOf(int index) const;

    void takeChange(const VariableChange& change) override;

    // What a value of variable `v` gives its point, by the one answer of
    // whether it is known (`known`, valueknown::judge): a single point
    // on for 1, -1 and "True", valid off for any other known value, invalid
    // for one not known; a measured value valid for a known number. Value
    // and quality blocking put their substitutes in place.
    static void singlePoint(const Tx2& v, const ValueKnowledge& known, int& sp, quint8& quality);
    static void measured(const Tx2& v, const ValueKnowledge& known, double& value, quint8& quality);

private:
    // Codes of the signal kinds ("ТС", "ТИТ") a variable's value may feed.
    static constexpr int kKindSinglePoint = 0;
    static constexpr int kKindMeasured = 1;
    TTagSignal* slotFor(int index, int address, int kindCode);

    struct Slot {
        int unit = -1;
        int address = -1;
        TTagSignal* tag = nullptr;
    };
    Runtime& m_rt;
    TTagSignalList* m_tags = nullptr;
    std::vector<Slot> m_slots; // by variable index
};
