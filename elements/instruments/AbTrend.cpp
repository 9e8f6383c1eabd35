/*
 * Records up to eight channels into a time-stamped buffer and keeps a persistent chart image in
 * step with it. Variable values arrive through applyVariableValue, which stores each channel's
 * value and refreshes the int16 snapshot in m_raw. A periodic flash tick then runs FlashMessage,
 * RecordTick and AddRecord, which appends that snapshot with the current time, trims the buffer,
 * scrolls by whole grid divisions and draws only the new part. Setters either redraw directly or
 * go through ParamChange, which does nothing until Loaded releases the update lock taken in the
 * constructor. Mouse moves map a chart column back to a record for the cursor read-out.
 */
#include "AbTrend.h"

#include <Formats.h>
#include <ValueRules.h>

#include <QMouseEvent>

using namespace instruments;

namespace {

// Clamps to the int16 range before narrowing, so 40000 becomes 32767 and -40000 becomes -32768
// instead of wrapping.
qint16 saturate16(int v)
{
    return qint16(ClampInt(v, -32768, 32767));
}

} // namespace

void TTrendLimit::setValue(float v)
{
    // Equal or non-finite values are dropped without any notification, so listeners see only real,
    // finite changes.
    if (v == m_value || !isFiniteSingle(v))
        return;
    m_value = v;
    // Changed runs before OnValueChange; the trend connects OnChange to a repaint and
    // OnValueChange to SnapshotChannels in Loaded.
    Changed();
    emit OnValueChange(this);
}

// ---- construction ----------------------------------------------------------------------------

TAbTrend::TAbTrend(QObject* owner)
    : TAbGraphicControl(owner), m_limitUpper(new TTrendLimit(this)), m_limitLower(new TTrendLimit(this)),
      m_captionFont(new TFont(this)), m_font(new TFont(this)), m_bevelInner(new TAbSBevel(this)),
      m_bevelOuter(new TAbSBevel(this)), m_recordInfo(new TRecInfo(this)), m_valueAtCursor(new TVAtCursor(this))
{
    // The matching EndUpdate is in Loaded, guarded by m_creationLock, so no relayout or repaint
    // happens through ParamChange while these defaults and the loaded properties are set.
    BeginUpdate(); // released by the finishing step
    setAttribute(Qt::WA_OpaquePaintEvent, true);
    setMouseTracking(true);
    // One default colour per channel, indexed like m_channels; the array must keep exactly
    // kChannels entries.
    static const TColor colors[kChannels] = {0x00FF00, 0x00FFFF, 0x0000FF, 0xFF00FF, 0x4080FF, 0xFFFF00,
                                              TColor(0xFF00000F), TColor(0xFF000014)};
    for (int i = 0; i < kChannels; ++i) {
        m_channels[i] = new TChSettings(this);
        m_channels[i]->setColor(colors[i]);
    }
    m_options = TTrendOptions(opGrid | opCursorOnRec | opSeparator | opLeftScale);
    m_limitUpper->setValue(90.0f);
    m_limitLower->setValue(10.0f);
    m_captionFont->setName(QStringLiteral("Arial"));
    m_captionFont->setSize(14);
    m_captionFont->setStyle(TFont::fsUnderline);
    m_font->setName(QStringLiteral("Arial"));
    m_font->setSize(8);
    m_bevelInner->setStyle(TAbSBevel::bsLowered);
    m_bevelInner->setSpacing(1);
    m_bevelInner->setWidth(2);
    m_bevelInner->setColor(0);
    m_bevelOuter->setSpacing(10);
    m_bevelOuter->setWidth(0);
    resize(500, 300);
}

TAbTrend::~TAbTrend()
{
    // Set first so that ParamChange and AddRecord return early during teardown; unregistering
    // stops any further ticks.
    m_destroying = true;
    FlashUnregister(this);
}

// ---- values ---------------------------------------------------------------------------------------

void TAbTrend::applyVariableValue(const QString& name, const QString& value)
{
    // Only the first channel whose name matches takes the value; later channels with the same name
    // are not updated.
    for (int i = 0; i < kChannels; ++i) {
        if (m_names[i] != name)
            continue;
        if (elements::isStateText(value)) {
            // A state text clears only this channel's valid bit and leaves its value and raw
            // snapshot as they are, so later records store the old raw number marked invalid.
            m_rawValid &= quint8(~(1u << i));
            return;
        }
        double x = 0;
        // Text that does not parse, or parses to a non-finite number, is recorded as 0 with the
        // channel marked valid.
        if (!kvx::TryStrToFloat(value, x) || !isFiniteSingle(x))
            x = 0;
        m_rawValid |= quint8(1u << i);
        m_channels[i]->SetValue(float(x));
        SnapshotChannels(); // also when the value is the one it had
        return;
    }
}

void TAbTrend::SnapshotChannels()
{
    // AddRecord copies this array as it stands, so a channel value reaches the records only after
    // it passes through here.
    for (int i = 0; i < kChannels; ++i)
        m_raw[i] = saturate16(m_channels[i]->DigitOffset());
}

// ---- setters -----------------------------------------------------------------------------------------

void TAbTrend::SetStartRecording(bool on)
{
    m_startRecording = on;
    // Turning recording off only stops the ticks; the buffer and the chart are kept.
    if (!on) {
        FlashUnregister(this);
        return;
    }
    // Registration uses the current Interval; the gap then separates the records taken before the
    // pause from those that follow.
    FlashRegisterPeriod(this, m_interval);
    if (RecordCount() >= 2)
        InsertGap(RecordCount() - 1);
}

void TAbTrend::SetInterval(int ms)
{
    // Intervals under 100 ms are ignored; while not recording, the new value is only stored and is
    // used by the next SetStartRecording(true).
    if (ms < 100 || ms == m_interval)
        return;
    m_interval = ms;
    if (!m_startRecording)
        return;
    // The gap marks the change of sampling rate in the buffer before the new period starts.
    if (RecordCount() >= 2)
        InsertGap(RecordCount() - 1);
    FlashRegisterPeriod(this, m_interval);
}

void TAbTrend::SetFlow(bool on)
{
    m_flow = on;
}

void TAbTrend::SetGridXPixel(int px)
{
    // Divisions narrower than 30 px are rejected; AddRecord relies on this step being positive
    // when Flow scrolls.
    if (px < 30 || px == m_gridXPixel)
        return;
    m_gridXPixel = px;
    if (isLoading() || m_layoutDirty)
        return; // drawn with the next layout
    // Repaints the whole chart background with the new grid and copies it out without a full
    // relayout.
    DrawBackground(m_chartRect, true);
    copyChart();
}

void TAbTrend::SetGridYSteps(int n)
{
    // Accepts 1 to 10 horizontal divisions.
    if (n < 1 || n > 10 || n == m_gridYSteps)
        return;
    m_gridYSteps = n;
    ParamChange();
}

void TAbTrend::SetAbsScaleCh(int n)
{
    // Channel numbers here are 1-based; LeftScaleCh and FillChannelNo below also accept 0.
    if (n < 1 || n > kChannels || n == m_absScaleCh)
        return;
    m_absScaleCh = n;
    Change();
}

void TAbTrend::SetLeftScaleCh(int n)
{
    if (n < 0 || n > kChannels || n == m_leftScaleCh)
        return;
    m_leftScaleCh = n;
    Change();
}

void TAbTrend::SetFillChannelNo(int n)
{
    if (n < 0 || n > kChannels || n == m_fillChannel)
        return;
    m_fillChannel = n;
    ParamChange();
}

void TAbTrend::SetOptions(TTrendOptions v)
{
    m_options = v;
    Change();
}

void TAbTrend::SetColorGrid(TColor v)
{
    m_colorGrid = v;
    Change();
}

void TAbTrend::SetColorTime(TColor v)
{
    if (v == m_colorTime)
        return;
    m_colorTime = v;
    ParamChange();
}

void TAbTrend::SetTimeFormat(const QString& v)
{
    if (v == m_timeFormat)
        return;
    m_timeFormat = v;
    Change();
}

void TAbTrend::SetCaption(const QString& v)
{
    m_caption = v;
    Change();
}

void TAbTrend::Loaded()
{
    TAbGraphicControl::Loaded();
    if (!m_wired) { // the finishing step may run twice (placing, then reading)
        // Without this flag a second call would connect every handler again and run each one twice
        // per signal.
        m_wired = true;
        const auto repaint = [this] { ParamChange(); };
        for (TTrendLimit* l : {m_limitUpper, m_limitLower}) {
            connect(l, &TAbPersistent::OnChange, this, repaint);
            connect(l, &TTrendLimit::OnValueChange, this, [this] { SnapshotChannels(); });
        }
        for (TChSettings* c : m_channels) {
            connect(c, &TAbPersistent::OnChange, this, repaint);
            connect(c, &TChSettings::OnValueChange, this, [this] { SnapshotChannels(); });
        }
        connect(m_bevelInner, &TAbPersistent::OnChange, this, repaint);
        connect(m_bevelOuter, &TAbPersistent::OnChange, this, repaint);
        connect(m_font, &TFont::changed, this, repaint);
        connect(m_captionFont, &TFont::changed, this, [this] { Change(); });
    }
    // Channels recompute from their loaded settings before the snapshot, so the first record uses
    // the loaded scaling.
    for (TChSettings* c : m_channels)
        c->Recompute();
    SnapshotChannels();
    if (m_creationLock) { // the lock taken at creation, released once
        m_creationLock = false;
        EndUpdate();
    }
}

void TAbTrend::ParamChange()
{
    // While any update lock is held, including the creation lock until Loaded, or during
    // destruction, nothing is laid out or repainted.
    if (UpdateCount() != 0 || m_destroying)
        return;
    Relayout();
    update();
}

void TAbTrend::resizeEvent(QResizeEvent* e)
{
    TAbGraphicControl::resizeEvent(e);
    // Only marks the layout stale; AddRecord and SetGridXPixel skip their drawing while this flag
    // is set.
    m_layoutDirty = true;
}

// ---- recording -----------------------------------------------------------------------------------------

void TAbTrend::FlashMessage(quint32 tickCounter, qint32 lParam)
{
    (void)tickCounter;
    (void)lParam;
    RecordTick();
}

void TAbTrend::RecordTick()
{
    // OnInterval is emitted after AddRecord on every tick while recording is on.
    if (!m_startRecording)
        return;
    AddRecord();
    emit OnInterval(this);
}

void TAbTrend::InsertGap(int n)
{
    // Needs the separator option and an index with a record before it, so n runs from 1 to
    // RecordCount() - 1.
    if (!m_options.testFlag(opSeparator) || n < 1 || n >= RecordCount())
        return;
    // The gap copies the raw values of the record before it with time 0.0; with 10 records and n =
    // 9, five copies of record 8 go in at 9..13 and the newest moves to 14.
    TTrendRecord gap = m_records[size_t(n - 1)];
    gap.time = 0.0;
    m_records.insert(m_records.begin() + n, size_t(kGapRecords), gap);
    // The insert can push the buffer past kRecordCap, so the oldest records are dropped to get
    // back to it.
    if (m_records.size() > size_t(kRecordCap))
        dropOldest(int(m_records.size()) - kRecordCap);
    updateRecordInfo();
}

void TAbTrend::updateRecordInfo()
{
    // Fewer than two records report as empty, so a single record shows a total of 0.
    if (RecordCount() < 2) {
        m_recordInfo->setTotalRecords(0);
        m_recordInfo->setFirstRecord(0);
        m_recordInfo->setLastRecord(0);
    } else {
        m_recordInfo->setTotalRecords(RecordCount());
        m_recordInfo->setFirstRecord(m_records.front().time);
        m_recordInfo->setLastRecord(m_records.back().time);
    }
    emit OnRecNoChanged(this);
}

void TAbTrend::dropOldest(int count)
{
    count = ClampInt(count, 0, RecordCount());
    m_records.erase(m_records.begin(), m_records.begin() + count);
    // Shifts the first shown index by the same count, never below 0, and resets m_drawnUpTo, which
    // AddRecord adds to m_firstShown to decide whether anything new needs drawing.
    m_firstShown = MaxInt(m_firstShown - count, 0);
    m_drawnUpTo = 0;
}

void TAbTrend::AddRecord()
{
    if (m_destroying)
        return;
    bool redraw = false;
    const int count = RecordCount();
    // With Flow on, once the buffer holds more than MaxRecords the oldest are cut to leave a grid
    // division of room: count 2001, MaxRecords 2000 and GridXPixel 60 give drop = 2001 + 60 - 2000
    // - 1 = 60, leaving 1941 before the new record.
    if (count - 1 >= m_maxRecords && m_flow) {
        emit OnMaxRecords(this);
        const qint64 drop = qint64(count) + m_gridXPixel - m_maxRecords - 1;
        if (drop <= count - 1)
            m_records.erase(m_records.begin(), m_records.begin() + drop);
        updateRecordInfo();
        m_firstShown = 0;
        m_drawnUpTo = 0;
        redraw = true;
    }
    if (RecordCount() >= kRecordCap) {
        // The buffer's own bound, for a chart that stands still or a grid
        // wider than `MaxRecords`: one grid division of the oldest goes.
        emit OnMaxRecords(this);
        dropOldest(ClampInt(m_gridXPixel, 1, kRecordCap / 2));
        redraw = true;
    }
    // Trimming shifted every record, so the whole chart is redrawn from the first shown record,
    // unless a relayout is pending anyway.
    if (redraw && !m_layoutDirty) {
        DrawBackground(m_chartRect, true);
        DrawRecords(m_firstShown, RecordCount() - 1);
    }

    TTrendRecord r;
    // Time comes from now(), so a test that sets Clock gets its own times.
    r.time = kvx::DateTimeToDays(now());
    std::copy(std::begin(m_raw), std::end(m_raw), std::begin(r.raw));
    r.valid = m_rawValid;
    m_records.push_back(r);
    updateRecordInfo();

    const int last = RecordCount() - 1;
    bool moved = false;
    // Flow scrolling moves by whole grid divisions until the newest record fits: chart width 400,
    // first shown 0 and last 401 give first 60, since 400 < 401 but 460 >= 401.
    if (m_flow && qint64(m_chartWidth) + m_firstShown < last) {
        qint64 first = m_firstShown;
        while (qint64(m_chartWidth) + first < last)
            first += m_gridXPixel;
        m_firstShown = int(qMin<qint64>(first, kRecordCap));
        m_drawnUpTo = 0;
        moved = true;
    }
    if (qint64(m_firstShown) + m_drawnUpTo >= last)
        return; // nothing new to draw
    if (!m_layoutDirty) {
        if (moved)
            DrawBackground(m_chartRect, true);
        DrawRecords(m_firstShown, last);
    }
    // With the cursor showing, DrawCursor puts the chart and the cursor line on screen; otherwise
    // the chart is copied out directly.
    if (m_cursorShown)
        DrawCursor();
    else
        copyChart();
}

// ---- cursor --------------------------------------------------------------------------------------------------

void TAbTrend::mouseMoveEvent(QMouseEvent* e)
{
    TAbGraphicControl::mouseMoveEvent(e);
    const QPoint p = e->position().toPoint();
    UpdateCursor(p.x(), p.y());
}

void TAbTrend::cursorOff()
{
    m_cursorShown = false;
    m_valueAtCursor->setDataValid(false);
    emit OnNewCursorPos(this);
    copyChart();
}

void TAbTrend::UpdateCursor(int x, int y)
{
    const bool flowActive = m_flow && m_startRecording;
    // The read-out works only with CursorLine on, and during a flowing recording only if
    // opCursorOnRec is also set.
    if (!m_cursorLine || !(m_options.testFlag(opCursorOnRec) || !flowActive))
        return;
    // Column to record: chart left 40, x 100 and first shown 120 give record 180.
    const qint64 recNo = qint64(x) - m_chartRect.Left + m_firstShown;
    const bool inside = PointInRect(x, y, m_chartRect);
    if (inside && recNo >= 0 && recNo < RecordCount()) {
        m_cursorShown = true;
        m_cursorRecord = int(recNo);
        m_cursorColumn = x - m_chartRect.Left;
        DrawCursor();
        const TTrendRecord& r = m_records[size_t(recNo)];
        // Gap records have time 0.0 and therefore read as no data.
        m_valueAtCursor->setDataValid(r.time != 0.0);
        m_valueAtCursor->setRecordNo(int(recNo));
        m_valueAtCursor->setTime(r.time);
        m_valueAtCursor->setChannelsValid(r.valid);
        for (int n = 1; n <= kChannels; ++n) {
            const bool valid = (r.valid >> (n - 1)) & 1u;
            const double v = m_channels[n - 1]->OffsetToValue(r.raw[n - 1]);
            // A channel marked invalid in that record, or one whose converted value is not finite,
            // reads 0.
            m_valueAtCursor->setValueCh(n, valid && isFiniteSingle(v) ? float(v) : 0.0f);
        }
        emit OnNewCursorPos(this);
    } else if (inside || m_cursorShown) {
        cursorOff();
    }
}
