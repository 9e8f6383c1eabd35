#pragma once
#include <QString>
#include <QtGlobal>
#include <functional>

// Small utilities shared by every layer of the IEC 60870-5-104 station.

// A 32-bit flag word addressed by bit number (0..31).
class TFLAG {
public:
    explicit TFLAG(quint32 initial = 0) : m_word(initial) {}
    virtual ~TFLAG() = default;

    // op 0 set, 1 clear, 2 test set, 3 test clear, 4 clear the whole word.
    // The operation is masked to 7 bits, the bit number to 5 bits.
    bool Op(int op, int bit);

    // "(" + at least four upper-case hex digits + "h)".
    QString AsText() const;

    quint32 word() const { return m_word; }

private:
    quint32 m_word;
};

class TFlagArm : public TFLAG { public: using TFLAG::TFLAG; };
class TFlagSst : public TFLAG { public: using TFLAG::TFLAG; };
class TFl104Subj : public TFLAG { public: using TFLAG::TFLAG; };

// Orderly stop on a fixed configuration limit: an error box with the text and
// "Выполняется Halt()!!!", then the exit function with code 1.
void HaltWithMessage(const QString& text);

// The function that ends the program (std::_Exit by default). Tests install
// one that records the call; when it returns, HaltWithMessage returns too and
// the caller goes on refusing the action that caused it.
using HaltExitFunction = std::function<void(int)>;
void SetHaltExitFunction(HaltExitFunction fn); // empty restores the default

// prefix + two upper-case hex digits and a blank per byte.
QString BytesToHex(const quint8* bytes, int count, const QString& prefix = QString());
QString BytesToHex(const QByteArray& bytes, const QString& prefix = QString());

// Pads with blanks to exactly `width`, or cuts: first width-3 characters and
// "..." (plain cut when width is below 4).
QString PadOrCut(const QString& text, int width);
