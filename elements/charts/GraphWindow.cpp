/*
 * Builds the graph window and the trend dialog, and feeds the graph from the runtime's graph entry
 * table. The window's check list and the graph entries are kept in step two ways. A tick the user
 * changes is written to the entries at once through SetGraphShownFlags. Ticks set by the program
 * (setVariableList, tickNames) are guarded by m_filling and do not write through. On each scan
 * PlotScan binds ticked lines to the eleven series and appends one point to each.
 */
#include "GraphWindow.h"

#include <Chart.h>
#include <Charts.h>
#include <Dialogs.h>
#include <Formats.h>
#include <Runtime.h>

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QListWidget>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QVBoxLayout>
#include <cmath>
#include <limits>

namespace {

// Rebuilds the list as checkable lines. A line whose index is past the end of ticks starts
// unchecked, so an empty ticks list leaves every line unchecked. Setting the check state of an
// item already in a list emits itemChanged, which is why the window wraps this call in m_filling.
void fillCheckList(QListWidget* list, const QStringList& lines, const QList<bool>& ticks)
{
    list->clear();
    for (qsizetype i = 0; i < lines.size(); ++i) {
        auto* item = new QListWidgetItem(lines[i], list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(i < ticks.size() && ticks[i] ? Qt::Checked : Qt::Unchecked);
    }
}

} // namespace

TGrafik::TGrafik(Runtime& rt, QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint), m_rt(rt)
{
    setObjectName(QStringLiteral("Grafik"));
    setWindowTitle(QStringLiteral("График изменения значений переменных во времени"));
    m_row.fill(-1);
    Chart1 = new kvx::Chart(this);
    Chart1->setObjectName(QStringLiteral("Chart1"));
    Chart1->setBackground(QColor(224, 224, 224), QColor(128, 128, 128));
    Chart1->setPlotAreaColor(QColor(64, 64, 64));
    const QColor colours[SeriesCount] = {Qt::red, QColor(0, 128, 0), Qt::yellow, Qt::blue, Qt::white, Qt::gray,
                                         Qt::magenta, QColor(0, 128, 128), QColor(0, 0, 128), QColor(128, 0, 0),
                                         QColor(0, 255, 0)};
    for (int i = 0; i < SeriesCount; ++i) {
        kvx::ChartSeries* s = Chart1->addSeries(kvx::SeriesStyle::Line);
        s->setColor(colours[i]);
        s->setPenWidth(2);
    }
    CheckBox = new QListWidget(this);
    CheckBox->setObjectName(QStringLiteral("CheckBox"));
    CheckBox->setToolTip(QStringLiteral("Список переменных потенциометров"));
    CheckBox->setMaximumHeight(120);
    SpeedButton2 = new QPushButton(QStringLiteral("Показать переменные"), this);
    SpeedButton2->setObjectName(QStringLiteral("SpeedButton2"));
    Button1 = new QPushButton(QStringLiteral("Скрыть график"), this);
    Button1->setObjectName(QStringLiteral("Button1"));
    Button1->setDefault(true);
    SpeedButton1 = new QPushButton(QStringLiteral("Построить график"), this);
    SpeedButton1->setObjectName(QStringLiteral("SpeedButton1"));
    CancelBtn = new QPushButton(QStringLiteral("Отмена"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    for (QPushButton* b : {SpeedButton1, CancelBtn}) {
        b->setVisible(false);
        b->setEnabled(false);
    }
    auto* buttons = new QVBoxLayout;
    buttons->addWidget(SpeedButton2);
    buttons->addWidget(Button1);
    buttons->addWidget(SpeedButton1);
    buttons->addWidget(CancelBtn);
    buttons->addStretch();
    auto* bottom = new QHBoxLayout;
    bottom->addWidget(CheckBox, 1);
    bottom->addLayout(buttons);
    auto* all = new QVBoxLayout(this);
    all->addWidget(Chart1, 1);
    all->addLayout(bottom);
    resize(720, 480);

    connect(SpeedButton2, &QPushButton::clicked, this, [this] {
        // ShowVariables is set from outside; while it is empty the button does nothing.
        if (ShowVariables)
            ShowVariables();
    });
    connect(Button1, &QPushButton::clicked, this, &QWidget::hide);
    // A tick the engineer sets or clears is his choice at once, kept by the
    // project (and so asked about at close), not only from the next run start.
    connect(CheckBox, &QListWidget::itemChanged, this, [this] {
        // Ticks the program sets are skipped. A user change sends the whole list, every line and
        // every tick, not just the changed line.
        if (!m_filling)
            SetGraphShownFlags(m_rt, listLines(), listTicks());
    });
}

void TGrafik::closeEvent(QCloseEvent* e)
{
    // Ignoring the close keeps the window and its series alive; Button1 hides it instead.
    e->ignore(); // only "Скрыть график" hides it
}

void TGrafik::setVariableList(const QStringList& lines, const QList<bool>& ticks)
{
    // The rollback puts back the previous m_filling value on return, so the itemChanged handler
    // ignores each tick set while filling.
    const QScopedValueRollback<bool> filling(m_filling, true);
    fillCheckList(CheckBox, lines, ticks);
}

QStringList TGrafik::listLines() const
{
    QStringList out;
    for (int i = 0; i < CheckBox->count(); ++i)
        out << CheckBox->item(i)->text();
    return out;
}

QList<bool> TGrafik::listTicks() const
{
    QList<bool> out;
    for (int i = 0; i < CheckBox->count(); ++i)
        out << (CheckBox->item(i)->checkState() == Qt::Checked);
    return out;
}

void TGrafik::tickNames(const QStringList& names)
{
    const QScopedValueRollback<bool> filling(m_filling, true);
    // This only sets ticks: a line that is not named keeps its state, and no tick is cleared.
    // Lines with the same text are all ticked.
    for (int i = 0; i < CheckBox->count(); ++i)
        if (names.contains(CheckBox->item(i)->text()))
            CheckBox->item(i)->setCheckState(Qt::Checked);
}

void TGrafik::PlotScan(const QDateTime& now)
{
    // The entry of each list line.
    QHash<int, const SPG2*> byLine;
    // Entry 0 is skipped. When two entries share a ListPos, the later one in the table wins, since
    // insert replaces the value.
    for (qsizetype k = 1; k < m_rt.GraphEntries.size(); ++k)
        byLine.insert(m_rt.GraphEntries[k].ListPos, &m_rt.GraphEntries[k]);
    std::array<int, SeriesCount> rows;
    rows.fill(-1);
    int n = 0;
    for (int i = 0; i < CheckBox->count() && n < SeriesCount; ++i)
        if (CheckBox->item(i)->checkState() == Qt::Checked)
            rows[size_t(n++)] = i;
    const QString label = kvx::FormatDateTime(QStringLiteral("hh:nn:ss"), now);
    const VariableTable& vars = m_rt.vars();
    for (int k = 0; k < SeriesCount; ++k) {
        kvx::ChartSeries* s = Chart1->series(k);
        if (rows[size_t(k)] != m_row[size_t(k)]) {
            s->clear();
            s->setTitle(rows[size_t(k)] >= 0 ? CheckBox->item(rows[size_t(k)])->text() : QString());
            m_row[size_t(k)] = rows[size_t(k)];
        }
        if (rows[size_t(k)] < 0)
            continue;
        const SPG2* e = byLine.value(rows[size_t(k)]);
        // NaN stays when the line has no entry or the variable has no number, and it shows as a
        // gap in the series.
        double v = std::numeric_limits<double>::quiet_NaN();
        double number = 0;
        // Only while the entry's variable is there under its name: a deleted
        // one plots nothing, never the variable that took its slot.
        const int i = e ? vars.indexOf(e->Name) : 0;
        // The point plotted is the entry's sampled Value. The variable's text is only checked for
        // being a number, and the parsed number goes unused.
        if (i && Runtime::valueAsNumber(vars.at(i).ValueStr, number))
            v = e->Value;
        // All series share the scan counter as x and the formatted time as label, so points of
        // different series line up by scan.
        s->addXY(double(m_tick), v, label);
        // Once a series passes MaxPoints its oldest point is dropped, e.g. the 601st point removes
        // the first.
        if (s->count() > MaxPoints)
            s->removeAt(0);
    }
    ++m_tick;
}

void TGrafik::ClearSeriesTitles()
{
    // m_row is left as it is, so a series keeps an empty title until its line changes in a later
    // scan.
    for (int k = 0; k < SeriesCount; ++k)
        Chart1->series(k)->setTitle(QString());
}

TTrend2::TTrend2(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Trend2"));
    setWindowTitle(QStringLiteral("Свойства тренда"));
    CheckBox2 = new QListWidget(this);
    CheckBox2->setObjectName(QStringLiteral("CheckBox2"));
    OKBtn = new QPushButton(QStringLiteral("OK"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    OKBtn->setDefault(true);
    CancelBtn = new QPushButton(QStringLiteral("Отмена"), this);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(OKBtn);
    buttons->addWidget(CancelBtn);
    auto* all = new QVBoxLayout(this);
    all->addWidget(CheckBox2, 1);
    all->addLayout(buttons);
    connect(OKBtn, &QPushButton::clicked, this, &QDialog::accept);
    connect(CancelBtn, &QPushButton::clicked, this, &QDialog::reject);
    resize(320, 360);
}

bool ShowTrendVariables(Runtime& rt, int windowCount, QWidget* parent)
{
    TTrend2 dlg(parent);
    // The dialog opens with no line ticked.
    fillCheckList(dlg.CheckBox2, TrendVariableNames(rt, windowCount), {});
    // Cancel leaves the graph entries untouched.
    if (kvx::dialogs().execDialog(dlg) != QDialog::Accepted)
        return false;
    QStringList lines;
    QList<bool> ticks;
    for (int i = 0; i < dlg.CheckBox2->count(); ++i) {
        lines << dlg.CheckBox2->item(i)->text();
        ticks << (dlg.CheckBox2->item(i)->checkState() == Qt::Checked);
    }
    SetGraphShownFlags(rt, lines, ticks);
    return true;
}
