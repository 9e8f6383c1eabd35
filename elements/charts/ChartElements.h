/*
 * Declares the streamed object model of chart elements. A TChart owns a platform chart widget,
 * four TChartAxis objects and a TChartLegend, and it creates one TChartSeries subclass object per
 * series, chosen by style. These are the objects the stream writes and reads through the
 * IStreamedChildren calls. Axis and legend objects keep almost no state of their own: they read
 * and write the chart. A series object forwards to its chart series while attached and falls back
 * on stored copies when detached. TChartTimer adds run-mode settings for sampling and a
 * TTimerChart ticker that points back at its chart.
 */
#pragma once
#include "TControl.h"

#include <Chart.h>

#include <QPointer>
#include <QStringList>
#include <QTimer>

class TChart;

// One series of a chart element, written as an object block inside the
// chart's own: its class tells the style, then title, colour, visibility
// and the points.
class TChartSeries : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("kind.SeriesColor", "TColor")
    Q_CLASSINFO("default.Active", "True")
    Q_PROPERTY(bool Active READ Active WRITE setActive)
    Q_PROPERTY(TColor SeriesColor READ SeriesColor WRITE setSeriesColor)
    Q_PROPERTY(QString Title READ Title WRITE setTitle)
    Q_PROPERTY(QByteArray Data READ Data WRITE setData)
public:
    // The series this object stands for (nullptr for a detached one).
    kvx::ChartSeries* series() const { return m_series; }

    // Each getter reads the attached series when there is one, else the stored copy; each setter
    // updates both.
    bool Active() const;
    void setActive(bool v);
    TColor SeriesColor() const;
    void setSeriesColor(TColor c);
    QString Title() const;
    void setTitle(const QString& t);
    // The points: a 32-bit count, then per point X and value (64-bit reals,
    // a value that is no number is a gap) and the label (32-bit length and
    // UTF-8 bytes), little-endian. Bytes that do not read whole are refused.
    QByteArray Data() const;
    // Empty bytes clear the points; a damaged block leaves the points as they were.
    void setData(const QByteArray& bytes);

    // className to style and back; see ChartElements.cpp for the THorizBarSeries case.
    static kvx::SeriesStyle styleOfClass(const QString& className, bool* known = nullptr);
    static const char* classOfStyle(kvx::SeriesStyle style);

protected:
    // Protected, so only the style subclasses below are created.
    explicit TChartSeries(QObject* parent);

private:
    friend class TChart;
    // Becomes null if the series object is destroyed, so the wrapper falls back on its stored
    // copies instead of reaching a freed series.
    QPointer<kvx::ChartSeries> m_series;
    // Stored copies, answered only while no series is attached.
    bool m_active = true;
    TColor m_color = 0;
    QString m_title;
};

// Generates one concrete class per series style. The Q_INVOKABLE constructor lets Qt's meta-object
// system create an instance from the class.
#define KVX_SERIES_CLASS(Name)                                                                     \
    class Name : public TChartSeries {                                                             \
        Q_OBJECT                                                                                   \
    public:                                                                                        \
        Q_INVOKABLE explicit Name(QObject* parent = nullptr) : TChartSeries(parent) {}             \
    };
KVX_SERIES_CLASS(TLineSeries)
KVX_SERIES_CLASS(TFastLineSeries)
KVX_SERIES_CLASS(TAreaSeries)
KVX_SERIES_CLASS(TBarSeries)
KVX_SERIES_CLASS(TPointSeries)
#undef KVX_SERIES_CLASS

// One axis of a chart element as its text stores it.
class TChartAxis : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("default.Automatic", "True")
    Q_CLASSINFO("default.AutomaticMaximum", "True")
    Q_CLASSINFO("default.AutomaticMinimum", "True")
    Q_CLASSINFO("default.LabelsSeparation", "10")
    Q_PROPERTY(bool Automatic READ Automatic WRITE setAutomatic)
    Q_PROPERTY(bool AutomaticMaximum READ AutomaticMaximum WRITE setAutomaticMaximum)
    Q_PROPERTY(bool AutomaticMinimum READ AutomaticMinimum WRITE setAutomaticMinimum)
    Q_PROPERTY(int LabelsSeparation READ LabelsSeparation WRITE setLabelsSeparation)
    Q_PROPERTY(double Maximum READ Maximum WRITE setMaximum)
    Q_PROPERTY(double Minimum READ Minimum WRITE setMinimum)
public:
    // Holds the chart and the axis id only; the settings stay in the chart.
    TChartAxis(kvx::Chart* chart, kvx::ChartAxis axis, QObject* parent);
    bool Automatic() const { return s().automatic; }
    void setAutomatic(bool v);
    bool AutomaticMaximum() const { return s().automaticMaximum; }
    void setAutomaticMaximum(bool v);
    bool AutomaticMinimum() const { return s().automaticMinimum; }
    void setAutomaticMinimum(bool v);
    // LabelsSeparation is kept only here and is never handed to the chart.
    int LabelsSeparation() const { return m_separation; }
    void setLabelsSeparation(int v) { m_separation = v; }
    double Maximum() const { return s().maximum; }
    void setMaximum(double v);
    double Minimum() const { return s().minimum; }
    void setMinimum(double v);
private:
    // Returns a copy, so writing to it changes nothing; writes go through set.
    kvx::AxisSettings s() const { return m_chart->axis(m_axis); }
    // Changes one field of the axis settings and hands them back to the chart.
    template <typename T>
    void set(T kvx::AxisSettings::*field, T v)
    {
        // Read-modify-write, so the other fields keep whatever the chart had.
        kvx::AxisSettings a = s();
        a.*field = v;
        m_chart->setAxis(m_axis, a);
    }
    // Not owned: the chart is a child of the TChart.
    kvx::Chart* m_chart;
    kvx::ChartAxis m_axis;
    // Starts at 10, matching the default stored in the class info.
    int m_separation = 10;
};

// The legend object's visibility lives only in the chart.
class TChartLegend : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("default.Visible", "True")
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)
public:
    TChartLegend(kvx::Chart* chart, QObject* parent) : QObject(parent), m_chart(chart) {}
    bool Visible() const { return m_chart->isLegendVisible(); }
    void setVisible(bool v) { m_chart->setLegendVisible(v); }
private:
    kvx::Chart* m_chart;
};

// A chart on a scheme: series of points, four axes and a legend, drawn by
// the platform's chart.
class TChart : public TControl, public elements::IStreamedChildren {
    Q_OBJECT
    Q_CLASSINFO("default.AllowPanning", "pmBoth")
    Q_CLASSINFO("default.AllowZoom", "True")
    Q_CLASSINFO("default.View3D", "True")
    Q_CLASSINFO("default.View3DWalls", "True")
    Q_PROPERTY(TPanningMode AllowPanning READ AllowPanning WRITE setAllowPanning)
    Q_PROPERTY(bool AllowZoom READ AllowZoom WRITE setAllowZoom)
    Q_PROPERTY(TChartAxis* BottomAxis READ BottomAxis)
    Q_PROPERTY(TChartAxis* LeftAxis READ LeftAxis)
    Q_PROPERTY(TChartLegend* Legend READ Legend)
    Q_PROPERTY(TChartAxis* RightAxis READ RightAxis)
    Q_PROPERTY(TChartAxis* TopAxis READ TopAxis)
    Q_PROPERTY(bool View3D READ View3D WRITE setView3D)
    Q_PROPERTY(bool View3DWalls READ View3DWalls WRITE setView3DWalls)
public:
    // AllowPanning, AllowZoom, View3D and View3DWalls are only stored here; their setters pass
    // nothing to the chart.
    enum TPanningMode { pmNone, pmHorizontal, pmVertical, pmBoth };
    Q_ENUM(TPanningMode)

    Q_INVOKABLE explicit TChart(QObject* owner = nullptr);

    // The platform chart, created as a child of this element.
    kvx::Chart* chart() const { return m_chart; }

    TPanningMode AllowPanning() const { return m_panning; }
    void setAllowPanning(TPanningMode v) { m_panning = v; }
    bool AllowZoom() const { return m_allowZoom; }
    void setAllowZoom(bool v) { m_allowZoom = v; }
    TChartAxis* BottomAxis() const { return m_bottom; }
    TChartAxis* LeftAxis() const { return m_left; }
    TChartAxis* RightAxis() const { return m_right; }
    TChartAxis* TopAxis() const { return m_top; }
    TChartLegend* Legend() const { return m_legend; }
    bool View3D() const { return m_view3D; }
    void setView3D(bool v) { m_view3D = v; }
    bool View3DWalls() const { return m_view3DWalls; }
    void setView3DWalls(bool v) { m_view3DWalls = v; }

    // Series and their stream objects, in chart order.
    int seriesCount() const { return m_chart->seriesCount(); }
    // nullptr when there is no series at i or it has no wrapper.
    TChartSeries* seriesObject(int i) const;
    // A new series of a style at the end (a trend chart element also gets
    // an empty expression for it).
    virtual TChartSeries* AddSeries(kvx::SeriesStyle style);
    // Virtual so that the trend element can keep its expressions aligned with the series.
    virtual void DeleteSeries(int i);
    virtual void MoveSeries(int from, int to);
    // Not virtual: the series stays at index i, so expressions need no change.
    void ChangeSeriesStyle(int i, kvx::SeriesStyle style);

    // IStreamedChildren
    QList<QObject*> streamedChildren() const override;
    void clearStreamedChildren() override;
    // Adds a series of the class's style; an unknown class gives nullptr and adds nothing.
    QObject* createStreamedChild(const QString& className, const QString& name) override;
    // A detached object of the class, owned by the caller; nullptr for an unknown class.
    QObject* newChildReference(const QString& className) const override;

protected:
    void resizeEvent(QResizeEvent* e) override;
    // className is ignored; the style is taken from the series.
    TChartSeries* wrap(kvx::ChartSeries* s, const QString& className, const QString& name);

private:
    // Created in the constructor and owned as a child; m_bottom through m_legend are children of
    // this element.
    kvx::Chart* m_chart;
    TChartAxis* m_bottom;
    TChartAxis* m_left;
    TChartAxis* m_right;
    TChartAxis* m_top;
    TChartLegend* m_legend;
    // These defaults match the ones in the class info above.
    TPanningMode m_panning = pmBoth;
    bool m_allowZoom = true;
    bool m_view3D = true;
    bool m_view3DWalls = true;
};

class TChartTimer;

// The ticker of a trend chart element.
class TTimerChart : public QTimer {
    Q_OBJECT
    Q_PROPERTY(QObject* Pchart READ Pchart WRITE SetPchart)
public:
    explicit TTimerChart(QObject* parent = nullptr);
    // The chart is set by StartChartTimers.
    QObject* Pchart() const { return m_chart; }
    void SetPchart(QObject* chart) { m_chart = chart; }
private:
    // Becomes null once the chart it names is destroyed.
    QPointer<QObject> m_chart;
};

// A live trend chart: each series plots one expression of `Peremens`,
// sampled by the element's ticker while run mode lasts.
class TChartTimer : public TChart {
    Q_OBJECT
    Q_PROPERTY(int Period READ Period WRITE setPeriod)
    Q_PROPERTY(int Interval READ Interval WRITE SetInterval)
    Q_PROPERTY(int Tag2 READ Tag2 WRITE setTag2)
    Q_PROPERTY(QStringList Peremens READ Peremens WRITE setPeremens)
    Q_PROPERTY(QStringList Legends READ Legends WRITE setLegends)
    Q_PROPERTY(int ShowPoints READ ShowPoints WRITE setShowPoints)
    Q_PROPERTY(QString TimeFormat READ TimeFormat WRITE setTimeFormat)
    Q_PROPERTY(int DinaGrafika READ DinaGrafika WRITE setDinaGrafika)
    Q_PROPERTY(TMask Mask READ Mask WRITE setMask)
    Q_PROPERTY(int Delitel READ Delitel WRITE setDelitel)
    Q_PROPERTY(bool OwnerTimeFormat READ OwnerTimeFormat WRITE setOwnerTimeFormat)
    Q_PROPERTY(bool SaveOldArchToMem READ SaveOldArchToMem WRITE setSaveOldArchToMem)
    Q_PROPERTY(int MaxCount READ MaxCount WRITE setMaxCount)
    Q_PROPERTY(int Period_Val READ Period_Val WRITE setPeriod_Val)
    Q_PROPERTY(int Period_Type READ Period_Type WRITE setPeriod_Type)
    Q_PROPERTY(int Last_Minute_vivod_AxisX READ Last_Minute_vivod_AxisX WRITE SetLast_Minute_vivod_AxisX)
    Q_PROPERTY(int Last_Hour_vivod_AxisX READ Last_Hour_vivod_AxisX WRITE setLast_Hour_vivod_AxisX)
public:
    // Which time unit Delitel divides when deciding which points get a time label.
    enum TMask { MsHour, MsMinutes, MsSecs };
    Q_ENUM(TMask)

    Q_INVOKABLE explicit TChartTimer(QObject* owner = nullptr);

    TTimerChart* ticker() const { return m_ticker; }

    int Period() const { return m_period; }
    // Keeps the low 16 bits and sets the ticker interval at once; StartChartTimers later restarts
    // the ticker from Interval instead.
    void setPeriod(int v);
    int Interval() const { return m_interval; }
    // Only stored: the ticker takes this value when StartChartTimers runs.
    void SetInterval(int v) { m_interval = v; }
    int Tag2() const { return m_tag2; }
    void setTag2(int v) { m_tag2 = v; }
    QStringList Peremens() const { return m_peremens; }
    // Replaces the list without matching it to the series count; a missing entry reads as an empty
    // expression.
    void setPeremens(const QStringList& v) { m_peremens = v; }
    QStringList Legends() const { return m_legends; }
    void setLegends(const QStringList& v) { m_legends = v; }
    int ShowPoints() const { return m_showPoints; }
    void setShowPoints(int v) { m_showPoints = v; }
    QString TimeFormat() const { return m_timeFormat; }
    void setTimeFormat(const QString& v) { m_timeFormat = v; }
    int DinaGrafika() const { return m_dina; }
    // How many points the bottom axis shows before it scrolls.
    void setDinaGrafika(int v) { m_dina = v; }
    TMask Mask() const { return m_mask; }
    void setMask(TMask v) { m_mask = v; }
    int Delitel() const { return m_delitel; }
    void setDelitel(int v) { m_delitel = v; }
    bool OwnerTimeFormat() const { return m_ownerTimeFormat; }
    void setOwnerTimeFormat(bool v) { m_ownerTimeFormat = v; }
    bool SaveOldArchToMem() const { return m_saveOld; }
    void setSaveOldArchToMem(bool v) { m_saveOld = v; }
    int MaxCount() const { return m_maxCount; }
    void setMaxCount(int v) { m_maxCount = v; }
    int Period_Val() const { return m_periodVal; }
    void setPeriod_Val(int v) { m_periodVal = v; }
    int Period_Type() const { return m_periodType; }
    void setPeriod_Type(int v) { m_periodType = v; }
    // The minute last given a time label; 100 means none yet.
    int Last_Minute_vivod_AxisX() const { return m_lastMinute; }
    void SetLast_Minute_vivod_AxisX(int v) { m_lastMinute = v; }
    int Last_Hour_vivod_AxisX() const { return m_lastHour; }
    void setLast_Hour_vivod_AxisX(int v) { m_lastHour = v; }

    // These three keep Peremens at the same indices as the series.
    TChartSeries* AddSeries(kvx::SeriesStyle style) override;
    void DeleteSeries(int i) override;
    void MoveSeries(int from, int to) override;

    // Sampling state of the ticks (not stored): the last second sampled.
    qint64 lastSampledSecond = -1;

private:
    // Owned child, started and stopped by StartChartTimers and StopChartTimers.
    TTimerChart* m_ticker;
    int m_period = 0;
    int m_interval = 0;
    int m_tag2 = 0;
    QStringList m_peremens;
    QStringList m_legends;
    int m_showPoints = 0;
    QString m_timeFormat = QStringLiteral("hh:nn:ss");
    int m_dina = 10;
    TMask m_mask = MsSecs;
    int m_delitel = 0;
    bool m_ownerTimeFormat = false;
    bool m_saveOld = false;
    // Once the bottom axis maximum passes this, the series that got the point is cleared.
    int m_maxCount = 10000;
    int m_periodVal = 1;
    int m_periodType = 0;
    int m_lastMinute = 0;
    int m_lastHour = 0;
};
