#pragma once
#include <QDateTime>
#include <QString>

struct Tx2;

// What one change hands to each output: the variable, the value text passed
// on (after conversion), what it reads as, and the moment of the change.
struct VariableChange {
    enum class State {
        Number,  // a finite number
        Bad,     // "??": the source answered with bad quality
        Missing, // "???" or empty: no value
        Text,    // any other text ("True", an INI text, ...)
    };

    int index = 0;                 // 1-based index in the variable table
    const Tx2* var = nullptr;      // the record, valid during the call
    const QString* value = nullptr;
    State state = State::Missing;
    double number = 0;             // meaningful when state == Number, else 0
    QDateTime stamp;               // the scan's shared time stamp (or now)

    bool isNumber() const { return state == State::Number; }
    // No value or bad quality: "??", "???" or nothing.
    bool isStateText() const { return state == State::Bad || state == State::Missing; }
};

// An output the change operation feeds, registered by an outer layer (the
// IEC 104 station's tags, later servers and relays). Called on the main
// thread, in the order of registration, after the bound controls and the
// Modbus slave image of the same change.
class IChangeOutput {
public:
    virtual ~IChangeOutput() = default;
    virtual void takeChange(const VariableChange& change) = 0;
    // Around every scan (several changes, one time stamp).
    virtual void beginScan(const QDateTime& stamp) {}
    virtual void endScan() {}
};
