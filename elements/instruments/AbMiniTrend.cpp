#include "AbMiniTrend.h"

#include <Formats.h>
#include <ValueRules.h>

#include <QPaintEvent>

#include <cstring>

using namespace instruments;

namespace {

constexpr int kInitialWidth = 400, kInitialHeight = 300;
constexpr int kFirstTickMs = 200; // the first tick of a slow chart comes within this
// A step may wait this long after it falls due for the program to wake for
// something else (the scan that brings the chart's values, mostly), so that
// one wake draws both; the time texts still name the moment it was due.
constexpr int kStepMayWaitMs = 1000;

QPen solidPen(TColor c)
{
    QPen pen(toQColor(c));
    pen.setWidth(0);
    return pen;
}

// Moves every row of the picture `by` pixels to the left, in place; the
// columns at the right keep what they had.
void shiftLeft(QImage& img, int by)
{
    if (by <= 0 || by >= img.width())
        return;
    const int bytes = (img.width() - by) * 4;
    for (int y = 0; y < img.height(); ++y) {
        auto* row = reinterpret_cast<quint32*>(img.scanLine(y));
        std::memmove(row, row + by, size_t(bytes));
    }
}

} // namespace

// The chart area on screen: an opaque child that shows the chart bitmap, so
// that a tick moves what the screen already holds and paints only the new
// strip, and neither the frame, the scales and the legend of the trend nor
// the scheme behind it are painted again.
class TAbMiniTrend::ChartSurface : public QWidget {
public:
    explicit ChartSurface(TAbMiniTrend* owner) : QWidget(owner), m_owner(owner)
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
        setAttribute(Qt::WA_TransparentForMouseEvents); // clicks are the trend's
        setAttribute(Qt::WA_NoSystemBackground);
    }

protected:
    void paintEvent(QPaintEvent* e) override
    {
        QPainter p(this);
        const QRect r = e->rect();
        p.drawImage(r.topLeft(), m_owner->m_chart, r);
    }

private:
    TAbMiniTrend* m_owner;
};

TAbMiniTrend::TAbMiniTrend(QObject* owner)
    : TAbGraphicControl(owner), m_captionFont(new TFont(this)), m_bevelInner(new TAbSBevel(this)),
      m_bevelOuter(new TAbSBevel(this)), m_font(new TFont(this))
{
    BeginUpdate(); // released by the finishing step
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setMinimumSize(kMinSide, kMinSide);
    resize(kInitialWidth, kInitialHeight);
    m_chart = QImage(kInitialWidth, kInitialHeight, QImage::Format_RGB32);
    m_chart.fill(Qt::black);
    m_surface = new ChartSurface(this);
    m_surface->hide(); // placed by the first paint

    const float values[2] = {70.0f, 30.0f};
    const TColor colors[2] = {0x00FF00, 0x00FFFF};
    for (int i = 0; i < 2; ++i) {
        Channel& c = m_ch[i];
        c.settings = new TSignalSettings(this);
        c.settings->SetName1(i == 0 ? QStringLiteral("Name1") : QString());
        c.settings->SetName2(QString());
        c.settings->setValueFormat(QStringLiteral("##0"));
        c.color = colors[i];
        setChannelValue(i, values[i]);
    }
    m_options = TMiniTrendOptions(opScaleCh1 | opScaleCh2 | opSignDescCh1 | opSignDescCh2 | opGrid | opTimeLine);
    // The caption is the component's name until a caption of its own is set.
    connect(this, &QObject::objectNameChanged, this, [this](const QString& name) {
        if (!m_captionFollowsName)
            return;
        m_caption = name;
        if (UpdateCount() == 0)
            ParamChange();
    });
    m_captionFont->setName(QStringLiteral("Arial"));
    m_captionFont->setSize(14);
    m_captionFont->setStyle(TFont::fsUnderline);
    m_bevelInner->setStyle(TAbSBevel::bsLowered);
    m_bevelInner->setSpacing(0);
    m_bevelInner->setWidth(2);
    m_bevelOuter->setSpacing(10);
    m_bevelOuter->setWidth(2);
    SetFlow(true);
}

TAbMiniTrend::~TAbMiniTrend()
{
    FlashUnregister(this);
}

bool TAbMiniTrend::isPropertyStored(const char* name) const
{
    if (qstrcmp(name, "Font") == 0)
        return !m_parentFont;
    return true;
}

// ---- values ----------------------------------------------------------------------------------

void TAbMiniTrend::stepsDueFirst()
{
    if (m_flow && !isLoading())
        FlashCatchUp(this);
}

void TAbMiniTrend::setChannelValue(int i, float v)
{
    stepsDueFirst();
    Channel& c = m_ch[i];
    c.value = v;
    if (isLoading())
        return; // the stored raw value comes with the text
    c.valid = true;
    const TSignalSettings& s = *c.settings;
    c.digit = ClampInt(RoundInt((double(v) - s.ValueFrom()) * s.DigitsPerValue() + s.DigitalFrom()), -32768, 32767);
}

void TAbMiniTrend::setChannelDigit(int i, int d)
{
    stepsDueFirst();
    Channel& c = m_ch[i];
    c.digit = ClampInt(d, -32768, 32767);
    if (isLoading())
        return;
    c.valid = true;
    const TSignalSettings& s = *c.settings;
    const double v = (double(c.digit) - s.DigitalFrom()) * s.ValuePerDigit() + s.ValueFrom();
    if (isFiniteSingle(v))
        c.value = float(v);
}

void TAbMiniTrend::applyVariableValue(const QString& name, const QString& value)
{
    const int i = name == m_name1 ? 0 : 1;
    stepsDueFirst();
    if (elements::isStateText(value)) {
        m_ch[i].valid = false;
        return;
    }
    double x = 0;
    if (!kvx::TryStrToFloat(value, x) || !isFiniteSingle(x))
        x = 0;
    m_ch[i].valid = true;
    setChannelValue(i, float(x));
}

void TAbMiniTrend::EndReadings()
{
    stepsDueFirst();
    for (Channel& c : m_ch)
        c.valid = false;
}

// ---- setters -----------------------------------------------------------------------------------

void TAbMiniTrend::resetWhenUnlocked(bool change)
{
    if (UpdateCount() != 0)
        return;
    ResetChart();
    if (change)
        Change();
}

void TAbMiniTrend::SetTimeScale(int minutes)
{
    if (minutes <= 0)
        return;
    m_timeScale = minutes;
    resetWhenUnlocked(false);
}

void TAbMiniTrend::SetOptions(TMiniTrendOptions v)
{
    m_options = v;
    resetWhenUnlocked(true);
}

void TAbMiniTrend::SetBkColor(TColor v)
{
    m_bkColor = v;
    resetWhenUnlocked(false);
}

void TAbMiniTrend::SetGridColor(TColor v)
{
    m_gridColor = v;
    resetWhenUnlocked(false);
}

void TAbMiniTrend::SetTimeLineColor(TColor v)
{
    m_timeLineColor = v;
    resetWhenUnlocked(false);
}

void TAbMiniTrend::setSignalColor(int i, TColor v)
{
    m_ch[i].color = v;
    resetWhenUnlocked(true);
}

void TAbMiniTrend::SetFlow(bool on)
{
    m_flow = on;
    SetInterval(m_interval);
}

void TAbMiniTrend::SetCaption(const QString& v)
{
    m_captionFollowsName = false;
    m_caption = v;
    if (UpdateCount() == 0)
        ParamChange();
}

void TAbMiniTrend::Loaded()
{
    TAbGraphicControl::Loaded();
    if (!m_wired) { // the finishing step may run twice (placing, then reading)
        m_wired = true;
        for (const Channel& c : m_ch)
            connect(c.settings, &TAbPersistent::OnChange, this, [this] { ParamChange(); });
        connect(m_bevelInner, &TAbPersistent::OnChange, this, [this] { ParamChange(); });
        connect(m_bevelOuter, &TAbPersistent::OnChange, this, [this] { ParamChange(); });
        connect(m_captionFont, &TFont::changed, this, [this] { Change(); });
        connect(m_font, &TFont::changed, this, [this] { ParamChange(); });
    }
    for (Channel& c : m_ch)
        c.settings->Recompute();
    if (m_creationLock) { // the lock taken at creation, released once
        m_creationLock = false;
        EndUpdate();
    }
}

void TAbMiniTrend::ParamChange()
{
    update();
}

// ---- the chart -----------------------------------------------------------------------------------

void TAbMiniTrend::SetInterval(int ms)
{
    if (ms <= 0)
        return;
    m_interval = ms;
    if (!m_flow) {
        FlashUnregister(this);
    } else if (ms > kFirstTickMs) {
        FlashRegisterPeriod(this, kFirstTickMs);
        m_resubscribe = true;
    } else {
        FlashRegisterPeriod(this, ms, kStepMayWaitMs);
    }
    m_sinceTimeText = 5;
}

QString TAbMiniTrend::timeText(int lateMs) const
{
    return QLatin1Char(' ') + m_divisionText + QStringLiteral(" - ")
         + kvx::FormatDateTime(kvx::LongTimeFormat(), now().addMSecs(-lateMs)) + QLatin1Char('>');
}

void TAbMiniTrend::ResetChart()
{
    const int W = m_chart.width(), H = m_chart.height();
    for (Channel& c : m_ch)
        c.prevY = H;
    m_step = m_timeScale == 1 ? 2 : 1;
    // A chart narrower than ten steps still gets one step per division.
    m_gridSpacing = MaxInt(RoundInt(double(W) / (m_step * 10) - 0.49) * m_step, m_step);
    SetInterval(RoundInt(double(m_step) * m_timeScale * 60000.0 / (double(m_gridSpacing) * 10)));
    const int s = RoundInt(double(m_gridSpacing) * m_interval / 1000.0 / m_step);
    const int h = s / 3600, m = (s / 60) % 60, sec = s % 60;
    m_divisionText.clear();
    if (h > 0)
        m_divisionText += QString::number(h) + QLatin1Char('h');
    if (m > 0)
        m_divisionText += QString::number(m) + QStringLiteral("min");
    if (sec > 0)
        m_divisionText += QString::number(sec) + QLatin1Char('s');
    m_divisionText += QStringLiteral("/div");
    m_sinceGridLine = m_gridSpacing;
    if (W < 1 || H < 1)
        return;

    m_chart.fill(toQColor(m_bkColor));
    QPainter p(&m_chart);
    if (m_options.testFlag(opGrid)) {
        p.setPen(solidPen(m_gridColor));
        for (int i = 1; i <= 9; ++i) {
            m_gridRows[i - 1] = RoundInt((H - 1) / 10.0 * i);
            p.drawLine(0, m_gridRows[i - 1], W - 1, m_gridRows[i - 1]);
        }
        for (int j = 1; j <= 10; ++j) {
            const int x = W - j * m_gridSpacing;
            p.setPen(solidPen(j == 5 && m_options.testFlag(opTimeLine) ? m_timeLineColor : m_gridColor));
            p.drawLine(x, 0, x, H - 1);
        }
    }
    p.setFont(m_font->toQFont(font()));
    p.setPen(toQColor(m_timeLineColor));
    TextOutAligned(p, W, H - 3, 8, timeText());
    p.end();
    if (!m_notPainted)
        m_surface->update();
}

int TAbMiniTrend::channelRow(const Channel& c, int height) const
{
    const double span = c.settings->ValueSpan();
    if (span == 0)
        return c.prevY; // no range to place the value in: the line stays level
    const double perMille = 1000.0 / span * (double(c.value) - c.settings->ValueFrom());
    const int y = height - RoundInt((height - 1) / 1000.0 * perMille) - 1;
    return ClampInt(y, -1, height); // beyond the range: on the edge, outside the picture
}

void TAbMiniTrend::FlashMessage(quint32 tickCounter, qint32 lParam)
{
    (void)tickCounter;
    ScrollTick(qMax(lParam, 0));
}

void TAbMiniTrend::ScrollTick(int lateMs)
{
    if (m_resubscribe) {
        m_resubscribe = false;
        if (m_flow)
            FlashRegisterPeriod(this, m_interval, kStepMayWaitMs);
    }
    const int W = m_chart.width(), H = m_chart.height(), step = m_step;
    if (W < 1 || H < 1)
        return;
    for (Channel& c : m_ch)
        c.y = channelRow(c, H);

    // The picture moves left by one step, in place; only the strip at the
    // right is drawn.
    shiftLeft(m_chart, step);
    QPainter p(&m_chart);
    p.fillRect(W - step, 0, step, H, toQColor(m_bkColor));
    bool wroteTime = false;
    m_sinceGridLine += step;
    if (m_options.testFlag(opGrid)) {
        p.setPen(solidPen(m_gridColor));
        if (m_sinceGridLine >= m_gridSpacing) {
            ++m_sinceTimeText;
            if (m_sinceTimeText >= 5 && m_options.testFlag(opTimeLine)) {
                p.setPen(solidPen(m_timeLineColor));
                p.setFont(m_font->toQFont(font()));
                TextOutAligned(p, W, H - 3, 8, timeText(lateMs));
                m_sinceTimeText = 0;
                wroteTime = true;
            }
            p.drawLine(W - 1, 0, W - 1, H - 1);
            m_sinceGridLine = 0;
        }
        p.setPen(solidPen(m_gridColor));
        for (int row : m_gridRows)
            p.drawLine(W - step, row, W - 1, row);
    }
    // The trace is a staircase: level first, then the jump at the right edge.
    // A channel without a value leaves its columns empty.
    for (Channel& c : m_ch) {
        if (!c.valid) {
            c.drawn = false;
            continue;
        }
        const int from = c.drawn ? c.prevY : c.y;
        p.setPen(solidPen(c.color));
        p.drawLine(W - step - 1, from, W - 1, from);
        p.drawLine(W - 1, from, W - 1, c.y);
        c.prevY = c.y;
        c.drawn = true;
    }
    p.end();
    if (!Visible() || m_notPainted)
        return;
    if (wroteTime) {
        m_surface->update(); // the text reaches back over the picture
    } else {
        // The screen moves what it shows; the new strip, and the column
        // left of it where the trace's level meets it, are painted.
        m_surface->scroll(-step, 0);
        m_surface->update(QRect(W - step - 1, 0, step + 1, H));
    }
}

void TAbMiniTrend::swatch(QPainter& p, const TRect& r, TColor color) const
{
    p.setPen(toQColor(m_bkColor));
    p.setBrush(toQColor(color));
    Rectangle(p, r);
    p.setBrush(Qt::NoBrush);
    p.setPen(toQColor(m_font->Color()));
}

void TAbMiniTrend::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    m_inPaint = true;
    TRect r(0, 0, width(), height());
    if (m_options.testFlag(opBevelOuter))
        m_bevelOuter->Draw(p, r);
    if (m_options.testFlag(opCaption)) {
        p.setFont(m_captionFont->toQFont(font()));
        p.setPen(toQColor(m_captionFont->Color()));
        TextOutAligned(p, width() / 2, r.Top, 1, m_caption);
        r.Top += p.fontMetrics().height() + m_bevelOuter->shownSpacing();
    }
    p.setFont(m_font->toQFont(font()));
    p.setPen(toQColor(m_font->Color()));
    int tw = 0, th = 0;
    QPoint half;
    TextSize(p, QStringLiteral("H"), tw, th, half);

    int legendY = 0;
    if (m_options & (opSignDescCh1 | opSignDescCh2)) {
        legendY = r.Bottom;
        r.Bottom -= th + m_bevelOuter->shownSpacing();
    }
    QString top[2], bottom[2];
    int scaleX[2] = {0, 0};
    const TMiniTrendOption scaleOpt[2] = {opScaleCh1, opScaleCh2};
    for (int i = 0; i < 2; ++i) {
        if (!m_options.testFlag(scaleOpt[i]))
            continue;
        const TSignalSettings& s = *m_ch[i].settings;
        top[i] = kvx::FormatFloat(s.ValueFormat(), s.ValueTo());
        bottom[i] = kvx::FormatFloat(s.ValueFormat(), s.ValueFrom());
        const int w = MaxInt(p.fontMetrics().horizontalAdvance(top[i]), p.fontMetrics().horizontalAdvance(bottom[i]));
        if (i == 0) {
            scaleX[0] = r.Left + w / 2;
            r.Left += w + 12;
        } else {
            scaleX[1] = r.Right - w / 2;
            r.Right -= w + 12;
        }
    }
    const bool anyScale = m_options & (opScaleCh1 | opScaleCh2);
    if (anyScale) {
        if (!m_options.testFlag(opCaption))
            r.Top += th / 3;
        r.Bottom -= th / 2;
    }
    if (m_options.testFlag(opBevelInner))
        m_bevelInner->Draw(p, r);

    const int outer = m_options.testFlag(opBevelOuter) ? m_bevelOuter->TotalWidth() : 0;
    if (m_options.testFlag(opSignDescCh1)) {
        const int x0 = outer;
        swatch(p, TRect(x0, legendY - th + 1, x0 + th - 2, legendY - 1), m_ch[0].color);
        const TSignalSettings& s = *m_ch[0].settings;
        TextOutAligned(p, x0 + th + 3, legendY, 6, QStringLiteral("Ch1 : ") + s.Name1() + QStringLiteral(" - ") + s.Name2());
    }
    if (m_options.testFlag(opSignDescCh2)) {
        const int x0 = width() - outer;
        swatch(p, TRect(x0 - th + 2, legendY - th + 1, x0, legendY - 1), m_ch[1].color);
        const TSignalSettings& s = *m_ch[1].settings;
        TextOutAligned(p, x0 - th - 3, legendY, 8, QStringLiteral("Ch2 : ") + s.Name1() + QStringLiteral(" - ") + s.Name2());
    }

    const int sh = r.Bottom - r.Top - 1;
    for (int i = 0; i < 2; ++i) {
        if (!m_options.testFlag(scaleOpt[i]))
            continue;
        p.setPen(Qt::black);
        for (int k = 0; k <= 10; ++k) {
            const int yk = RoundInt(sh / 10.0 * k + r.Top);
            if (i == 0)
                p.drawLine(r.Left - 10, yk, r.Left - 1, yk);
            else
                p.drawLine(r.Right, yk, r.Right + 9, yk);
        }
        p.setPen(toQColor(m_font->Color()));
        TextOutValue(p, scaleX[i], r.Top, 4, top[i]);
        TextOutAligned(p, scaleX[i], r.Top + th, 4, m_ch[i].settings->ValueUnit());
        TextOutValue(p, scaleX[i], r.Bottom, 4, bottom[i]);
    }

    // The chart takes what is left; a new size, and the very first paint,
    // start the picture (and the ticks) afresh.
    const QSize area(MaxInt(r.width(), 0), MaxInt(r.height(), 0));
    if (area != m_chart.size() || m_notPainted) {
        if (area != m_chart.size()) {
            m_chart = area.isEmpty() ? QImage() : QImage(area, QImage::Format_RGB32);
        }
        m_chartPos = QPoint(r.Left, r.Top);
        ResetChart();
    }
    // The chart itself is shown by its surface.
    if (m_chart.isNull()) {
        m_surface->hide();
    } else {
        if (m_surface->geometry() != QRect(m_chartPos, m_chart.size()))
            m_surface->setGeometry(QRect(m_chartPos, m_chart.size()));
        if (m_surface->isHidden())
            m_surface->show();
    }
    m_notPainted = false;
    m_inPaint = false;
}
