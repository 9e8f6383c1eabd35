#pragma once
#include "ChangeOutput.h"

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
