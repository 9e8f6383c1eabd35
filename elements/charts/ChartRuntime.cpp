/*
 * Runs trend chart elements in run mode and installs the script procedures that act on charts.
 * StartChartTimers connects each TChartTimer's ticker to a caller-given tick function and connects
 * each series' pointAdded signal to ChartAfterAdd. ChartTimerTick decides from Period_Type and
 * Period_Val which seconds to sample, using lastSampledSecond from the previous tick. For each
 * such second, samplePoints evaluates every series expression and appends a point with an optional
 * time label. ChartAfterAdd scrolls the bottom axis to keep DinaGrafika points in view and clears
 * a series past MaxCount.
 */
#include "ChartRuntime.h"

#include <DayFiles.h>
#include <Dialogs.h>
#include <Formats.h>
#include <Paths.h>
#include <ScriptEngine.h>

#include <QDir>
#include <QImage>
#include <QLocale>
#include <QLoggingCategory>
#include <cmath>
#include <limits>

Q_LOGGING_CATEGORY(lcCharts, "korvex.charts")

namespace elements {

namespace {

// Type 0 gates seconds, 1 minutes at second 0, 2 hours at :00:00, and any other type lets
// everything pass. For example, type 1 with value 5 passes 10:15:00 but not 10:15:01 or 10:16:00.
bool passesGate(int type, int value, const QTime& t)
{
    if (value < 1)
        value = 1; // a divisor of 0 would sample nothing ever: every unit instead
    switch (type) {
    case 0: return t.second() % value == 0;
    case 1: return t.second() == 0 && t.minute() % value == 0;
    case 2: return t.second() == 0 && t.minute() == 0 && t.hour() % value == 0;
    default: return true;
    }
}

const QString& blankLabel()
{
    // A single NUL character, not an empty text, is the label of a point whose time is not shown.
    static const QString blank(QChar(0));
    return blank;
}

void samplePoints(TChartTimer& c, const QDateTime& at, const ChartEvaluator& evaluate)
{
    kvx::Chart& chart = *c.chart();
    const QStringList expressions = c.Peremens();
    const QTime t = at.time();
    const int d = c.Delitel();
    // Expression q feeds series q. An empty expression, a missing evaluator, a failed evaluation
    // or a non-finite result gives NaN, a gap.
    for (int q = 0; q < chart.seriesCount(); ++q) {
        kvx::ChartSeries* s = chart.series(q);
        const QString expr = expressions.value(q).trimmed();
        double v = std::numeric_limits<double>::quiet_NaN();
        double got = 0;
        if (!expr.isEmpty() && evaluate && evaluate(expr, got) && std::isfinite(got))
            v = got;
        QString label = blankLabel();
        // The time text is formatted once per series from the same moment, so every series gets
        // the same text.
        const QString text = kvx::FormatDateTime(c.TimeFormat(), at);
        // With Delitel 0 every point is labelled. Otherwise the mask decides: for example MsSecs
        // with Delitel 15 labels seconds 0, 15, 30 and 45 only.
        if (d == 0) {
            label = text;
        } else {
            switch (c.Mask()) {
            case TChartTimer::MsHour:
                if (t.hour() % d == 0)
                    label = text;
                break;
            case TChartTimer::MsMinutes:
                // The minute must also differ from the last labelled one, so only the first sample
                // of a qualifying minute is labelled. It is remembered only for ticks of at most
                // 60 s.
                if (t.minute() % d == 0 && t.minute() != c.Last_Minute_vivod_AxisX()) {
                    label = text;
                    if (c.ticker()->interval() <= 60000)
                        c.SetLast_Minute_vivod_AxisX(t.minute());
                }
                break;
            case TChartTimer::MsSecs:
                if (t.second() % d == 0)
                    label = text;
                break;
            }
        }
        s = chart.series(q); // an after-add step may have restarted it, never removed it
        if (s)
            s->add(v, label);
    }
}

} // namespace

int ChartTickerInterval(int requested)
{
    // Intervals from 1001 to 59999 ms become 1000; for example 5000 becomes 1000. Values of 1000
    // or less, or 60000 or more, stay as they are, so 0 stays 0.
    return requested <= 1000 || requested >= 60000 ? requested : 1000;
}

void StartChartTimers(const QList<QObject*>& components, const std::function<void(TChartTimer&)>& tick)
{
    for (QObject* o : components) {
        auto* c = qobject_cast<TChartTimer*>(o);
        if (!c)
            continue;
        TTimerChart* t = c->ticker();
        t->SetPchart(c);
        // Dropping the earlier connections keeps a restart from ticking twice.
        QObject::disconnect(t, &QTimer::timeout, nullptr, nullptr);
        // The guard makes a tick that arrives after the chart is destroyed do nothing.
        QPointer<TChartTimer> guard(c);
        QObject::connect(t, &QTimer::timeout, c, [guard, tick] {
            if (guard && tick)
                tick(*guard);
        });
        // 100 is no minute, so the first qualifying minute is labelled.
        c->SetLast_Minute_vivod_AxisX(100);
        c->lastSampledSecond = -1;
        // A sampling interval of 0 or less never ticks.
        const int interval = ChartTickerInterval(c->Interval());
        if (interval > 0)
            t->start(interval);
        else
            t->stop();
        c->chart()->setAxisRange(kvx::ChartAxis::Bottom, 0, c->DinaGrafika());
        for (int i = 0; i < c->chart()->seriesCount(); ++i) {
            kvx::ChartSeries* s = c->chart()->series(i);
            // The same reconnection applies to each series, so ChartAfterAdd runs once per point
            // added.
            QObject::disconnect(s, &kvx::ChartSeries::pointAdded, nullptr, nullptr);
            QObject::connect(s, &kvx::ChartSeries::pointAdded, c, [guard, s](int index) {
                if (guard)
                    ChartAfterAdd(*guard, *s, index);
            });
        }
    }
}

void StopChartTimers(const QList<QObject*>& components)
{
    for (QObject* o : components)
        if (auto* c = qobject_cast<TChartTimer*>(o))
            c->ticker()->stop();
}

void ChartTimerTick(TChartTimer& c, const QDateTime& now, const ChartEvaluator& evaluate)
{
    const int type = c.Period_Type();
    const int value = c.Period_Val();
    const int interval = c.ticker()->interval();
    const qint64 cur = now.toSecsSinceEpoch();
    const qint64 last = c.lastSampledSecond;
    // A type outside 0 to 2 samples on every tick.
    if (type < 0 || type > 2) {
        samplePoints(c, now, evaluate);
        c.lastSampledSecond = cur;
        return;
    }
    if (interval < 1000) {
        // Several ticks a second: every tick samples when each second
        // qualifies, otherwise a qualifying second once.
        if (passesGate(type, value, now.time()) && ((type == 0 && value <= 1) || cur != last)) {
            // For example, at 250 ms with type 0 and value 1, all four ticks of a second sample.
            // With value 5, one tick in each second divisible by 5 samples.
            samplePoints(c, now, evaluate);
            c.lastSampledSecond = cur;
        }
        return;
    }
    // Whole-second ticks drift: a tick that comes two seconds after the
    // last one also takes the second it skipped.
    qint64 from = cur;
    // Only for ticks under 2 s. For example, last 100 and cur 102 try both 101 and 102, each
    // through the gate; a gap of 3 or more tries cur alone.
    if (interval < 2000 && last >= 0 && cur - last == 2)
        from = last + 1;
    for (qint64 s = from; s <= cur; ++s) {
        if (s <= last)
            continue; // this second was sampled already
        // The skipped second is sampled with its own time, one second before now.
        const QDateTime at = now.addSecs(s - cur);
        if (passesGate(type, value, at.time()))
            samplePoints(c, at, evaluate);
    }
    // max keeps a clock that goes back from lowering the mark; seconds up to the old mark are then
    // skipped.
    c.lastSampledSecond = std::max(last, cur);
}

void ChartAfterAdd(TChartTimer& c, kvx::ChartSeries& s, int index)
{
    kvx::Chart& chart = *c.chart();
    const int dina = c.DinaGrafika();
    // Only once the new point's index passes DinaGrafika does the view start to follow.
    if (index > dina) {
        double lo = 0, hi = 0;
        if (s.xRange(lo, hi)) {
            // The right edge is one past the largest X and the left edge is DinaGrafika before it.
            // For example, DinaGrafika 10 and largest X 24 give 15 to 25.
            const double maximum = hi + 1;
            double minimum = chart.axisMinimum(kvx::ChartAxis::Bottom);
            if (dina < maximum)
                minimum = maximum - dina;
            if (!(minimum < maximum))
                minimum = 0;
            chart.setAxisRange(kvx::ChartAxis::Bottom, minimum, maximum);
        }
    }
    // Only the series that got the point is emptied, and the axis returns to 0 to DinaGrafika.
    if (c.MaxCount() < chart.axisMaximum(kvx::ChartAxis::Bottom)) {
        s.clear();
        chart.setAxisRange(kvx::ChartAxis::Bottom, 0, dina);
    }
}

void ScrollAxisPercent(kvx::Chart& chart, kvx::ChartAxis axis, double percent)
{
    // Scrolls by a share of the current span; for example, a span of 0 to 50 at 20 percent scrolls
    // by 10.
    const double span = chart.axisMaximum(axis) - chart.axisMinimum(axis);
    chart.scrollAxis(axis, span * percent / 100.0);
}

void DeleteFirstPoints(kvx::Chart& chart)
{
    for (int i = 0; i < chart.seriesCount(); ++i) {
        kvx::ChartSeries* s = chart.series(i);
        double lo = 0, hi = 0;
        if (!s->xRange(lo, hi))
            continue;
        // The lowest X, rounded, is taken as a point position. For example, a lowest X of 3
        // removes point 3, and only if it exists.
        const double pos = std::round(lo);
        if (pos >= 0 && pos < s->count())
            s->removeAt(int(pos));
    }
}

QString ValueDayFolder(const QString& programFolder, const QDate& day, bool create)
{
    // The day folders of the value files, named as every writer names them.
    const QString folder = ::ValueDayFolder(programFolder, day);
    // Creates the whole path; a failure shows up later as a failed save.
    if (create)
        QDir().mkpath(folder); // a failure shows as a failed save
    return folder;
}

namespace {

// An integer argument (0 when it is none, said in the log).
int intArgument(const QStringList& args, int i, const QString& procedure)
{
    bool ok = false;
    const int v = args.value(i).trimmed().toInt(&ok);
    if (!ok)
        qCWarning(lcCharts, "%s: \"%s\" is not a whole number; 0 is taken", qUtf8Printable(procedure),
                  qUtf8Printable(args.value(i)));
    // A bad argument still lets the procedure run, with 0.
    return ok ? v : 0;
}

void failSave(const QString& error)
{
    qCWarning(lcCharts, "%s", qUtf8Printable(error));
    // Logged first, then thrown to the script engine as a ScriptError.
    throw ScriptError(error);
}

} // namespace

void InstallChartProcedures(ScriptEngine& engine, const ChartProcedureContext& ctx)
{
    // The chart is named by argument 1; an object that is not a chart gives nullptr.
    const auto chartOf = [ctx](const QStringList& args) -> TChart* {
        return ctx.findChart ? qobject_cast<TChart*>(ctx.findChart(args.value(1))) : nullptr;
    };
    // The clock and the program folder can be supplied; otherwise the current time and the
    // executable's folder are used.
    const auto now = [ctx] { return ctx.clock ? ctx.clock() : QDateTime::currentDateTime(); };
    const auto exeFolder = [ctx] { return ctx.programFolder ? ctx.programFolder() : kvx::executableDir(); };

    // One procedure scrolls two opposite axes by the same percent; the name is used only in the
    // log.
    const auto scroll = [chartOf](const QString& name, kvx::ChartAxis a, kvx::ChartAxis b) {
        return [chartOf, name, a, b](const QStringList& args, const QString&) {
            // Too few arguments or no such chart are ignored without a message.
            if (args.size() < 3)
                return;
            TChart* c = chartOf(args);
            if (!c)
                return;
            const int percent = intArgument(args, 2, name);
            ScrollAxisPercent(*c->chart(), a, percent);
            ScrollAxisPercent(*c->chart(), b, percent);
        };
    };
    engine.registerProcedure(ScriptProc::ChartScrollHorizontal,
                             scroll(QStringLiteral("Прокрутить_график_по_горизонт"), kvx::ChartAxis::Top,
                                    kvx::ChartAxis::Bottom));
    engine.registerProcedure(ScriptProc::ChartScrollVertical,
                             scroll(QStringLiteral("Прокрутить_график_по_вертикали"), kvx::ChartAxis::Left,
                                    kvx::ChartAxis::Right));
    engine.registerProcedure(ScriptProc::ChartZoom, [chartOf](const QStringList& args, const QString&) {
        if (args.size() < 3)
            return;
        if (TChart* c = chartOf(args))
            c->chart()->zoomPercent(100 + intArgument(args, 2, QStringLiteral("Изменить_масштаб_графика")));
    });
    engine.registerProcedure(ScriptProc::ChartRestoreZoom, [chartOf](const QStringList& args, const QString&) {
        if (args.size() < 2)
            return;
        if (TChart* c = chartOf(args))
            c->chart()->undoZoom();
    });
    engine.registerProcedure(ScriptProc::ChartClear, [chartOf](const QStringList& args, const QString&) {
        if (args.size() < 2)
            return;
        TChart* c = chartOf(args);
        if (!c)
            return;
        c->chart()->clearSeries();
        // Points are cleared; a trend element also gets its bottom axis reset.
        if (auto* t = qobject_cast<TChartTimer*>(c))
            c->chart()->setAxisRange(kvx::ChartAxis::Bottom, 0, t->DinaGrafika());
    });
    engine.registerProcedure(ScriptProc::Del0, [chartOf](const QStringList& args, const QString&) {
        if (args.size() < 2)
            return;
        if (TChart* c = chartOf(args))
            DeleteFirstPoints(*c->chart());
    });
    engine.registerProcedure(ScriptProc::ChartAddPoint, [chartOf, ctx, now](const QStringList& args, const QString&) {
        if (args.size() < 5)
            return;
        TChart* c = chartOf(args);
        if (!c)
            return;
        bool ok = false;
        // Argument 2 is the series index, 3 the expression, and 4 the time format of the label.
        const int index = args[2].trimmed().toInt(&ok);
        if (!ok) {
            qCWarning(lcCharts, "Добавить_в_график_точку: series number \"%s\" is not a whole number",
                      qUtf8Printable(args[2]));
            return;
        }
        kvx::ChartSeries* s = c->chart()->series(index);
        // An index with no series is ignored.
        if (!s)
            return;
        double v = std::numeric_limits<double>::quiet_NaN();
        double got = 0;
        if (ctx.evaluate && ctx.evaluate(args[3], got) && std::isfinite(got))
            v = got;
        s->add(v, kvx::FormatDateTime(args[4], now()));
    });
    engine.registerProcedure(ScriptProc::ChartSaveEmf, [chartOf, now, exeFolder](const QStringList& args, const QString&) {
        if (args.size() < 3 || args[2].isEmpty())
            return;
        TChart* c = chartOf(args);
        if (!c)
            return;
        QString name = args[2];
        // ".wmf" anywhere in the name counts, so "a.wmf.old" gets nothing appended. The file is
        // saved as SVG in today's day folder.
        if (!name.contains(QLatin1String(".wmf"), Qt::CaseInsensitive))
            name += QStringLiteral(".wmf");
        const QString path = ValueDayFolder(exeFolder(), now().date(), true) + QLatin1Char('/') + kvx::Chart::vectorFileName(name);
        QString err;
        if (!c->chart()->saveSvg(path, &err))
            failSave(err);
    });
    engine.registerProcedure(ScriptProc::ChartSaveBmp, [chartOf, exeFolder](const QStringList& args, const QString&) {
        if (args.size() < 3 || args[2].isEmpty())
            return;
        TChart* c = chartOf(args);
        if (!c)
            return;
        QString name = args[2];
        if (!name.contains(QLatin1String(".bmp"), Qt::CaseInsensitive))
            name += QStringLiteral(".bmp");
        // Unlike the vector save, the bitmap goes to the program folder itself, with a JPEG beside
        // it; for example "report" gives report.bmp and report.jpg.
        const QString bmp = QDir(exeFolder()).filePath(name);
        const QString jpg = QDir(exeFolder()).filePath(name.left(name.size() - 4) + QStringLiteral(".jpg"));
        QString err;
        if (!c->chart()->saveBitmap(bmp, &err))
            failSave(err);
        // The JPEG is made from the bitmap just written.
        const QImage img(bmp);
        if (img.isNull())
            failSave(QStringLiteral("Не удалось прочитать рисунок %1").arg(bmp));
        if (!img.save(jpg, "JPG", 95))
            failSave(QStringLiteral("Не удалось записать рисунок %1").arg(jpg));
    });
    engine.registerProcedure(ScriptProc::ChartSaveFile, [chartOf, now](const QStringList& args, const QString&) {
        if (args.size() < 2 || args[1].isEmpty())
            return;
        TChart* c = chartOf(args);
        if (!c) {
            // Unlike the other procedures, a missing chart here is reported to the user.
            kvx::dialogs().showMessage(QStringLiteral("Не найден объект ") + args[1]);
            return;
        }
        const QString file = kvx::dialogs().saveFileName(
            QStringLiteral("Сохранение графика"),
            QStringLiteral("pic") + kvx::FormatDateTime(QStringLiteral("YYYY_MM_DD"), now()),
            QStringLiteral("Рисунок BMP (*.bmp);;Рисунок EMF (*.emf);;Рисунок WMF (*.wmf)"));
        if (file.isEmpty())
            return;
        // Only the first occurrence of the extension counts. For example, "bmp_report.bmp" has its
        // first "bmp" at the start, so nothing is saved and no error is raised, as with any other
        // extension.
        const auto endsAtFirst = [&](const char* ext) {
            const qsizetype at = file.indexOf(QLatin1String(ext), 0, Qt::CaseInsensitive);
            return at >= 0 && at + 3 == file.size();
        };
        QString err;
        bool ok = true;
        if (endsAtFirst("bmp"))
            ok = c->chart()->saveBitmap(file, &err);
        else if (endsAtFirst("wmf") || endsAtFirst("emf"))
            ok = c->chart()->saveSvg(kvx::Chart::vectorFileName(file), &err);
        if (!ok)
            failSave(err);
    });
}

} // namespace elements
