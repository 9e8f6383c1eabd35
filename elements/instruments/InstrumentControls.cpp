/*
 * Implements the behaviour shared by the instrument widgets: two update-lock bases, a display-only
 * analog instrument, an operable analog instrument and a binary instrument. Setters on the analog
 * controls store raw values while the scheme is loading, and Loaded later derives digit, position
 * and texts from the whole text. On the display control, every reading runs through ValueChange,
 * which recomputes texts, position, sectors, limits, overflow, minimum and maximum and the hint,
 * then repaints all of the control, part of it or none. The operable control clamps value and
 * digit to the signal range, keeps them consistent and mirrors them into an optional display
 * control found by name among its siblings. The binary control ties its checked state to one bit
 * of a status word and copies that word to the other controls of its group, using a flag shared by
 * all of them.
 */
#include "InstrumentControls.h"

#include <tuple>

#include <ComponentFactory.h>

#include <Formats.h>
#include <ValueRules.h>
#include <ValueTexts.h>

#include <QDateTime>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QWheelEvent>

#include <bit>
#include <cmath>
#include <limits>

using namespace instruments;

namespace {

// An unset property converts to an empty string, so a control that has never had a state reads as
// empty.
QString valueStateOf(const QObject* c)
{
    return c->property(elements::kValueStateProperty).toString();
}

// A value a 32-bit real cannot hold shows the bad-value look over the last
// position (false); a value that can clears that look.
bool acceptFinite(QWidget* c, float x)
{
    const QString& bad = ValueText::Bad;
    if (!isFiniteSingle(x)) {
        c->setProperty(elements::kValueStateProperty, bad);
        c->update();
        return false;
    }
    // Only the bad-value look is cleared; any other state text stays until something else replaces
    // it.
    if (valueStateOf(c) == bad)
        c->setProperty(elements::kValueStateProperty, QString());
    return true;
}

} // namespace

// ---- lockable bases ----------------------------------------------------------------------

TAbGraphicControl::TAbGraphicControl(QObject* owner) : TControl(owner) {}

// The count never drops below zero, so an unmatched EndUpdate still runs Change.
void TAbGraphicControl::EndUpdate()
{
    if (m_updateCount > 0)
        --m_updateCount;
    if (m_updateCount == 0)
        Change();
}

void TAbGraphicControl::Invalidate()
{
    BackgroundDirty = true;
    update();
}

// While the lock is held the change is dropped, not queued; EndUpdate calls Change once the count
// reaches zero, so all settings made under the lock are applied in one ParamChange.
void TAbGraphicControl::Change()
{
    if (m_updateCount == 0)
        ParamChange();
}

TAbCustomControl::TAbCustomControl(QObject* owner) : TControl(owner) {}

// Unlike the graphic base, releasing the lock only repaints and does not call SettingsChanged.
void TAbCustomControl::EndUpdate()
{
    if (m_updateCount > 0)
        --m_updateCount;
    if (m_updateCount == 0)
        update();
}

void TAbCustomControl::Change()
{
    if (m_updateCount == 0)
        SettingsChanged();
}

// ---- TAbAnalogGControl ------------------------------------------------------------------------

TAbAnalogGControl::TAbAnalogGControl(QObject* owner)
    : TAbGraphicControl(owner), m_sectors(new TSectorSettings(this)), m_signal(new TSignalSettings(this)),
      m_minMax(new TMinMax(this)), m_font(new TFont(this))
{
    // Not marked opaque, so what lies under the control may show through wherever it does not
    // paint.
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    m_font->setName(QStringLiteral("Arial"));
    m_font->setSize(8);
}

TAbAnalogGControl::~TAbAnalogGControl()
{
    // Unregisters the control as a flash target before it is destroyed.
    FlashUnregister(this);
}

QString TAbAnalogGControl::valueState() const
{
    return valueStateOf(this);
}

void TAbAnalogGControl::Loaded()
{
    TControl::Loaded();
    if (!m_wired) { // the finishing step may run twice (placing, then reading)
        m_wired = true;
        // Font, signal and sector changes go through Change, so the update lock holds them off.
        // Minimum and maximum changes run MinMaxChange, which also recomputes the reading.
        connect(m_font, &TFont::changed, this, [this] { Change(); });
        connect(m_signal, &TAbPersistent::OnChange, this, [this] { Change(); });
        connect(m_sectors, &TAbPersistent::OnChange, this, [this] { Change(); });
        connect(m_minMax, &TAbPersistent::OnChange, this, [this] { MinMaxChange(); });
    }
    // The stored value as the instrument shows it; the minimum and maximum
    // start afresh after it.
    Change();
    // Change has already run ParamChange and derived the digit; ValueChange then builds texts,
    // position and records from it.
    if (UpdateCount() == 0)
        ValueChange();
    m_minMax->Reset();
}

// Works on a copy, so a failed conversion leaves the stored digit untouched.
void TAbAnalogGControl::digitFromValue()
{
    int d = m_digit;
    if (digitOfValue(*m_signal, m_logScale, LogFactors{LogDigitsPerDecade, LogOffset}, m_value, d))
        m_digit = d;
}

// Recomputes the derived scaling and log factors but not the texts or position; those follow at
// the next ValueChange.
void TAbAnalogGControl::ParamChange()
{
    m_signal->Recompute();
    if (m_logScale) {
        LogFactors f{LogDigitsPerDecade, LogOffset};
        if (computeLogFactors(*m_signal, f)) {
            LogDigitsPerDecade = f.digitsPerDecade;
            LogOffset = f.offset;
        }
        // A logarithmic scale has no place for zero or negative values, so the value is forced to
        // 1.
        if (m_value <= 0)
            m_value = 1;
    }
    digitFromValue();
    emit OnSettingsChange(this);
    Invalidate();
}

void TAbAnalogGControl::SetValue(float x)
{
    // The finiteness check runs before the equality test, so a finite value equal to the current
    // one still clears an earlier bad-value look.
    if (!acceptFinite(this, x))
        return;
    // An equal value returns without any events or repaint.
    if (x == m_value || (m_logScale && x <= 0))
        return;
    m_value = x;
    if (isLoading())
        return; // the finishing step computes from the whole text
    digitFromValue();
    ValueChange();
}

// The digit is stored even when valueOfDigit fails; the value then stays as it was, but
// ValueChange still runs.
void TAbAnalogGControl::SetDigit(int d)
{
    if (d == m_digit)
        return;
    m_digit = d;
    if (isLoading())
        return;
    double v = m_value;
    if (valueOfDigit(*m_signal, m_logScale, LogFactors{LogDigitsPerDecade, LogOffset}, d, v))
        m_value = float(v);
    ValueChange();
}

void TAbAnalogGControl::ValueChange()
{
    // What the picture is drawn from: when none of it changes, nothing is
    // painted (a value that moves less than a step of the scale); when only
    // the reading changes, only where the reading shows.
    const auto reading = [this] {
        const bool text = showsValueText();
        return std::make_tuple(text ? ValueText : QString(), text ? DigitText : QString(), pointerPlace(Position));
    };
    const auto drawn = [this] {
        return std::make_tuple(markerPlace(MinPosition, false), markerPlace(MaxPosition, true), SectorColor,
                               SectorActive1, SectorActive2, SectorActive3, LimitUpperHit, LimitLowerHit,
                               OverflowHigh, OverflowLow);
    };
    // Both snapshots are taken before any field changes; they are compared at the end to choose
    // the repaint.
    const auto readingBefore = reading();
    const auto before = drawn();
    ValueText = kvx::FormatFloat(m_signal->ValueFormat(), m_value);
    DigitText = QString::number(m_digit);
    int position = Position;
    if (positionOfDigit(*m_signal, m_digit, position))
        Position = position; // an empty digit range keeps the last position

    // Pointers let the loop update the three flags by sector number minus one.
    bool* active[3] = {&SectorActive1, &SectorActive2, &SectorActive3};
    for (int n = 1; n <= 3; ++n) {
        const TSectorSettings::Sector& s = m_sectors->sector(n);
        // Both ends are inclusive. When sectors overlap, the later one's color wins: with sector 1
        // at 0–600 and sector 2 at 500–1000, position 550 takes sector 2's color. If no sector
        // matches, the color is left as it was.
        const bool now = s.from <= Position && Position <= s.to;
        if (now)
            SectorColor = s.color;
        if (now != *active[n - 1]) {
            *active[n - 1] = now;
            emit OnSectorChange(this, n == 1, n == 2, n == 3, now);
        }
    }

    // Both tests are strict, so a value equal to a limit is no hit. Because the header starts both
    // hit flags as true, the first in-range reading raises OnLimit.
    const bool upper = m_value > m_limitUpper;
    const bool lower = !(m_value >= m_limitLower);
    if (upper != LimitUpperHit || lower != LimitLowerHit) {
        LimitUpperHit = upper;
        LimitLowerHit = lower;
        LimitChange();
        emit OnLimit(this, lower, upper);
    }

    // Events fire only when overflow starts, changes side or ends, and they carry the unclamped
    // position. For example, position -40 gives OverflowChange(-40) and then Position 0. Repeated
    // low readings raise nothing further.
    if (Position < 0) {
        if (!OverflowLow) {
            OverflowLow = true;
            OverflowHigh = false;
            OverflowChange(Position);
            emit OnOverflow(this, Position);
        }
        Position = 0;
    } else if (Position > 1000) {
        if (!OverflowHigh) {
            OverflowHigh = true;
            OverflowLow = false;
            OverflowChange(Position);
            emit OnOverflow(this, Position);
        }
        Position = 1000;
    } else if (OverflowHigh || OverflowLow) {
        OverflowHigh = OverflowLow = false;
        OverflowChange(Position);
        emit OnOverflow(this, Position);
    }

    // The lowest and highest value seen; the first record after loading
    // raises no event.
    if (m_minMax->Min() > m_value) {
        const bool first = m_minMax->Min() == TMinMax::kMinStart;
        m_minMax->setMin(m_value);
        // The marker uses the clamped position, so an out-of-range record sits at the scale's end.
        MinPosition = Position;
        if (!first)
            MinMaxChange();
    }
    if (m_minMax->Max() < m_value) {
        const bool first = m_minMax->Max() == TMinMax::kMaxStart;
        m_minMax->setMax(m_value);
        MaxPosition = Position;
        if (!first)
            MinMaxChange();
    }
    updateHint();
    emit OnValueChange(this);
    // Anything drawn besides the reading forces a whole repaint. A change in the reading alone
    // repaints only its region, or the whole control when that region is empty.
    if (drawn() != before) {
        update();
    } else if (reading() != readingBefore) {
        const QRegion where = readingRegion();
        if (where.isEmpty())
            update();
        else
            update(where);
    }
}

// Also runs when the stored minimum or maximum changes its settings, because Loaded connects it to
// them.
void TAbAnalogGControl::MinMaxChange()
{
    emit OnMinMaxChange(this);
    ValueChange();
}

void TAbAnalogGControl::updateHint()
{
    // With auto hint off the hint is left as last set.
    if (!m_hintOptions.testFlag(hoAutoHint))
        return;
    const QString unit = m_signal->ValueUnit();
    QStringList lines;
    // Slot 0 holds the minimum's stamp and slot 1 the maximum's. A stamp is formatted again only
    // when its moment or the options differ. The NaN that starts each slot never compares equal,
    // so the first call always formats. The returned reference points into a member, so it stays
    // valid.
    auto stamp = [&](int k, double days) -> const QString& {
        HintStamp& kept = m_hintStamps[k];
        if (kept.days == days && kept.options == m_hintOptions)
            return kept.text;
        QString s;
        const QDateTime t = kvx::DaysToDateTime(days);
        if (m_hintOptions.testFlag(hoMinMaxDate))
            s += QLatin1Char(' ') + kvx::FormatDateTime(QStringLiteral("dd.mm.yyyy"), t);
        if (m_hintOptions.testFlag(hoMinMaxTime))
            s += QLatin1Char(' ') + kvx::FormatDateTime(QStringLiteral("h:nn:ss"), t);
        kept = {days, m_hintOptions, s};
        return kept.text;
    };
    if (m_hintOptions.testFlag(hoValue))
        lines << QStringLiteral("Value= ") + ValueText + QLatin1Char(' ') + unit;
    if (m_hintOptions.testFlag(hoMin))
        lines << QStringLiteral("MIN= ") + kvx::FormatFloat(m_signal->ValueFormat(), m_minMax->Min()) + QLatin1Char(' ')
                     + unit + stamp(0, m_minMax->MinDateTime());
    if (m_hintOptions.testFlag(hoMax))
        lines << QStringLiteral("MAX= ") + kvx::FormatFloat(m_signal->ValueFormat(), m_minMax->Max()) + QLatin1Char(' ')
                     + unit + stamp(1, m_minMax->MaxDateTime());
    if (m_hintOptions.testFlag(hoName1))
        lines << m_signal->Name1();
    if (m_hintOptions.testFlag(hoName2))
        lines << m_signal->Name2();
    // The hint's lines are joined with a carriage return.
    setHint(lines.join(QLatin1Char('\r')));
}

void TAbAnalogGControl::SetHintOptions(THintOptions v)
{
    // A reading runs only when auto hint turns on from off, so the hint is filled at once. Other
    // option changes wait for the next reading.
    const bool switchedOn = v.testFlag(hoAutoHint) && !m_hintOptions.testFlag(hoAutoHint);
    m_hintOptions = v;
    if (switchedOn && !isLoading())
        ValueChange();
}

void TAbAnalogGControl::SetLimitUpper(float x)
{
    // A non-finite limit is ignored silently, with no bad-value look.
    if (x == m_limitUpper || !isFiniteSingle(x))
        return;
    m_limitUpper = x;
    LimitUpperPosition = m_signal->ValueToPosition(x);
    if (!isLoading())
        ValueChange();
}

void TAbAnalogGControl::SetLimitLower(float x)
{
    if (x == m_limitLower || !isFiniteSingle(x))
        return;
    m_limitLower = x == 0 ? 0.0001f : x;
    LimitLowerPosition = m_signal->ValueToPosition(m_limitLower);
    if (!isLoading())
        ValueChange();
}

// Not guarded by equality, so every call rounds the range and recomputes the factors again.
void TAbAnalogGControl::SetLogScale(bool on)
{
    m_logScale = on;
    m_signal->setLogScale(on);
    m_sectors->setLogScale(on);
    if (on) {
        if (m_value <= 0)
            m_value = 0.001f;
        const float from = m_signal->ValueFrom();
        // A non-positive lower end cannot be rounded to a decade, so it becomes 0.001.
        m_signal->setValueFrom(from > 0 ? float(RoundToDecade(from)) : 0.001f);
        m_signal->setValueTo(float(RoundToDecade(m_signal->ValueTo())));
        m_signal->Recompute();
        LogFactors f{LogDigitsPerDecade, LogOffset};
        // When both ends round to the same decade, computeLogFactors is bypassed. The digit span
        // becomes the digits per decade, and the offset is Log10(1/from); for example, a lower end
        // of 0.001 gives Log10(1000).
        if (m_signal->ValueTo() == m_signal->ValueFrom()) {
            f.digitsPerDecade = m_signal->DigitalSpan();
            f.offset = m_signal->ValueFrom() > 0 ? Log10(1.0 / m_signal->ValueFrom()) : f.offset;
        } else {
            computeLogFactors(*m_signal, f);
        }
        LogDigitsPerDecade = f.digitsPerDecade;
        LogOffset = f.offset;
    }
    digitFromValue();
    // By default LogScaleChange goes through Change, which reruns ParamChange unless the lock is
    // held.
    LogScaleChange();
}

// ---- TAbAnalogCControl --------------------------------------------------------------------------

TAbAnalogCControl::TAbAnalogCControl(QObject* owner)
    : TAbCustomControl(owner), m_signal(new TSignalSettings(this)), m_font(new TFont(this))
{
    // Strong focus matches the TabStop default of true.
    setFocusPolicy(Qt::StrongFocus);
    m_font->setName(QStringLiteral("MS Sans Serif"));
    m_font->setSize(10);
    // Until Loaded releases this lock, Change does not call SettingsChanged.
    BeginUpdate(); // released by the finishing step
}

QString TAbAnalogCControl::valueState() const
{
    return valueStateOf(this);
}

void TAbAnalogCControl::setTabStop(bool v)
{
    m_tabStop = v;
    // With tab stop off, a click can still give focus, and the wheel needs focus.
    setFocusPolicy(v ? Qt::StrongFocus : Qt::ClickFocus);
}

void TAbAnalogCControl::SetColorFocus(TColor v)
{
    if (v == m_colorFocus)
        return;
    m_colorFocus = v;
    // Calls SettingsChanged directly, so these colors apply even under the lock.
    SettingsChanged();
}

void TAbAnalogCControl::SetColorNonFocus(TColor v)
{
    if (v == m_colorNonFocus)
        return;
    m_colorNonFocus = v;
    SettingsChanged();
}

void TAbAnalogCControl::Loaded()
{
    TControl::Loaded();
    // On the first pass this runs before the connection exists, so it does not go through Change.
    m_signal->Changed();
    if (!m_wired) {
        m_wired = true;
        connect(m_signal, &TAbPersistent::OnChange, this, [this] { Change(); });
    }
    // Value and digit were read before the range: place them in it now.
    applyValue(m_value, true);
    if (m_creationLock) { // the lock taken at creation, released once
        m_creationLock = false;
        // Releasing the lock only repaints.
        EndUpdate();
    }
}

void TAbAnalogCControl::SetValue(float x)
{
    if (!acceptFinite(this, x))
        return;
    if (x == m_value)
        return;
    if (isLoading()) {
        m_value = x; // placed in the range by the finishing step
        return;
    }
    applyValue(x, false);
}

void TAbAnalogCControl::applyValue(float x, bool always)
{
    // The range is ordered first, so a signal whose ends are reversed still clamps correctly.
    const float lo = qMin(m_signal->ValueFrom(), m_signal->ValueTo());
    const float hi = qMax(m_signal->ValueFrom(), m_signal->ValueTo());
    m_value = qBound(lo, x, hi);
    // The digit is the rounded position of the value on the digital scale. With ValueFrom 0,
    // DigitsPerValue 10 and DigitalFrom 0, value 12.34 gives 123.4, so digit 123. applyDigit then
    // sets the value back from that digit.
    const double d = (double(m_value) - m_signal->ValueFrom()) * double(m_signal->DigitsPerValue())
                     + m_signal->DigitalFrom();
    const int digit = RoundInt(d);
    if (digit == m_digit && !always) { // the same digit: the clamped value still shows
        // No value events are raised, and the clamped value is kept rather than snapped to the
        // digit.
        DrawValue();
        return;
    }
    applyDigit(digit);
}

void TAbAnalogCControl::SetDigit(int d)
{
    if (d == m_digit)
        return;
    if (isLoading()) {
        m_digit = d;
        return;
    }
    applyDigit(d);
}

void TAbAnalogCControl::applyDigit(int d)
{
    const int lo = qMin(m_signal->DigitalFrom(), m_signal->DigitalTo());
    const int hi = qMax(m_signal->DigitalFrom(), m_signal->DigitalTo());
    m_digit = qBound(lo, d, hi);
    const double v = (double(m_digit) - m_signal->DigitalFrom()) * double(m_signal->ValuePerDigit())
                     + m_signal->ValueFrom();
    // A digit whose value would not fit a 32-bit real keeps the previous value.
    if (isFiniteSingle(v))
        m_value = float(v);
    DrawValue();
    valueChanged();
}

void TAbAnalogCControl::valueChanged()
{
    if (!isLoading()) {
        emit OnValueChange(this);
        emit TControl::Change(this); // the scheme's write path (a pushed value is marked and not written)
    }
    // Set even while loading. Key release and left-button release read it to raise OnValueChanged
    // once per gesture.
    UserChanged = true;
}

void TAbAnalogCControl::DrawValue()
{
    ValueText = kvx::FormatFloat(m_signal->ValueFormat(), m_value);
    DigitText = QString::number(m_digit);
    if (TAbAnalogGControl* ind = ValueIndicator())
        ind->SetValue(m_value);
    update();
}

void TAbAnalogCControl::SettingsChanged()
{
    // Keeps the cursor to return to when the mouse leaves the active area.
    NormalCursor = Cursor();
    if (TAbAnalogGControl* ind = ValueIndicator())
        ind->SignalSettings()->Assign(*m_signal);
    update();
}

TAbAnalogGControl* TAbAnalogCControl::ValueIndicator()
{
    // Searches only while no indicator is held and a name is pending. The first sibling with that
    // name that is a display control is taken; if none is found, the name stays and the search
    // repeats on the next call.
    if (!m_indicator && !m_indicatorName.isEmpty() && parent()) {
        for (QObject* o : parent()->children())
            if (o != this && o->objectName() == m_indicatorName)
                if (auto* ind = qobject_cast<TAbAnalogGControl*>(o)) {
                    SetValueIndicator(ind);
                    break;
                }
    }
    return m_indicator.data();
}

void TAbAnalogCControl::SetValueIndicator(TAbAnalogGControl* indicator)
{
    // Drops the old indicator's destroyed connection, so freeing the old one cannot clear the new
    // one.
    if (m_indicator)
        disconnect(m_indicator, &QObject::destroyed, this, nullptr);
    m_indicator = indicator;
    // Once a pointer is held, the name is read from the object itself.
    m_indicatorName.clear();
    if (!indicator)
        return;
    // A freed indicator is forgotten, name and all.
    connect(indicator, &QObject::destroyed, this, [this] {
        m_indicator = nullptr;
        m_indicatorName.clear();
    });
    // The indicator takes this control's scaling and shows its value at once.
    indicator->SignalSettings()->Assign(*m_signal);
    DrawValue();
}

QString TAbAnalogCControl::ValueIndicatorName() const
{
    return m_indicator ? m_indicator->objectName() : m_indicatorName;
}

void TAbAnalogCControl::setValueIndicatorName(const QString& name)
{
    // A reference is a component's name; any other text names no control.
    if (name == ValueIndicatorName() || (!name.isEmpty() && !elements::isValidComponentName(name)))
        return;
    // An empty name passes the check and simply unlinks the indicator.
    SetValueIndicator(nullptr);
    m_indicatorName = name;
    if (!isLoading())
        ValueIndicator(); // at once when the control is there already
}

void TAbAnalogCControl::Step(int up, int down)
{
    // A positive up wins and down is ignored. The 64-bit sum keeps a step near the int limit from
    // overflowing before the clamp.
    const qint64 target = up > 0 ? qint64(m_digit) + up : qint64(m_digit) - down;
    const int lo = qMin(m_signal->DigitalFrom(), m_signal->DigitalTo());
    const int hi = qMax(m_signal->DigitalFrom(), m_signal->DigitalTo());
    SetDigit(int(qBound(qint64(lo), target, qint64(hi))));
}

void TAbAnalogCControl::MouseSlide(Qt::KeyboardModifiers shift, int x, int y, QPoint& lastPoint)
{
    (void)shift;
    // The base only records the point; subclasses that slide override this.
    lastPoint = QPoint(x, y);
}

bool TAbAnalogCControl::inActiveArea(const QPoint& p) const
{
    return RoundActiveArea ? PointInCircle(p.x(), p.y(), ActiveRect) : PointInRect(p.x(), p.y(), ActiveRect);
}

void TAbAnalogCControl::keyPressEvent(QKeyEvent* e)
{
    TControl::keyPressEvent(e);
    // Edit mode (the control is dragged, not operated): no value input.
    if (!m_enableKeyboard || dragging())
        return;
    // Left and down decrease, right and up increase. Other keys return without accepting.
    switch (e->key()) {
    case Qt::Key_PageUp: Step(m_changeLarge, 0); break;
    case Qt::Key_PageDown: Step(0, m_changeLarge); break;
    case Qt::Key_End: SetDigit(m_signal->DigitalTo()); break;
    case Qt::Key_Home: SetDigit(m_signal->DigitalFrom()); break;
    case Qt::Key_Left: case Qt::Key_Down: Step(0, m_changeSmall); break;
    case Qt::Key_Up: case Qt::Key_Right: Step(m_changeSmall, 0); break;
    default: return;
    }
    e->accept();
}

void TAbAnalogCControl::keyReleaseEvent(QKeyEvent* e)
{
    TControl::keyReleaseEvent(e);
    // Auto-repeat releases are skipped, so a held key raises OnValueChanged once, when it is
    // really released.
    if (!m_enableKeyboard || e->isAutoRepeat())
        return;
    if (UserChanged) {
        emit OnValueChanged(this);
        UserChanged = false;
    }
}

void TAbAnalogCControl::wheelEvent(QWheelEvent* e)
{
    // Only the control the operator chose takes the wheel; over any other
    // the wheel scrolls the scheme and changes nothing. In edit mode no
    // control takes it, focused or not.
    if (!hasFocus() || dragging()) {
        e->ignore();
        return;
    }
    // One small change per notch (120 units); fine wheels add up to a notch.
    m_wheelRest += e->angleDelta().y();
    // The remainder carries across events. For example, three events of 40 make one step and leave
    // 0.
    while (m_wheelRest >= 120) {
        m_wheelRest -= 120;
        Step(m_changeSmall, 0);
    }
    while (m_wheelRest <= -120) {
        m_wheelRest += 120;
        Step(0, m_changeSmall);
    }
    e->accept();
}

void TAbAnalogCControl::mousePressEvent(QMouseEvent* e)
{
    TControl::mousePressEvent(e);
    if (dragging()) // edit mode: the press moves the control
        return;
    setFocus(Qt::MouseFocusReason);
    const QPoint p = e->position().toPoint();
    if (e->button() == Qt::LeftButton && inActiveArea(p)) {
        Sliding = true;
        MouseSlide(e->modifiers(), p.x(), p.y(), LastPoint);
        // The point is reset after the call, so the next move measures from the press whatever an
        // override left in it.
        LastPoint = p;
    }
}

void TAbAnalogCControl::mouseMoveEvent(QMouseEvent* e)
{
    TControl::mouseMoveEvent(e);
    if (dragging())
        return;
    const QPoint p = e->position().toPoint();
    setCursorValue(inActiveArea(p) ? m_cursorSlide : NormalCursor);
    if (Sliding)
        MouseSlide(e->modifiers(), p.x(), p.y(), LastPoint);
}

void TAbAnalogCControl::mouseReleaseEvent(QMouseEvent* e)
{
    TControl::mouseReleaseEvent(e);
    if (dragging())
        return;
    // Only a left release ends sliding and reports the finished change.
    if (e->button() != Qt::LeftButton)
        return;
    Sliding = false;
    if (UserChanged) {
        emit OnValueChanged(this);
        UserChanged = false;
    }
}

void TAbAnalogCControl::focusInEvent(QFocusEvent* e)
{
    TControl::focusInEvent(e);
    // Repaints when focus comes or goes.
    DrawValue();
}

void TAbAnalogCControl::focusOutEvent(QFocusEvent* e)
{
    TControl::focusOutEvent(e);
    DrawValue();
}

void TAbAnalogCControl::changeEvent(QEvent* e)
{
    TControl::changeEvent(e);
    // Repaints when the control is enabled or disabled.
    if (e->type() == QEvent::EnabledChange)
        DrawValue();
}

// ---- TAbBinGControl ----------------------------------------------------------------------------------

bool TAbBinGControl::GroupUpdating = false;

TAbBinGControl::TAbBinGControl(QObject* owner) : TControl(owner) {}

TAbBinGControl::~TAbBinGControl()
{
    stopBlinking();
}

void TAbBinGControl::FlashMessage(quint32 tickCounter, qint32 lParam)
{
    (void)tickCounter;
    // A non-zero parameter means the on phase.
    Flash(lParam != 0);
}

void TAbBinGControl::startBlinking()
{
    static const qint32 codes[] = {1, 2, 4, 8, 16};
    // The frequency is clamped to 0–4 to pick one entry.
    FlashRegister(this, codes[qBound(0, int(m_frequency), 4)]);
}

void TAbBinGControl::stopBlinking()
{
    FlashUnregister(this);
}

QList<TAbBinGControl*> TAbBinGControl::groupMembers(int group) const
{
    QList<TAbBinGControl*> out;
    // Without a parent, the control is its own only member. Otherwise the list holds every sibling
    // in the group, this control included.
    if (!parent())
        return {const_cast<TAbBinGControl*>(this)};
    for (QObject* o : parent()->children())
        if (auto* b = qobject_cast<TAbBinGControl*>(o))
            if (b->m_groupIndex == group)
                out << b;
    return out;
}

void TAbBinGControl::SetStatusInt(int n)
{
    if (n == m_statusInt)
        return;
    m_statusInt = n;
    // With status bit 3, a word of 12 checks the control.
    SetChecked(((quint32(n) >> m_statusBit) & 1u) != 0);
    // 32 marks an empty word. For example, a word of 12 gives bit 2.
    LowestSetBit = m_statusInt == 0 ? 32 : std::countr_zero(quint32(m_statusInt));
    StatusIntChanged();
    emit OnStatusIntChanged(this);
    // Group 0 means no group. The flag stops members from spreading back, so each member gets the
    // value once.
    if (m_groupIndex != 0 && !GroupUpdating) {
        GroupUpdating = true;
        const int value = m_statusInt;
        for (TAbBinGControl* b : groupMembers(m_groupIndex))
            if (b != this)
                b->SetStatusInt(value);
        GroupUpdating = false;
    }
}

void TAbBinGControl::SetChecked(bool c)
{
    if (c == m_checked)
        return;
    m_checked = c;
    // Blinks only while both checked and flashing; anything else stops it.
    if (m_checked && m_flashing)
        startBlinking();
    else
        stopBlinking();
    const int bit = int(1u << m_statusBit);
    if (m_checked)
        SetStatusInt(m_mode == mRadioButton ? bit : (m_statusInt | bit));
    else if (m_mode != mRadioButton)
        SetStatusInt(m_statusInt & ~bit);
    StatusChanged();
    emit OnStatusChanged(this);
}

void TAbBinGControl::SetStatusBit(int b)
{
    // Bits outside 0–31 do not exist in the 32-bit word and are ignored.
    if (b < 0 || b > 31 || b == m_statusBit)
        return;
    m_statusBit = b;
    SetChecked(((quint32(m_statusInt) >> b) & 1u) != 0);
}

void TAbBinGControl::SetMode(TMode m)
{
    // Out-of-range modes are ignored. Button mode clears the word, radio mode sets it to 1, and
    // switch or indicator mode keeps it.
    if (m < mButton || m > mRadioButton)
        return;
    m_mode = m;
    if (m == mButton)
        SetStatusInt(0);
    else if (m == mRadioButton)
        SetStatusInt(1);
}

void TAbBinGControl::SetGroupIndex(int g)
{
    // Negative groups are ignored.
    if (g == m_groupIndex || g < 0)
        return;
    m_groupIndex = g;
    const QList<TAbBinGControl*> members = groupMembers(g);
    // The control adopts the word of the first group member in child order. That member may be
    // this control itself, which changes nothing.
    if (!members.isEmpty())
        SetStatusInt(members.first()->m_statusInt);
    GroupIndexChanged();
}

void TAbBinGControl::SetFlashing(bool f)
{
    if (f == m_flashing)
        return;
    m_flashing = f;
    if (m_checked && f)
        startBlinking();
    else
        stopBlinking();
    StatusChanged();
    emit OnStatusChanged(this);
}

void TAbBinGControl::SetFrequency(TFlashFreq f)
{
    if (f < ff8Hz || f > ff05Hz)
        return;
    m_frequency = f;
    // Restarts blinking at the new rate only when it is running.
    if (m_checked && m_flashing)
        startBlinking();
}

void TAbBinGControl::mousePressEvent(QMouseEvent* e)
{
    TControl::mousePressEvent(e);
    // Edit mode: the press moves the control and changes no state.
    if (e->button() != Qt::LeftButton || m_mode == mIndicator || dragging())
        return;
    MouseIsDown = true;
    // A button is checked on press and a switch toggles. A radio control sets the word to its own
    // bit, which clears the other members' bits through the group.
    if (m_mode == mButton)
        SetChecked(true);
    else if (m_mode == mSwitch)
        SetChecked(!m_checked);
    else
        SetStatusInt(int(1u << m_statusBit));
}

void TAbBinGControl::mouseReleaseEvent(QMouseEvent* e)
{
    TControl::mouseReleaseEvent(e);
    if (e->button() != Qt::LeftButton || m_mode == mIndicator || dragging())
        return;
    MouseIsDown = false;
    // Only a button is released back to unchecked; every operable mode reports StatusChanged.
    if (m_mode == mButton)
        SetChecked(false);
    StatusChanged();
}
