/*
 * Keeps chart data in its own series objects and mirrors them into Qt Charts lazily. Each change
 * marks a series dirty and schedules one queued sync, which rebuilds the Qt series of only the
 * dirty ones and then reapplies the axis ranges. Each of our series is drawn by one Qt series per
 * stretch of finite values, so NaN points become gaps. Settings are kept for four axes, but only
 * Left and Bottom take automatic ranges from the data. Point labels are painted by a graphics item
 * under the plot. Pictures sync at once and then grab the view.
 */
#include "Chart.h"

#include <QApplication>
#include <QAreaSeries>
#include <QChart>
#include <QChartView>
#include <QClipboard>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFileInfo>
#include <QGraphicsItem>
#include <QLegendMarker>
#include <QLineSeries>
#include <QPainter>
#include <QSaveFile>
#include <QScatterSeries>
#include <QSvgGenerator>
#include <QTimeZone>
#include <QValueAxis>
#include <algorithm>
#include <cmath>
#include <limits>

namespace kvx {

namespace {

// Colours are handed to new series in turn; with eleven entries, the twelfth series starts again
// at the first.
const QColor kDefaultColors[] = {Qt::red, Qt::green, QColor(255, 255, 0), Qt::blue, Qt::white, Qt::gray,
                                 Qt::magenta, Qt::darkCyan, Qt::darkBlue, Qt::darkRed, QColor(0, 255, 0)};

// A label shows unless it is empty or a single NUL character; such labels keep their place in the
// list but are neither counted nor painted.
bool labelShows(const QString& l)
{
    return !l.isEmpty() && !(l.size() == 1 && l[0] == QChar(0));
}

} // namespace

// ---- ChartSeries -----------------------------------------------------------

ChartSeries::ChartSeries(Chart* chart, SeriesStyle style)
    : QObject(chart), m_chart(chart), m_style(style)
{
}

void ChartSeries::touched()
{
    // Every setter ends here, so any change schedules a rebuild of this series.
    m_chart->seriesChanged(this);
}

void ChartSeries::setTitle(const QString& t)
{
    m_title = t;
    touched();
}

void ChartSeries::setColor(const QColor& c)
{
    m_color = c;
    touched();
}

void ChartSeries::setVisible(bool v)
{
    m_visible = v;
    touched();
}

void ChartSeries::setPenWidth(int w)
{
    // Widths below 1 are raised to 1.
    m_penWidth = std::max(1, w);
    touched();
}

QString ChartSeries::label(int i) const
{
    // Points added before the first label have no entry, so any index outside the list gives an
    // empty label.
    return i >= 0 && i < m_labels.size() ? m_labels[i] : QString();
}

bool ChartSeries::isGap(int i) const
{
    return !std::isfinite(m_y[i]);
}

int ChartSeries::add(double y, const QString& label)
{
    // x is the point's position: on an empty series the first point gets x 0, the next 1, and so
    // on.
    return addXY(double(count()), y, label);
}

int ChartSeries::addXY(double x, double y, const QString& label)
{
    // A single step back clears m_ascending until setPoints or clear runs; from then on, range
    // lookups and label painting scan every point instead of using the ends or a binary search.
    if (!m_x.isEmpty() && x < m_x.last())
        m_ascending = false;
    m_x.append(x);
    // Infinities are stored as NaN as well, so every non-finite value is a gap.
    m_y.append(std::isfinite(y) ? y : std::numeric_limits<double>::quiet_NaN());
    // The label list starts only with the first non-empty label, and it is padded with empty
    // labels for the earlier points so that label i stays with point i. Example: unlabelled points
    // 0 to 2 and then point 3 labelled A give four labels, three of them empty.
    if (!label.isEmpty() || !m_labels.isEmpty()) {
        m_labels.resize(m_x.size() - 1);
        m_labels.append(label);
        if (labelShows(label))
            ++m_labelled;
    }
    touched();
    const int index = count() - 1;
    emit pointAdded(index);
    return index;
}

void ChartSeries::setPoints(const QVector<double>& xs, const QVector<double>& ys, const QStringList& labels)
{
    // Values beyond the shorter of xs and ys are dropped; labels are cut or padded to that count.
    const qsizetype n = std::min(xs.size(), ys.size());
    m_x = xs.mid(0, n);
    m_y = ys.mid(0, n);
    for (double& v : m_y)
        if (!std::isfinite(v))
            v = std::numeric_limits<double>::quiet_NaN();
    m_labels.clear();
    m_labelled = 0;
    if (!labels.isEmpty()) {
        m_labels = QVector<QString>(labels.begin(), labels.begin() + std::min<qsizetype>(n, labels.size()));
        m_labels.resize(n);
        for (const QString& l : m_labels)
            if (labelShows(l))
                ++m_labelled;
    }
    // Sortedness is checked once here; equal neighbours still count as ascending.
    m_ascending = std::is_sorted(m_x.begin(), m_x.end());
    touched();
}

void ChartSeries::removeAt(int i)
{
    if (i < 0 || i >= count())
        return;
    m_x.remove(i);
    m_y.remove(i);
    // A label entry is removed only if the point has one, and m_labelled drops only if that label
    // was showing.
    if (i < m_labels.size()) {
        if (labelShows(m_labels[i]))
            --m_labelled;
        m_labels.remove(i);
    }
    touched();
}

void ChartSeries::clear()
{
    m_x.clear();
    m_y.clear();
    m_labels.clear();
    m_labelled = 0;
    // An empty series counts as ascending again.
    m_ascending = true;
    touched();
}

bool ChartSeries::xRange(double& lo, double& hi) const
{
    if (m_x.isEmpty())
        return false;
    // With ascending x, the first and last points give the range without a scan.
    if (m_ascending) {
        lo = m_x.first();
        hi = m_x.last();
    } else {
        const auto [a, b] = std::minmax_element(m_x.begin(), m_x.end());
        lo = *a;
        hi = *b;
    }
    return true;
}

bool ChartSeries::yRange(double& lo, double& hi) const
{
    // Gaps are skipped; a series made only of gaps returns false and leaves lo and hi untouched.
    bool any = false;
    for (double v : m_y) {
        if (!std::isfinite(v))
            continue;
        if (!any) {
            lo = hi = v;
            any = true;
        } else {
            lo = std::min(lo, v);
            hi = std::max(hi, v);
        }
    }
    return any;
}

// ---- drawing ---------------------------------------------------------------

// The Qt series that draw one of ours: one per stretch between gaps.
struct Chart::Drawn {
    // One Qt series per stretch, in drawing order; the first one carries the legend entry.
    QList<QAbstractSeries*> parts;
    // The style the parts were made for.
    SeriesStyle style = SeriesStyle::Line;
};

// Point labels along the bottom axis, each under its point.
class Chart::LabelItem : public QGraphicsItem {
public:
    // Parented to the QChart, so it is painted in the chart's scene, above the series by its z
    // value.
    explicit LabelItem(Chart* owner) : QGraphicsItem(owner->m_chart), m_owner(owner) { setZValue(100); }
    QRectF boundingRect() const override { return m_owner->m_chart->boundingRect(); }
    void paint(QPainter* p, const QStyleOptionGraphicsItem*, QWidget*) override
    {
        const Chart& c = *m_owner;
        const QRectF plot = c.m_chart->plotArea();
        const double lo = c.axisMinimum(ChartAxis::Bottom), hi = c.axisMaximum(ChartAxis::Bottom);
        // Nothing is placed when the range is empty or inverted, or when the plot has no width.
        if (!(hi > lo) || plot.width() <= 0)
            return;
        const QFont font = c.m_chart->font();
        p->setFont(font);
        p->setPen(Qt::black);
        // The painter's own metrics: a picture or a printer measures the text
        // at its resolution, not the screen's.
        const QFontMetricsF fm(font, p->device());
        // Shared across all series, so a label is also skipped when it would overlap a label of an
        // earlier series.
        double lastRight = -std::numeric_limits<double>::infinity();
        for (const ChartSeries* s : c.m_series) {
            if (!s->m_visible || s->m_labelled == 0)
                continue;
            int i = 0;
            if (s->m_ascending)
                i = int(std::lower_bound(s->m_x.begin(), s->m_x.end(), lo) - s->m_x.begin());
            for (; i < s->count() && i < s->m_labels.size(); ++i) {
                const double x = s->m_x[i];
                if (x > hi) {
                    if (s->m_ascending)
                        break;
                    continue;
                }
                if (x < lo || !labelShows(s->m_labels[i]))
                    continue;
                // Linear map from axis value to pixels. Example: lo 0, hi 10 and a plot 200 wide
                // starting at 50 put x 5 at px 150.
                const double px = plot.left() + (x - lo) / (hi - lo) * plot.width();
                const double w = fm.horizontalAdvance(s->m_labels[i]);
                const QRectF r(px - w / 2, plot.bottom() + 4, w, fm.height());
                if (r.left() <= lastRight + 4)
                    continue; // would run into the label before it
                p->drawLine(QPointF(px, plot.bottom()), QPointF(px, plot.bottom() + 3));
                p->drawText(r, Qt::AlignCenter | Qt::TextDontClip, s->m_labels[i]);
                lastRight = r.right();
            }
        }
    }

private:
    Chart* m_owner;
};

Chart::Chart(QWidget* parent)
    : QWidget(parent), m_chart(new QChart), m_view(new QChartView(m_chart, this))
{
    m_view->setRenderHint(QPainter::Antialiasing, false);
    m_view->setFrameShape(QFrame::NoFrame);
    m_chart->setBackgroundRoundness(0);
    m_chart->setMargins(QMargins(6, 6, 6, 6));
    m_chart->legend()->setAlignment(Qt::AlignRight);
    auto* x = new QValueAxis;
    auto* y = new QValueAxis;
    x->setLabelFormat(QStringLiteral("%g"));
    y->setLabelFormat(QStringLiteral("%g"));
    m_chart->addAxis(x, Qt::AlignBottom);
    m_chart->addAxis(y, Qt::AlignLeft);
    m_xAxis = x;
    m_yAxis = y;
    m_labels = new LabelItem(this);
    m_axes[size_t(ChartAxis::Left)] = AxisSettings{0, 10, true, true, true};
    // Right, Top and Bottom start as copies of Left.
    m_axes[size_t(ChartAxis::Right)] = m_axes[size_t(ChartAxis::Left)];
    m_axes[size_t(ChartAxis::Top)] = m_axes[size_t(ChartAxis::Left)];
    m_axes[size_t(ChartAxis::Bottom)] = m_axes[size_t(ChartAxis::Left)];
    resize(400, 250);
    // Sets the first ranges before any series exists; they come from the stored minimum and
    // maximum.
    applyAxes();
}

Chart::~Chart()
{
    // The Drawn records are owned here; the Qt series in them belong to the QChart until they are
    // removed.
    qDeleteAll(m_drawn);
}

void Chart::resizeEvent(QResizeEvent* e)
{
    QWidget::resizeEvent(e);
    // The view is not in a layout, so it is sized to the widget by hand.
    m_view->resize(size());
}

ChartSeries* Chart::addSeries(SeriesStyle style)
{
    auto* s = new ChartSeries(this, style);
    // The Nth series added gets colour entry N modulo the table size.
    s->m_color = kDefaultColors[m_series.size() % std::size(kDefaultColors)];
    m_series.append(s);
    seriesChanged(s);
    return s;
}

void Chart::dropDrawn(ChartSeries* s)
{
    // take() also removes the map entry, so the next sync makes fresh Qt series for s.
    Drawn* d = m_drawn.take(s);
    if (!d)
        return;
    for (QAbstractSeries* q : d->parts) {
        // removeSeries hands ownership back, which is why the delete follows.
        m_chart->removeSeries(q);
        delete q;
    }
    delete d;
}

void Chart::removeSeries(int i)
{
    ChartSeries* s = series(i);
    if (!s)
        return;
    dropDrawn(s);
    // Leaves the dirty set holding no pointer to the series about to be deleted.
    m_dirty.remove(s);
    m_series.removeAt(i);
    delete s;
    scheduleSync();
}

void Chart::removeAllSeries()
{
    while (!m_series.isEmpty())
        removeSeries(seriesCount() - 1);
}

void Chart::moveSeries(int from, int to)
{
    if (!series(from) || !series(to) || from == to)
        return;
    m_series.move(from, to);
    // Qt draws and lists its series in the order they were added.
    for (ChartSeries* s : m_series) {
        // Every series is rebuilt and added again in the new order, not just the two that moved.
        dropDrawn(s);
        m_dirty.insert(s);
    }
    scheduleSync();
}

ChartSeries* Chart::changeSeriesStyle(int i, SeriesStyle style)
{
    ChartSeries* old = series(i);
    if (!old)
        return nullptr;
    // A new object replaces the old one. Title, colour, visibility and pen width carry over;
    // points and labels do not, so the caller gets an empty series back.
    auto* s = new ChartSeries(this, style);
    s->m_title = old->m_title;
    s->m_color = old->m_color;
    s->m_visible = old->m_visible;
    s->m_penWidth = old->m_penWidth;
    dropDrawn(old);
    m_dirty.remove(old);
    m_series[i] = s;
    delete old;
    // As in moveSeries, every series is rebuilt, so the new one reaches Qt at its place in the
    // order.
    for (ChartSeries* t : m_series) {
        dropDrawn(t);
        m_dirty.insert(t);
    }
    scheduleSync();
    return s;
}

void Chart::clearSeries()
{
    // Each cleared series marks itself dirty; its Qt series stays in place with one empty stretch.
    for (ChartSeries* s : m_series)
        s->clear();
}

void Chart::seriesChanged(ChartSeries* s)
{
    m_dirty.insert(s);
    scheduleSync();
}

void Chart::scheduleSync() const
{
    // At most one queued sync is outstanding, so many changes within one event-loop pass cost a
    // single sync.
    if (m_syncPending)
        return;
    m_syncPending = true;
    // The lambda runs later, from the event loop of this widget's thread.
    QMetaObject::invokeMethod(const_cast<Chart*>(this), [this] { sync(); }, Qt::QueuedConnection);
}

double Chart::toAxisX(double x) const
{
    if (!m_dateTime)
        return x;
    // On a date-time axis, x is shifted by a fixed constant, scaled by 86400000 (milliseconds in a
    // day), and then moved by the UTC offset taken at the last sync.
    return (x - 25569.0) * 86400000.0 - double(m_utcOffsetMs);
}

void Chart::syncSeries(ChartSeries* s) const
{
    // operator[] inserts a null entry for a series never drawn, which is filled here. The style
    // stays fixed; a new style comes only through changeSeriesStyle, which makes a new series.
    Drawn*& d = m_drawn[s];
    if (!d) {
        d = new Drawn;
        d->style = s->m_style;
    }
    // Stretches of finite values.
    QList<QList<QPointF>> runs;
    QList<QPointF> cur;
    const bool bar = s->m_style == SeriesStyle::Bar;
    // Bars default to a half-width of 0.4 x units. With ascending x, the half-width becomes 40% of
    // the smallest positive step; for example, x 0, 2, 6 gives step 2 and half-width 0.8.
    double barHalf = 0.4;
    if (bar && s->count() > 1 && s->m_ascending) {
        double step = std::numeric_limits<double>::infinity();
        for (int i = 1; i < s->count(); ++i)
            if (s->m_x[i] > s->m_x[i - 1])
                step = std::min(step, s->m_x[i] - s->m_x[i - 1]);
        if (std::isfinite(step))
            barHalf = step * 0.4;
    }
    for (int i = 0; i < s->count(); ++i) {
        const double y = s->m_y[i];
        if (!std::isfinite(y)) {
            if (!cur.isEmpty())
                runs.append(std::move(cur));
            cur = {};
            continue;
        }
        const double x = s->m_x[i];
        if (bar) {
            // Each bar adds four outline points: up from the baseline, across, and back down. One
            // area series therefore draws a whole stretch of bars.
            cur << QPointF(toAxisX(x - barHalf), 0) << QPointF(toAxisX(x - barHalf), y)
                << QPointF(toAxisX(x + barHalf), y) << QPointF(toAxisX(x + barHalf), 0);
        } else {
            cur << QPointF(toAxisX(x), y);
        }
    }
    // A series with no finite point still keeps one empty stretch, so it stays in Qt with its
    // legend entry.
    if (!cur.isEmpty() || runs.isEmpty())
        runs.append(std::move(cur));

    auto* self = const_cast<Chart*>(this);
    // Parts beyond what is needed go.
    while (d->parts.size() > runs.size()) {
        QAbstractSeries* q = d->parts.takeLast();
        m_chart->removeSeries(q);
        delete q;
    }
    for (qsizetype r = 0; r < runs.size(); ++r) {
        if (r >= d->parts.size()) {
            QAbstractSeries* q = nullptr;
            switch (s->m_style) {
            case SeriesStyle::Point: {
                auto* sc = new QScatterSeries;
                sc->setMarkerSize(7);
                q = sc;
                break;
            }
            case SeriesStyle::Area:
            case SeriesStyle::Bar: {
                auto* upper = new QLineSeries;
                auto* area = new QAreaSeries(upper);
                // The line series becomes a child of the area, so it is deleted along with it.
                upper->setParent(area);
                q = area;
                break;
            }
            case SeriesStyle::Line:
            case SeriesStyle::FastLine:
                q = new QLineSeries;
                break;
            }
            m_chart->addSeries(q);
            // Every part uses the chart's single x axis and single y axis, which are replaced when
            // the date-time axis is set.
            q->attachAxis(m_xAxis);
            q->attachAxis(m_yAxis);
            d->parts.append(q);
        }
        QAbstractSeries* q = d->parts[r];
        QXYSeries* xy = nullptr;
        if (auto* area = qobject_cast<QAreaSeries*>(q)) {
            xy = area->upperSeries();
            area->setColor(s->m_color);
            // An area without points would still draw its border as a
            // line at the axis start.
            area->setBorderColor(runs[r].isEmpty() ? QColor(Qt::transparent) : s->m_color.darker(130));
        } else {
            xy = static_cast<QXYSeries*>(q);
            if (auto* sc = qobject_cast<QScatterSeries*>(q)) {
                sc->setColor(s->m_color);
                sc->setBorderColor(s->m_color.darker(150));
            } else {
                QPen pen(s->m_color);
                pen.setWidth(s->m_penWidth);
                xy->setPen(pen);
            }
        }
        xy->replace(runs[r]);
        q->setName(s->m_title);
        q->setVisible(s->m_visible);
        const auto markers = m_chart->legend()->markers(q);
        // Only the first stretch shows a legend marker, so each of our series appears once in the
        // legend.
        for (QLegendMarker* m : markers)
            m->setVisible(r == 0);
    }
    (void)self;
}

void Chart::sync() const
{
    // Cleared first, so a change made during this sync schedules another one.
    m_syncPending = false;
    if (m_dateTime)
        m_utcOffsetMs = qint64(QDateTime::currentDateTime().offsetFromUtc()) * 1000;
    const QSet<ChartSeries*> dirty = std::exchange(m_dirty, {});
    // Dirty series are visited in m_series order, so newly made Qt series are added in display
    // order.
    for (ChartSeries* s : m_series)
        if (dirty.contains(s))
            syncSeries(s);
    applyAxes();
}

void Chart::applyAxes() const
{
    const double ylo = axisMinimum(ChartAxis::Left), yhi = axisMaximum(ChartAxis::Left);
    // A flat or inverted range is widened by one unit so the axis can still be drawn. Example: a
    // set range of 3..3 becomes 3..4, while an automatic y range where every value is 5 already
    // arrives as 4..6.
    static_cast<QValueAxis*>(m_yAxis)->setRange(ylo, yhi > ylo ? yhi : ylo + 1);
    const double xlo = axisMinimum(ChartAxis::Bottom), xhi = axisMaximum(ChartAxis::Bottom);
    // On a date-time axis the fallback width is 1/1440 x units, which toAxisX turns into 60000 ms.
    const double xhi2 = xhi > xlo ? xhi : xlo + (m_dateTime ? 1.0 / 1440 : 1);
    bool labels = false;
    for (const ChartSeries* s : m_series)
        labels = labels || (s->m_visible && s->m_labelled > 0);
    if (auto* dt = qobject_cast<QDateTimeAxis*>(m_xAxis)) {
        dt->setRange(QDateTime::fromMSecsSinceEpoch(qint64(toAxisX(xlo))),
                     QDateTime::fromMSecsSinceEpoch(qint64(toAxisX(xhi2))));
    } else {
        static_cast<QValueAxis*>(m_xAxis)->setRange(xlo, xhi2);
        // Value labels are hidden while point labels are shown, because both would use the space
        // under the plot.
        m_xAxis->setLabelsVisible(!labels);
    }
    // The bottom margin grows to one text line plus 10 pixels when point labels are shown, and is
    // 6 otherwise; margins are set only when this value changes.
    const int below = labels ? QFontMetrics(m_chart->font()).height() + 10 : 6;
    if (m_chart->margins().bottom() != below)
        m_chart->setMargins(QMargins(6, 6, 6, below));
    // Repaints the point labels for the new range.
    m_labels->update();
}

// ---- axes -------------------------------------------------------------------

void Chart::setAxis(ChartAxis a, const AxisSettings& s)
{
    m_axes[size_t(a)] = s;
    applyAxes();
}

void Chart::setAxisRange(ChartAxis a, double minimum, double maximum)
{
    AxisSettings& s = m_axes[size_t(a)];
    s.minimum = minimum;
    s.maximum = maximum;
    // A fixed range clears all three automatic flags, so the axis stops following the data.
    s.automatic = s.automaticMinimum = s.automaticMaximum = false;
    applyAxes();
}

void Chart::setAxisMinimum(ChartAxis a, double v)
{
    AxisSettings& s = m_axes[size_t(a)];
    s.minimum = v;
    s.automatic = s.automaticMinimum = false;
    applyAxes();
}

void Chart::setAxisMaximum(ChartAxis a, double v)
{
    AxisSettings& s = m_axes[size_t(a)];
    s.maximum = v;
    s.automatic = s.automaticMaximum = false;
    applyAxes();
}

void Chart::setAxisAutomatic(ChartAxis a, bool automatic)
{
    AxisSettings& s = m_axes[size_t(a)];
    s.automatic = automatic;
    // Turning automatic on also sets both per-end flags; turning it off leaves them as they were.
    if (automatic)
        s.automaticMinimum = s.automaticMaximum = true;
    applyAxes();
}

double Chart::axisMinimum(ChartAxis a) const
{
    const AxisSettings& s = m_axes[size_t(a)];
    // Right and Top, and any end not set to automatic, return the stored value. Bottom takes the x
    // range and Left the y range, over visible series only.
    if (!(s.automatic || s.automaticMinimum) || (a != ChartAxis::Left && a != ChartAxis::Bottom))
        return s.minimum;
    bool any = false;
    double lo = 0, hi = 0;
    for (const ChartSeries* t : m_series) {
        double l, h;
        if (!t->m_visible || !(a == ChartAxis::Left ? t->yRange(l, h) : t->xRange(l, h)))
            continue;
        lo = any ? std::min(lo, l) : l;
        hi = any ? std::max(hi, h) : h;
        any = true;
    }
    // With no visible data, the stored value is used.
    if (!any)
        return s.minimum;
    // A flat y range is widened by one each way; a flat x range stays flat here and is widened in
    // applyAxes.
    return lo == hi && a == ChartAxis::Left ? lo - 1 : lo;
}

double Chart::axisMaximum(ChartAxis a) const
{
    const AxisSettings& s = m_axes[size_t(a)];
    if (!(s.automatic || s.automaticMaximum) || (a != ChartAxis::Left && a != ChartAxis::Bottom))
        return s.maximum;
    bool any = false;
    double lo = 0, hi = 0;
    for (const ChartSeries* t : m_series) {
        double l, h;
        if (!t->m_visible || !(a == ChartAxis::Left ? t->yRange(l, h) : t->xRange(l, h)))
            continue;
        lo = any ? std::min(lo, l) : l;
        hi = any ? std::max(hi, h) : h;
        any = true;
    }
    if (!any)
        return s.maximum;
    return lo == hi && a == ChartAxis::Left ? hi + 1 : hi;
}

void Chart::scrollAxis(ChartAxis a, double delta)
{
    const double lo = axisMinimum(a), hi = axisMaximum(a);
    // Scrolling goes through setAxisRange, so the axis stops being automatic.
    setAxisRange(a, lo + delta, hi + delta);
}

void Chart::zoomPercent(double percent)
{
    // Zero, negative, NaN and infinite percentages are ignored.
    if (!(percent > 0) || !std::isfinite(percent))
        return;
    // Only the first zoom saves the settings, so undoZoom goes back to the state before a whole
    // chain of zooms.
    if (!m_zoomed)
        m_beforeZoom = m_axes;
    m_zoomed = true;
    for (ChartAxis a : {ChartAxis::Left, ChartAxis::Right, ChartAxis::Top, ChartAxis::Bottom}) {
        const double lo = axisMinimum(a), hi = axisMaximum(a);
        // The range is scaled about its middle, so 200 percent halves it. Example: 0..10 at 200
        // gives mid 5, half 2.5, range 2.5..7.5.
        const double mid = (lo + hi) / 2, half = (hi - lo) / 2 * 100.0 / percent;
        AxisSettings& s = m_axes[size_t(a)];
        s.minimum = mid - half;
        s.maximum = mid + half;
        s.automatic = s.automaticMinimum = s.automaticMaximum = false;
    }
    applyAxes();
}

void Chart::undoZoom()
{
    if (!m_zoomed)
        return;
    m_axes = m_beforeZoom;
    m_zoomed = false;
    applyAxes();
}

void Chart::setDateTimeAxis(const QString& qtFormat)
{
    // The value axis is swapped only once; later calls only change the format. Every series is
    // rebuilt because its x values are converted differently for the new axis.
    if (!m_dateTime) {
        m_chart->removeAxis(m_xAxis);
        delete m_xAxis;
        auto* dt = new QDateTimeAxis;
        // A date-time axis first laid out with its default empty range keeps
        // showing no labels after its range is set; it starts on one day.
        dt->setRange(QDateTime::fromMSecsSinceEpoch(0), QDateTime::fromMSecsSinceEpoch(86400000));
        m_chart->addAxis(dt, Qt::AlignBottom);
        m_xAxis = dt;
        m_dateTime = true;
        for (ChartSeries* s : m_series) {
            dropDrawn(s);
            m_dirty.insert(s);
        }
        scheduleSync();
    }
    static_cast<QDateTimeAxis*>(m_xAxis)->setFormat(qtFormat);
}

// ---- look ---------------------------------------------------------------------

void Chart::setTitle(const QString& title)
{
    m_chart->setTitle(title);
}

void Chart::setLegendVisible(bool v)
{
    m_legend = v;
    m_chart->legend()->setVisible(v);
}

void Chart::setBackground(const QColor& from, const QColor& to)
{
    // In bounding-box mode the gradient runs from the left edge to the right edge of the chart,
    // whatever its size.
    QLinearGradient g(0, 0, 1, 0);
    g.setCoordinateMode(QGradient::ObjectBoundingMode);
    g.setColorAt(0, from);
    g.setColorAt(1, to);
    m_chart->setBackgroundBrush(g);
}

void Chart::setPlotAreaColor(const QColor& c)
{
    m_chart->setPlotAreaBackgroundBrush(c);
    m_chart->setPlotAreaBackgroundVisible(true);
}

// ---- pictures -------------------------------------------------------------------

QImage Chart::toImage(QSize size) const
{
    auto* self = const_cast<Chart*>(this);
    // An invalid size, or the current one, leaves the widget as it is; any other size resizes the
    // widget itself, and it stays at that size.
    if (size.isValid() && size != this->size())
        self->resize(size);
    m_view->resize(this->size());
    // Syncs at once instead of waiting for the queued sync, so the picture shows the latest data.
    sync();
    return m_view->grab().toImage();
}

namespace {

bool saveImage(const QImage& img, const QString& path, const char* format, int quality, QString* error)
{
    // QSaveFile replaces the target only on commit, so a failed save leaves any existing file as
    // it was.
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Не удалось создать файл %1: %2").arg(path, f.errorString());
        return false;
    }
    if (!img.save(&f, format, quality) || !f.commit()) {
        if (error)
            *error = QStringLiteral("Не удалось записать рисунок %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

} // namespace

bool Chart::saveBitmap(const QString& path, QString* error) const
{
    // Converted to RGB888 so the file has no alpha channel; a quality of -1 picks the format's
    // default.
    return saveImage(toImage().convertToFormat(QImage::Format_RGB888), path, "BMP", -1, error);
}

bool Chart::saveJpeg(const QString& path, int quality, QString* error) const
{
    return saveImage(toImage().convertToFormat(QImage::Format_RGB888), path, "JPG", quality, error);
}

QString Chart::vectorFileName(const QString& name)
{
    const QString lower = name.toLower();
    // The test ignores case, but the rest of the name keeps its case. Example: plot.EMF becomes
    // plot.svg, and plot becomes plot.svg.
    if (lower.endsWith(QLatin1String(".wmf")) || lower.endsWith(QLatin1String(".emf")))
        return name.left(name.size() - 4) + QStringLiteral(".svg");
    if (lower.endsWith(QLatin1String(".svg")))
        return name;
    return name + QStringLiteral(".svg");
}

bool Chart::saveSvg(const QString& path, QString* error) const
{
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly)) {
        if (error)
            *error = QStringLiteral("Не удалось создать файл %1: %2").arg(path, f.errorString());
        return false;
    }
    {
        QSvgGenerator gen;
        gen.setOutputDevice(&f);
        gen.setSize(size());
        gen.setViewBox(QRect(QPoint(0, 0), size()));
        gen.setTitle(m_chart->title());
        QPainter p(&gen);
        render(p, QRectF(QPointF(0, 0), QSizeF(size())));
    }
    if (!f.commit()) {
        if (error)
            *error = QStringLiteral("Не удалось записать рисунок %1: %2").arg(path, f.errorString());
        return false;
    }
    return true;
}

void Chart::render(QPainter& painter, const QRectF& target) const
{
    m_view->resize(size());
    sync();
    m_view->grab(QRect(0, 0, 1, 1)); // lays the chart out at the widget's size
    // QGraphicsView::render draws the scene as the view shows it, stretched to fill the target.
    static_cast<QGraphicsView*>(m_view)->render(&painter, target, QRect(), Qt::IgnoreAspectRatio);
}

void Chart::copyToClipboard() const
{
    // Without a clipboard, nothing is copied.
    if (QClipboard* cb = QGuiApplication::clipboard())
        cb->setImage(toImage());
}

} // namespace kvx
