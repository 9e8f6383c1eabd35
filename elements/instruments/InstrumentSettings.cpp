/*
 * Implements copying between settings objects of the same class, the range bookkeeping of
 * TSignalSettings, and the free value, digit and position arithmetic. Each AssignTo uses sameClass
 * to require an identical meta-object; on a mismatch it defers to the base, which warns and copies
 * nothing. The setters of TSignalSettings reach Changed, which runs Recompute before emitting, so
 * spans and factors follow the latest ends. TChSettings and the functions in namespace instruments
 * read those factors; log-scale calls need a LogFactors filled by computeLogFactors first.
 */
#include "InstrumentSettings.h"

#include <Formats.h>

#include <QDateTime>
#include <QDebug>

#include <cmath>
#include <limits>

using namespace instruments;

// ---- TAbPersistent ------------------------------------------------------------

bool TAbPersistent::AssignTo(TAbPersistent* dest) const
{
    // A null dest gets no warning but still returns false.
    if (dest)
        qWarning("Cannot assign a %s to a %s", metaObject()->className(), dest->metaObject()->className());
    return false;
}

bool TAbPersistent::ownerLoading() const
{
    // Walks up the parent chain; the first IStreamed ancestor decides, and with none the answer is
    // false.
    for (QObject* o = parent(); o; o = o->parent())
        if (auto* st = dynamic_cast<elements::IStreamed*>(o))
            return st->isLoading();
    return false;
}

namespace {
template <typename T>
T* sameClass(const QObject* self, TAbPersistent* dest)
{
    // Compares most-derived classes, so a TChSettings source matches only a TChSettings dest even
    // through the inherited TSignalSettings::AssignTo.
    return dest && dest->metaObject() == self->metaObject() ? static_cast<T*>(dest) : nullptr;
}
} // namespace

// ---- TAbOffset -------------------------------------------------------------------

bool TAbOffset::AssignTo(TAbPersistent* dest) const
{
    auto* d = sameClass<TAbOffset>(this, dest);
    if (!d)
        return TAbPersistent::AssignTo(dest);
    // Blocks the four setters' own emissions and unblocks before the single Changed below.
    const QSignalBlocker block(d);
    d->setTop(m_top);
    d->setLeft(m_left);
    d->setRight(m_right);
    d->setBottom(m_bottom);
    d->blockSignals(false);
    d->Changed();
    return true;
}

// ---- TArrowSettings ----------------------------------------------------------------

bool TArrowSettings::AssignTo(TAbPersistent* dest) const
{
    auto* d = sameClass<TArrowSettings>(this, dest);
    if (!d)
        return TAbPersistent::AssignTo(dest);
    {
        // Fields are written directly, and the scope ends the blocker before the one notification.
        const QSignalBlocker block(d);
        d->m_shape = m_shape;
        d->m_pen = m_pen;
        d->m_brush = m_brush;
        d->m_cp1Pen = m_cp1Pen;
        d->m_cp1Brush = m_cp1Brush;
        d->m_cp2Pen = m_cp2Pen;
        d->m_cp2Brush = m_cp2Brush;
    }
    d->Changed();
    return true;
}

// ---- TAbGradSettings -----------------------------------------------------------------

bool TAbGradSettings::AssignTo(TAbPersistent* dest) const
{
    auto* d = sameClass<TAbGradSettings>(this, dest);
    if (!d)
        return TAbPersistent::AssignTo(dest);
    // Signals stay live here, so listeners may get one OnChange per changed field plus the final
    // one; setStyle still refuses an out-of-range style.
    d->setColorFrom(m_from);
    d->setColorTo(m_to);
    d->setVisible(m_visible);
    d->setStyle(m_style);
    d->Changed();
    return true;
}

// ---- TSignalSettings -------------------------------------------------------------------

void TSignalSettings::setEnd(float& end, const float& other, float v)
{
    if (!isFiniteSingle(v) || v == end)
        return;
    // While the owner is read, the stored range arrives whole.
    if (v == other && !ownerLoading())
        return;
    end = v;
    if (m_logScale) {
        // The snapped decade replaces v only when it differs from both ends; if it equals the
        // other end, the raw v stays.
        const float d = float(RoundToDecade(v));
        if (d != end && d != other)
            end = d;
    }
    Changed();
}

void TSignalSettings::setValueFrom(float v)
{
    setEnd(m_valueFrom, m_valueTo, v);
}

void TSignalSettings::setValueTo(float v)
{
    setEnd(m_valueTo, m_valueFrom, v);
}

void TSignalSettings::setRange(float from, float to)
{
    // Unlike setEnd, this skips the equality and log-decade rules and notifies even when nothing
    // changed.
    if (!isFiniteSingle(from) || !isFiniteSingle(to))
        return;
    m_valueFrom = from;
    m_valueTo = to;
    Changed();
}

void TSignalSettings::Recompute()
{
    // The span from the ends' magnitudes as the instruments have always
    // taken it; where computed it equals to - from.
    const double f = m_valueFrom, t = m_valueTo;
    // NaN marks a combination with no branch, such as from 0 to 0, so the previous span is kept.
    double span = std::numeric_limits<double>::quiet_NaN();
    // Each branch equals to - from: -10..-2 gives 8, -5..5 gives 10, 20..100 gives 80.
    if (f < 0 && t < 0)
        span = std::fabs(f) - std::fabs(t);
    else if (f < 0 && t >= 0)
        span = std::fabs(t) + std::fabs(f);
    else if (f >= 0 && t > 0)
        span = std::fabs(t) - std::fabs(f);
    if (isFiniteSingle(span))
        m_valueSpan = float(span);
    // Widening to 64 bits keeps the difference of two ints from overflowing before it is clamped
    // to int.
    const qint64 df = m_digitalFrom, dt = m_digitalTo;
    qint64 dspan = 0;
    bool dset = true;
    if (df < 0 && dt < 0)
        dspan = -df - -dt;
    else if (df < 0 && dt >= 0)
        dspan = dt - df;
    else if (df >= 0 && dt > 0)
        dspan = dt - df;
    else
        dset = false;
    if (dset)
        m_digitalSpan = int(qBound(qint64(std::numeric_limits<int>::min()), dspan, qint64(std::numeric_limits<int>::max())));
    // With a digital span of 0 or below, the previous value per digit stays.
    if (m_digitalSpan > 0)
        m_valuePerDigit = m_valueSpan / float(m_digitalSpan);
    if (m_valueSpan > 0) {
        const float dpv = float(m_digitalSpan) / m_valueSpan;
        // With the defaults 0..100 over 0..1000 digits, this gives 10 per mille and 10 digits per
        // value, and 0.1 value per digit above.
        const float ppv = 1000.0f / m_valueSpan;
        if (std::isfinite(dpv) && std::isfinite(ppv)) {
            m_digitsPerValue = dpv;
            m_perMillePerValue = ppv;
        }
        // SizeText is the longer part around the first ';', with b winning a tie: "0.0;-00.00"
        // gives "-00.00".
        const qsizetype i = m_valueFormat.indexOf(QLatin1Char(';'));
        if (i < 0) {
            m_sizeText = m_valueFormat;
        } else {
            const QString a = m_valueFormat.left(i), b = m_valueFormat.mid(i + 1);
            m_sizeText = a.size() > b.size() ? a : b;
        }
    }
}

void TSignalSettings::Changed()
{
    // Factors are refreshed before the signal so listeners read current spans.
    Recompute();
    TAbPersistent::Changed();
}

bool TSignalSettings::AssignTo(TAbPersistent* dest) const
{
    auto* d = sameClass<TSignalSettings>(this, dest);
    if (!d)
        return TAbPersistent::AssignTo(dest);
    // setRange is used for the ends so neither the equal-end refusal nor log snapping applies;
    // each setter notifies on its own, and LogScale is not copied.
    d->setDigitalFrom(m_digitalFrom);
    d->setDigitalTo(m_digitalTo);
    d->setValueFormat(m_valueFormat);
    d->setRange(m_valueFrom, m_valueTo);
    d->setValueUnit(m_valueUnit);
    d->SetName1(m_name1);
    d->SetName2(m_name2);
    return true;
}

int TSignalSettings::ValueToPosition(double x) const
{
    // Unclamped: on 0..100, x = 25 gives 250 and x = 150 gives 1500.
    return RoundInt((x - m_valueFrom) * m_perMillePerValue);
}

// ---- TMinMax ------------------------------------------------------------------------------

TMinMax::TMinMax(QObject* parent) : TAbPersistent(parent)
{
    m_maxTime = m_minTime = kvx::DateTimeToDays(QDateTime::currentDateTime());
}

void TMinMax::setMax(float v)
{
    m_max = v;
    m_maxTime = kvx::DateTimeToDays(QDateTime::currentDateTime());
}

void TMinMax::setMin(float v)
{
    m_min = v;
    m_minTime = kvx::DateTimeToDays(QDateTime::currentDateTime());
}

void TMinMax::Reset()
{
    // Min starts at the large constant and Max at the very negative one; the times stay and no
    // signal is sent.
    m_min = kMinStart;
    m_max = kMaxStart;
}

// ---- TChSettings ------------------------------------------------------------------------------

TChSettings::~TChSettings()
{
    m_visible = false;
    // Drops every receiver of OnValueChange.
    disconnect(this, &TChSettings::OnValueChange, nullptr, nullptr);
}

void TChSettings::SetValue(float x)
{
    if (x == m_value)
        return;
    // On 0..100 over digits 0..1000, x = 42.5 gives digit 425; the digit is set before the value.
    m_digit = RoundInt((double(x) - ValueFrom()) * DigitsPerValue() + DigitalFrom());
    m_value = x;
    emit OnValueChange(this);
}

void TChSettings::SetDigit(int d)
{
    if (d == m_digit)
        return;
    m_digit = d;
    // The inverse of SetValue: digit 425 gives 425 * 0.1 + 0 = 42.5.
    m_value = float((double(d) - DigitalFrom()) * ValuePerDigit() + ValueFrom());
    emit OnValueChange(this);
}

// ---- TSectorSettings ----------------------------------------------------------------------------

bool TSectorSettings::ColorAt(int position, TColor& color) const
{
    // Sectors are checked in order 1 to 3, so the first wins where ranges overlap; no match leaves
    // color untouched.
    for (const Sector& s : m_s)
        if (s.from <= position && position <= s.to) {
            color = s.color;
            return true;
        }
    return false;
}

bool TSectorSettings::AssignTo(TAbPersistent* dest) const
{
    auto* d = sameClass<TSectorSettings>(this, dest);
    if (!d)
        return TAbPersistent::AssignTo(dest);
    // Offset, WidthOffset and LogScale are not copied; each setter notifies on its own.
    d->setSector1Color(m_s[0].color);
    d->setSector1From(m_s[0].from);
    d->setSector1To(m_s[0].to);
    d->setSector2Color(m_s[1].color);
    d->setSector2From(m_s[1].from);
    d->setSector2To(m_s[1].to);
    d->setSector3Color(m_s[2].color);
    d->setSector3From(m_s[2].from);
    d->setSector3To(m_s[2].to);
    return true;
}

// ---- value arithmetic --------------------------------------------------------------------------

namespace instruments {

bool computeLogFactors(const TSignalSettings& s, LogFactors& f)
{
    const double from = s.ValueFrom(), to = s.ValueTo();
    // The negated test also rejects NaN ends.
    if (!(from > 0) || !(to > 0))
        return false;
    const double decades = Log10(to / from);
    // For 1..1000 over a digital span of 1000: 3 decades, about 333.3 digits per decade, offset
    // log10(1) = 0.
    f.digitsPerDecade = decades != 0 ? s.DigitalSpan() / decades : double(s.DigitalSpan());
    f.offset = Log10(1 / from);
    return std::isfinite(f.digitsPerDecade) && std::isfinite(f.offset);
}

bool digitOfValue(const TSignalSettings& s, bool log, const LogFactors& f, double value, int& digit)
{
    if (!std::isfinite(value))
        return false;
    double d;
    if (log) {
        if (!(value > 0) || !(s.ValueFrom() > 0))
            return false;
        // Value 10 on 1..1000 gives round(1 * 333.3) = 333 plus DigitalFrom.
        d = double(RoundInt(Log10(value / s.ValueFrom()) * f.digitsPerDecade)) + s.DigitalFrom();
    } else {
        d = (value - s.ValueFrom()) * double(s.DigitsPerValue()) + s.DigitalFrom();
        d = double(RoundInt(d));
    }
    if (std::isnan(d))
        return false;
    digit = RoundInt(d);
    return true;
}

bool valueOfDigit(const TSignalSettings& s, bool log, const LogFactors& f, int digit, double& value)
{
    double v;
    if (log) {
        // A zero digits-per-decade would divide by zero below.
        if (f.digitsPerDecade == f.offset || f.digitsPerDecade == 0)
            return false;
        // Since offset is -log10(from), this is from * 10^((digit - DigitalFrom) /
        // digitsPerDecade): digit 333 on 1..1000 gives about 9.98.
        v = std::pow(10.0, (double(digit) - s.DigitalFrom()) / f.digitsPerDecade - f.offset);
    } else {
        v = (double(digit) - s.DigitalFrom()) * double(s.ValuePerDigit()) + s.ValueFrom();
    }
    if (!isFiniteSingle(v))
        return false;
    value = v;
    return true;
}

bool positionOfDigit(const TSignalSettings& s, int digit, int& position)
{
    if (s.DigitalSpan() == 0)
        return false;
    // Unclamped per mille: digits 0..1000 with digit 425 give 425.
    position = RoundInt(1000.0 / s.DigitalSpan() * (double(digit) - s.DigitalFrom()));
    return true;
}

} // namespace instruments
