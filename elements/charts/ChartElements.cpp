/*
 * Bridges the scheme's stored objects to the platform chart. Each TChartSeries wraps one
 * kvx::ChartSeries through a guarded pointer and forwards property reads and writes to it, keeping
 * stored copies for when it is detached. The axis and legend objects read and write the chart's
 * own settings directly. TChart keeps one wrapper child per chart series and finds it by matching
 * the series pointer, not by index, so adding, deleting, moving and restyling series go through
 * it. TChartTimer adds a list of expressions that it keeps in step with the series order.
 */
#include "ChartElements.h"

#include <QDataStream>
#include <QIODevice>
#include <QResizeEvent>
#include <cmath>
#include <limits>

// ---- TChartSeries ------------------------------------------------------------

TChartSeries::TChartSeries(QObject* parent) : QObject(parent) {}

// THorizBarSeries loads as a plain Bar and is therefore written back as TBarSeries. An unknown
// name gives Line with *known false; callers that must refuse unknown classes check known.
kvx::SeriesStyle TChartSeries::styleOfClass(const QString& className, bool* known)
{
    static const QHash<QString, kvx::SeriesStyle> styles = {
        {QStringLiteral("TLineSeries"), kvx::SeriesStyle::Line},
        {QStringLiteral("TFastLineSeries"), kvx::SeriesStyle::FastLine},
        {QStringLiteral("TAreaSeries"), kvx::SeriesStyle::Area},
        {QStringLiteral("TBarSeries"), kvx::SeriesStyle::Bar},
        {QStringLiteral("THorizBarSeries"), kvx::SeriesStyle::Bar},
        {QStringLiteral("TPointSeries"), kvx::SeriesStyle::Point},
    };
    const auto it = styles.constFind(className);
    if (known)
        *known = it != styles.constEnd();
    return it == styles.constEnd() ? kvx::SeriesStyle::Line : it.value();
}

const char* TChartSeries::classOfStyle(kvx::SeriesStyle style)
{
    switch (style) {
    case kvx::SeriesStyle::Area: return "TAreaSeries";
    case kvx::SeriesStyle::Bar: return "TBarSeries";
    case kvx::SeriesStyle::Point: return "TPointSeries";
    case kvx::SeriesStyle::FastLine: return "TFastLineSeries";
    case kvx::SeriesStyle::Line: break;
    }
    return "TLineSeries";
}

// While a series is attached it is the authority; m_active answers only for a detached wrapper.
bool TChartSeries::Active() const { return m_series ? m_series->isVisible() : m_active; }
void TChartSeries::setActive(bool v)
{
    m_active = v;
    if (m_series)
        m_series->setVisible(v);
}

TColor TChartSeries::SeriesColor() const
{
    if (!m_series)
        return m_color;
    const QColor c = m_series->color();
    // Packs the colour as 0x00BBGGRR, red in the low byte. For example, red (255,0,0) gives 255
    // and green (0,255,0) gives 65280.
    return TColor(c.red() | (c.green() << 8) | (c.blue() << 16));
}

void TChartSeries::setSeriesColor(TColor c)
{
    // The stored copy is updated even while attached, although reads prefer the series.
    m_color = c;
    if (m_series)
        m_series->setColor(colorToQColor(c));
}

QString TChartSeries::Title() const { return m_series ? m_series->title() : m_title; }
void TChartSeries::setTitle(const QString& t)
{
    m_title = t;
    if (m_series)
        m_series->setTitle(t);
}

QByteArray TChartSeries::Data() const
{
    // A detached or empty series gives no bytes at all rather than a zero count; setData reads
    // empty bytes as "no points".
    if (!m_series || m_series->count() == 0)
        return QByteArray();
    QByteArray out;
    QDataStream ds(&out, QIODevice::WriteOnly);
    ds.setByteOrder(QDataStream::LittleEndian);
    ds.setFloatingPointPrecision(QDataStream::DoublePrecision);
    // Each point takes 8 bytes of X, 8 of value and 4 of label length, then the label bytes: at
    // least 20 bytes, which setData's count check relies on.
    ds << qint32(m_series->count());
    for (int i = 0; i < m_series->count(); ++i) {
        const QByteArray label = m_series->label(i).toUtf8();
        ds << m_series->x(i) << m_series->y(i) << qint32(label.size());
        ds.writeRawData(label.constData(), int(label.size()));
    }
    return out;
}

void TChartSeries::setData(const QByteArray& bytes)
{
    // Ignored on a detached wrapper, which has no points to set.
    if (!m_series)
        return;
    QVector<double> xs, ys;
    QStringList labels;
    if (!bytes.isEmpty()) {
        QDataStream ds(bytes);
        ds.setByteOrder(QDataStream::LittleEndian);
        ds.setFloatingPointPrecision(QDataStream::DoublePrecision);
        qint32 n = 0;
        ds >> n;
        // Each point takes at least 20 bytes: a count past that is damage.
        if (n < 0 || qint64(n) * 20 > bytes.size() - 4)
            return;
        // The count was already checked against the byte size, so this reservation is bounded. For
        // example, 44 bytes leave 40 after the count, which allows at most 2 points; a count of 3
        // needs 60 and is refused.
        xs.reserve(n);
        ys.reserve(n);
        bool anyLabel = false;
        for (qint32 i = 0; i < n; ++i) {
            double x = 0, y = 0;
            qint32 len = 0;
            ds >> x >> y >> len;
            // Bounding len by the total size keeps a damaged length from causing a huge allocation
            // before the read fails.
            if (ds.status() != QDataStream::Ok || len < 0 || len > bytes.size() || !std::isfinite(x))
                return; // refused whole: the series keeps its points
            QByteArray label(len, Qt::Uninitialized);
            // A short read of the label refuses the whole block.
            if (ds.readRawData(label.data(), len) != len)
                return;
            xs << x;
            ys << y;
            labels << QString::fromUtf8(label);
            anyLabel = anyLabel || len > 0;
        }
        // Bytes left over after the last point also refuse the block.
        if (!ds.atEnd())
            return;
        // When every label is empty, no labels are passed at all.
        if (!anyLabel)
            labels.clear();
    }
    // Reached with empty lists when the bytes were empty, which clears the series.
    m_series->setPoints(xs, ys, labels);
}

// ---- axes -------------------------------------------------------------------------

TChartAxis::TChartAxis(kvx::Chart* chart, kvx::ChartAxis axis, QObject* parent)
    : QObject(parent), m_chart(chart), m_axis(axis)
{
}

// Each setter goes through set, which reads the whole settings, changes one field and writes them
// back.
void TChartAxis::setAutomatic(bool v) { set(&kvx::AxisSettings::automatic, v); }

void TChartAxis::setAutomaticMaximum(bool v) { set(&kvx::AxisSettings::automaticMaximum, v); }

void TChartAxis::setAutomaticMinimum(bool v) { set(&kvx::AxisSettings::automaticMinimum, v); }

void TChartAxis::setMaximum(double v) { set(&kvx::AxisSettings::maximum, v); }

void TChartAxis::setMinimum(double v) { set(&kvx::AxisSettings::minimum, v); }

// ---- TChart ------------------------------------------------------------------------

TChart::TChart(QObject* owner) : TControl(owner), m_chart(new kvx::Chart(this))
{
    // Clicks, double clicks and drags belong to the element.
    m_chart->setAttribute(Qt::WA_TransparentForMouseEvents);
    m_chart->setPlotAreaColor(Qt::white);
    m_bottom = new TChartAxis(m_chart, kvx::ChartAxis::Bottom, this);
    m_left = new TChartAxis(m_chart, kvx::ChartAxis::Left, this);
    m_right = new TChartAxis(m_chart, kvx::ChartAxis::Right, this);
    m_top = new TChartAxis(m_chart, kvx::ChartAxis::Top, this);
    m_legend = new TChartLegend(m_chart, this);
    // The default size; resizeEvent keeps the chart widget filling it.
    resize(400, 250);
}

void TChart::resizeEvent(QResizeEvent* e)
{
    TControl::resizeEvent(e);
    // The platform chart covers the element's whole area.
    m_chart->setGeometry(rect());
}

TChartSeries* TChart::seriesObject(int i) const
{
    // An index with no series gives nullptr, as does a series with no wrapper child.
    kvx::ChartSeries* s = m_chart->series(i);
    if (!s)
        return nullptr;
    for (QObject* o : children())
        if (auto* t = qobject_cast<TChartSeries*>(o); t && t->m_series == s)
            return t;
    return nullptr;
}

TChartSeries* TChart::wrap(kvx::ChartSeries* s, const QString& className, const QString& name)
{
    TChartSeries* t = nullptr;
    // The wrapper class follows the series' own style; className takes no part.
    const kvx::SeriesStyle st = s->style();
    switch (st) {
    case kvx::SeriesStyle::Area: t = new TAreaSeries(this); break;
    case kvx::SeriesStyle::Bar: t = new TBarSeries(this); break;
    case kvx::SeriesStyle::Point: t = new TPointSeries(this); break;
    case kvx::SeriesStyle::FastLine: t = new TFastLineSeries(this); break;
    case kvx::SeriesStyle::Line: t = new TLineSeries(this); break;
    }
    (void)className;
    // Set directly, as TChart is a friend; from here on the wrapper forwards to this series.
    t->m_series = s;
    // With no name given, the series' 1-based position is used, such as Series3 for the third
    // series.
    t->setObjectName(name.isEmpty() ? QStringLiteral("Series%1").arg(m_chart->indexOf(s) + 1) : name);
    return t;
}

TChartSeries* TChart::AddSeries(kvx::SeriesStyle style)
{
    kvx::ChartSeries* s = m_chart->addSeries(style);
    // A free name.
    int n = m_chart->seriesCount();
    QString name;
    do {
        name = objectName() + QStringLiteral("Series") + QString::number(n++);
    } while (findChild<QObject*>(name, Qt::FindDirectChildrenOnly));
    return wrap(s, QString(), name);
}

void TChart::DeleteSeries(int i)
{
    // The wrapper is deleted before its chart series is removed, so no wrapper is left pointing at
    // nothing.
    if (TChartSeries* t = seriesObject(i))
        delete t;
    m_chart->removeSeries(i);
}

void TChart::MoveSeries(int from, int to)
{
    // Wrappers need no reordering, since they are found by series pointer.
    m_chart->moveSeries(from, to);
}

void TChart::ChangeSeriesStyle(int i, kvx::SeriesStyle style)
{
    TChartSeries* old = seriesObject(i);
    if (!old)
        return;
    // The name is kept so that the new wrapper for the restyled series carries the same object
    // name.
    const QString name = old->objectName();
    delete old;
    kvx::ChartSeries* s = m_chart->changeSeriesStyle(i, style);
    wrap(s, QString(), name);
}

QList<QObject*> TChart::streamedChildren() const
{
    // In chart order, leaving out series that have no wrapper.
    QList<QObject*> out;
    for (int i = 0; i < m_chart->seriesCount(); ++i)
        if (TChartSeries* t = seriesObject(i))
            out << t;
    return out;
}

void TChart::clearStreamedChildren()
{
    for (QObject* o : children())
        if (qobject_cast<TChartSeries*>(o))
            delete o;
    // Wrappers go first, then every series of the chart.
    m_chart->removeAllSeries();
}

QObject* TChart::createStreamedChild(const QString& className, const QString& name)
{
    bool known = false;
    const kvx::SeriesStyle style = TChartSeries::styleOfClass(className, &known);
    // An unknown class adds nothing and gives nullptr.
    if (!known)
        return nullptr;
    return wrap(m_chart->addSeries(style), className, name);
}

QObject* TChart::newChildReference(const QString& className) const
{
    bool known = false;
    const kvx::SeriesStyle style = TChartSeries::styleOfClass(className, &known);
    if (!known)
        return nullptr;
    // The object made here has no parent and no series, so its reads answer with the stored
    // defaults; the caller owns it.
    switch (style) {
    case kvx::SeriesStyle::Area: return new TAreaSeries;
    case kvx::SeriesStyle::Bar: return new TBarSeries;
    case kvx::SeriesStyle::Point: return new TPointSeries;
    case kvx::SeriesStyle::FastLine: return new TFastLineSeries;
    case kvx::SeriesStyle::Line: break;
    }
    return new TLineSeries;
}

// ---- trend chart element -------------------------------------------------------------

TTimerChart::TTimerChart(QObject* parent) : QTimer(parent)
{
    setInterval(1000);
}

TChartTimer::TChartTimer(QObject* owner) : TChart(owner), m_ticker(new TTimerChart(this))
{
    // Trend charts turn off 3D and panning and start with a bottom axis of 0 to 10.
    setView3D(false);
    setView3DWalls(false);
    setAllowPanning(pmNone);
    chart()->setAxisRange(kvx::ChartAxis::Bottom, 0, 10);
}

void TChartTimer::setPeriod(int v)
{
    // Only the low 16 bits are kept: 70000 becomes 4464, and -1 becomes 65535.
    m_period = v & 0xFFFF;
    m_ticker->setInterval(m_period);
}

TChartSeries* TChartTimer::AddSeries(kvx::SeriesStyle style)
{
    TChartSeries* t = TChart::AddSeries(style);
    // One empty expression per new series keeps expression i with series i.
    m_peremens.append(QString());
    return t;
}

void TChartTimer::DeleteSeries(int i)
{
    TChart::DeleteSeries(i);
    // Guarded because the expression list can be shorter than the series.
    if (i >= 0 && i < m_peremens.size())
        m_peremens.removeAt(i);
}

void TChartTimer::MoveSeries(int from, int to)
{
    // A no-op or out-of-range move changes neither the series nor the expressions.
    if (from == to || from < 0 || to < 0 || from >= seriesCount() || to >= seriesCount())
        return;
    TChart::MoveSeries(from, to);
    // The expression goes with its series.
    while (m_peremens.size() <= std::max(from, to))
        m_peremens.append(QString());
    // The padding above makes both indices exist first. For example, with three series and one
    // expression, a move from 0 to 2 pads the list to three entries.
    m_peremens.move(from, to);
}
