#pragma once
#include <QColor>
#include <QHash>
#include <QSet>
#include <QImage>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QVector>
#include <QWidget>
#include <array>

class QPainter;
class QChart;
class QChartView;
class QAbstractSeries;
class QAbstractAxis;

namespace kvx {

// Kinds of series a chart draws. The numbers are the style codes of the
// chart dialogs.
enum class SeriesStyle : int { Line = 0, Area = 1, Bar = 2, Point = 3, FastLine = 4 };

// The four axes of a chart: series are plotted against the left (values)
// and the bottom (X) axis; the top and right axes only keep a range.
enum class ChartAxis : int { Left = 0, Right = 1, Top = 2, Bottom = 3 };

class Chart;

// One series: its look and its points. A point is an X, a value and a
// label; a value that is not finite is a gap (the line breaks there). The
// label of one character of code 0 is the blank label (shows nothing).
class ChartSeries : public QObject {
    Q_OBJECT
public:
    SeriesStyle style() const { return m_style; }
    QString title() const { return m_title; }
    void setTitle(const QString& t);
    QColor color() const { return m_color; }
    void setColor(const QColor& c);
    bool isVisible() const { return m_visible; }
    void setVisible(bool v);
    int penWidth() const { return m_penWidth; }
    void setPenWidth(int w);

    int count() const { return int(m_x.size()); }
    double x(int i) const { return m_x[i]; }
    double y(int i) const { return m_y[i]; }
    QString label(int i) const;
    bool isGap(int i) const;

    // Appends a point whose X is the next index (the point count); returns its index.
    int add(double y, const QString& label = QString());
    int addXY(double x, double y, const QString& label = QString());
    // Many points at once (no after-add notification).
    void setPoints(const QVector<double>& xs, const QVector<double>& ys, const QStringList& labels = {});
    void removeAt(int i);   // the whole point; nothing when i is outside
    void clear();
    // Smallest and largest X; false when there are no points.
    bool xRange(double& lo, double& hi) const;
    bool yRange(double& lo, double& hi) const;

signals:
    // After a point was added with add()/addXY() (the after-add notification).
    void pointAdded(int index);

private:
    friend class Chart;
    explicit ChartSeries(Chart* chart, SeriesStyle style);
    void touched();

    Chart* m_chart;
    SeriesStyle m_style;
    QString m_title;
    QColor m_color;
    bool m_visible = true;
    int m_penWidth = 1;
    QVector<double> m_x, m_y;
    QVector<QString> m_labels;   // empty, or one per point
    int m_labelled = 0;          // points with a label that shows
    bool m_ascending = true;     // X never went down
};

// One axis' settings as the chart dialogs and the scripts see them.
struct AxisSettings {
    double minimum = 0;
    double maximum = 10;
    bool automatic = true;       // both ends follow the data
    bool automaticMinimum = true;
    bool automaticMaximum = true;
};

// A chart drawn by Qt Charts: every chart of the program (scheme charts,
// the graph window, the archive window) goes through it.
class Chart : public QWidget {
    Q_OBJECT
public:
    explicit Chart(QWidget* parent = nullptr);
    ~Chart() override;

    // Series.
    int seriesCount() const { return int(m_series.size()); }
    ChartSeries* series(int i) const { return i >= 0 && i < seriesCount() ? m_series[i] : nullptr; }
    int indexOf(const ChartSeries* s) const { return int(m_series.indexOf(const_cast<ChartSeries*>(s))); }
    ChartSeries* addSeries(SeriesStyle style = SeriesStyle::Line);
    void removeSeries(int i);
    void removeAllSeries();
    void moveSeries(int from, int to);
    // A series of another style in place of series i, with its title,
    // colour, visibility and pen; the points are not carried over.
    ChartSeries* changeSeriesStyle(int i, SeriesStyle style);
    // Every series emptied.
    void clearSeries();

    // Axes.
    AxisSettings axis(ChartAxis a) const { return m_axes[size_t(a)]; }
    void setAxis(ChartAxis a, const AxisSettings& s);
    // Manual range (the axis stops following the data).
    void setAxisRange(ChartAxis a, double minimum, double maximum);
    void setAxisMinimum(ChartAxis a, double v);
    void setAxisMaximum(ChartAxis a, double v);
    void setAxisAutomatic(ChartAxis a, bool automatic);
    // The range shown: the settings, with automatic ends taken from the data.
    double axisMinimum(ChartAxis a) const;
    double axisMaximum(ChartAxis a) const;
    // Adds `delta` to both ends of the axis (it becomes manual).
    void scrollAxis(ChartAxis a, double delta);

    // Zoom around the middle by a percent (110 shows 1/1.1 of each span);
    // undoZoom() gives the ranges back as they were before the first zoom.
    void zoomPercent(double percent);
    void undoZoom();
    bool isZoomed() const { return m_zoomed; }

    // The bottom axis shows X values as dates and times (X in days since
    // 30.12.1899, local time) with a Qt date-time format.
    void setDateTimeAxis(const QString& qtFormat);

    // Look.
    void setTitle(const QString& title);
    void setLegendVisible(bool v);
    bool isLegendVisible() const { return m_legend; }
    void setBackground(const QColor& from, const QColor& to); // left to right
    void setPlotAreaColor(const QColor& c);

    // Pictures. Saves report a failure with a message (the file is not
    // left half written).
    QImage toImage(QSize size = QSize()) const;
    bool saveBitmap(const QString& path, QString* error = nullptr) const;
    bool saveJpeg(const QString& path, int quality = 95, QString* error = nullptr) const;
    bool saveSvg(const QString& path, QString* error = nullptr) const;
    // The name a metafile save writes: ".wmf"/".emf" become ".svg"; a name
    // with neither (nor ".svg") gets ".svg" appended.
    static QString vectorFileName(const QString& name);
    // Draws the chart into a rectangle of a painter (printing).
    void render(QPainter& painter, const QRectF& target) const;
    // The chart as a picture on the clipboard.
    void copyToClipboard() const;

    // The underlying chart (benchmarks compare against it).
    QChart* qtChart() const { return m_chart; }

    // Brings the drawing up to date now (it is otherwise done once per
    // turn of the event loop).
    void sync() const;

protected:
    void resizeEvent(QResizeEvent* e) override;

private:
    friend class ChartSeries;
    class LabelItem;
    struct Drawn;
    void seriesChanged(ChartSeries* s);
    void scheduleSync() const;
    void syncSeries(ChartSeries* s) const;
    void applyAxes() const;
    void dropDrawn(ChartSeries* s);
    double toAxisX(double x) const;

    QChart* m_chart;
    QChartView* m_view;
    LabelItem* m_labels;
    QAbstractAxis* m_xAxis;
    QAbstractAxis* m_yAxis;
    QList<ChartSeries*> m_series;
    mutable QHash<ChartSeries*, Drawn*> m_drawn;
    mutable QSet<ChartSeries*> m_dirty;
    mutable bool m_syncPending = false;
    std::array<AxisSettings, 4> m_axes;
    std::array<AxisSettings, 4> m_beforeZoom;
    bool m_zoomed = false;
    bool m_legend = true;
    bool m_dateTime = false;
    mutable qint64 m_utcOffsetMs = 0;
};

} // namespace kvx
