#include "TagOutput.h"

#include "ChangePipeline.h"
#include "Formats.h"
#include "Runtime.h"
#include "SlaveImages.h"
#include "Tx2.h"
#include "iec104/Tags.h"

#include <cmath>

IecTagOutput::IecTagOutput(Runtime& rt)
    : m_rt(rt)
{
    m_rt.pipeline().addOutput(this);
}

IecTagOutput::~IecTagOutput()
{
    m_rt.pipeline().removeOutput(this);
}

void IecTagOutput::setTags(TTagSignalList* tags)
{
    m_tags = tags;
    m_slots.clear();
}

TTagSignal* IecTagOutput::slotOf(int index) const
{
    if (index < 0 || size_t(index) >= m_slots.size())
        return nullptr;
    return m_slots[size_t(index)].tag;
}

void IecTagOutput::link(int index, int address, TTagSignal* tag)
{
    if (index < 0)
        return;
    if (size_t(index) >= m_slots.size())
        m_slots.resize(size_t(index) + 64);
    m_slots[size_t(index)] = {m_rt.pipeline().SlaveUnitAddress, address, tag};
}

// A slot stays valid while the list, the unit address and the variable's
// slave address stay the same; a variable not found is looked up again.
TTagSignal* IecTagOutput::slotFor(int index, int address, int kindCode)
{
    if (index < 0)
        return nullptr;
    if (size_t(index) >= m_slots.size())
        m_slots.resize(size_t(index) + 64);
    Slot& s = m_slots[size_t(index)];
    const int unit = m_rt.pipeline().SlaveUnitAddress;
    if (s.tag && s.unit == unit && s.address == address)
        return s.tag;
    TTagSignal* tag = nullptr;
    if (m_tags->FindByAddress(unit, address, tag) < 0)
        tag = nullptr;
    // An input and a register may share an address: only a tag of the
    // variable's own kind takes its value.
    if (tag && (!tag->value().kind || tag->value().kind->code != kindCode))
        tag = nullptr;
    s = {unit, address, tag};
    return tag;
}

void IecTagOutput::singlePoint(const Tx2& v, const ValueKnowledge& k, int& sp, quint8& q)
{
    sp = k.isNumber && (k.number == 1 || k.number == -1) ? 1 : 0;
    q = k.known ? 0 : kQualIV;
    // A substitute value switches the point on when it is not 0; a single
    // point carries nothing but 0 or 1.
    if (v.ValueBlocked)
        sp = kvx::BankersRound(std::fabs(v.SubstValue)) != 0 ? 1 : 0;
    if (v.QualityBlocked)
        q = v.SubstQuality;
}

void IecTagOutput::measured(const Tx2& v, const ValueKnowledge& k, double& f, quint8& q)
{
    q = k.isNumber ? 0 : kQualIV;
    f = k.isNumber ? k.number : 0;
    if (v.ValueBlocked)
        f = v.SubstValue;
    if (v.QualityBlocked)
        q = v.SubstQuality;
}

void IecTagOutput::takeChange(const VariableChange& c)
{
    const ChangePipeline& pipe = m_rt.pipeline();
    if (!m_tags || !pipe.UseIec104 || !m_rt.ProcessMode)
        return;
    const Tx2& v = *c.var;
    // The change carries the one answer: a number, a known text, or a
    // value not known ("??", "???").
    ValueKnowledge k;
    k.known = !c.isStateText();
    k.isNumber = c.isNumber();
    k.number = c.number;
    switch (v.SlaveTable) {
    case 1: {
        TTagSignal* t = slotFor(c.index, v.SlaveAddress, kKindSinglePoint);
        if (!t)
            return;
        int sp = 0;
        quint8 q = kQualIV;
        singlePoint(v, k, sp, q);
        t->SetSinglePoint(sp, q, c.stamp);
        break;
    }
    case 4: {
        TTagSignal* t = slotFor(c.index, v.SlaveAddress, kKindMeasured);
        if (!t)
            return;
        quint8 q = kQualIV;
        double f = 0;
        measured(v, k, f, q);
        t->SetFloatValue(q, f, c.stamp);
        break;
    }
    default:
        break;
    }
}
