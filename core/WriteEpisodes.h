#pragma once
#include "WriteResult.h"

#include <QSet>
#include <QString>

// Who learns what became of a write besides the event journal.
enum class WriteIssuer {
    Hears,      // follows the outcome and tells it itself (a command, a set point)
    Background, // nobody: a script, a dragged control
    ToldDone,   // a Modbus master through the slave: answered at once that it was done
};

// The one rule that says which outcomes of a write the journal tells.
//
// A failure episode of a variable (or drawn element) is a stretch in which
// its device does not do what is written to it. It begins with the first
// write not done and ends when the device shows it is there: a write of it
// taken, or a value its source gave (a poll's answer, whatever the value);
// a project loaded or polling started anew ends every episode.
//  - A write the device took ends the episode; the journal says nothing.
//  - A write whose issuer hears the outcome is the issuer's to tell.
//  - A write that went out and got no usable answer (Unknown) may have been
//    carried out: told every time; it neither begins nor ends an episode.
//  - A write not done that its issuer was told was done (a master's through
//    the slave): told every time, since nobody else will; it begins an
//    episode.
//  - A background write not done: told once per episode, whatever the
//    reasons given in between.
class WriteEpisodes {
public:
    // Whether the outcome of a write of `name` gets its journal line; keeps
    // the episode up to date.
    bool tell(const QString& name, const WriteResult& result, WriteIssuer by)
    {
        if (result.taken()) {
            m_open.remove(name);
            return false;
        }
        if (by == WriteIssuer::Hears)
            return false;
        if (result.kind == WriteResult::Kind::Unknown)
            return true;
        if (by == WriteIssuer::ToldDone) {
            m_open.insert(name);
            return true;
        }
        if (m_open.contains(name))
            return false;
        m_open.insert(name);
        return true;
    }
    // The source of `name` gave a value: its device answered.
    void answered(const QString& name) { m_open.remove(name); }
    void endAll() { m_open.clear(); }
    bool open(const QString& name) const { return m_open.contains(name); }

private:
    QSet<QString> m_open;
};
