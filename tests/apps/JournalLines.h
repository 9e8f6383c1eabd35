#pragma once
// The lines the program's event journal writes, as they are written, for as
// long as the object lives.
#include "HistoryArchive.h"
#include "Runtime.h"

#include <QStringList>

struct JournalLines {
    explicit JournalLines(Runtime& rt) : m_rt(rt), m_previous(rt.archive().JournalLineWritten)
    {
        rt.archive().JournalLineWritten = [this](const QString& line) {
            lines << line;
            if (m_previous)
                m_previous(line);
        };
    }
    ~JournalLines() { m_rt.archive().JournalLineWritten = m_previous; }
    JournalLines(const JournalLines&) = delete;
    JournalLines& operator=(const JournalLines&) = delete;

    QStringList lines;

private:
    Runtime& m_rt;
    std::function<void(const QString&)> m_previous;
};
