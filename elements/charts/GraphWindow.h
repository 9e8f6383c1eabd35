#pragma once
#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <array>
#include <functional>

class QListWidget;
class QPushButton;
class Runtime;
namespace kvx { class Chart; }

// The graph window: the variables of the graph entry table in a check list
// and a chart of eleven line series. Each scan the first eleven ticked
// entries get a point each (a gap when the variable has no number), one per
// series, the last `MaxPoints` kept. It is only hidden, never closed.
class TGrafik : public QWidget {
    Q_OBJECT
public:
    static constexpr int SeriesCount = 11;
    static constexpr int MaxPoints = 600;

    explicit TGrafik(Runtime& rt, QWidget* parent = nullptr);

    kvx::Chart* Chart1;
    QListWidget* CheckBox;       // "Список переменных потенциометров"
    QPushButton* SpeedButton2;   // "Показать переменные"
    QPushButton* Button1;        // "Скрыть график"
    QPushButton* SpeedButton1;   // hidden, disabled
    QPushButton* CancelBtn;      // hidden, disabled

    // "Показать переменные": renumbers the windows and refills the list (wired by the main window).
    std::function<void()> ShowVariables;

    // The check list: its lines, with ticks (none when `ticks` is shorter).
    // A tick the engineer sets or clears in it goes to the graph entries at
    // once (every entry of the line's name); the ticks the program sets
    // (this and tickNames) go there at run start.
    void setVariableList(const QStringList& lines, const QList<bool>& ticks = {});
    QStringList listLines() const;
    QList<bool> listTicks() const;
    // Ticks every line whose text is one of `names` (others keep their tick).
    void tickNames(const QStringList& names);

    // One point per plotted entry (the scan, after the graph values were sampled).
    void PlotScan(const QDateTime& now);
    // Series titles cleared (the scheme windows' labels were remade).
    void ClearSeriesTitles();

protected:
    void closeEvent(QCloseEvent* e) override;

private:
    Runtime& m_rt;
    std::array<int, SeriesCount> m_row{};   // list line plotted by each series, -1 none
    bool m_filling = false;                 // the program sets the list's ticks
    qint64 m_tick = 0;
};

// The trend dialog: ticks which variables the graph window preselects.
class TTrend2 : public QDialog {
    Q_OBJECT
public:
    explicit TTrend2(QWidget* parent = nullptr);
    QListWidget* CheckBox2;
    QPushButton* OKBtn;
    QPushButton* CancelBtn;
};

// Fills the trend dialog with the variables of `windowCount` open scheme
// windows and shows it; OK sets the shown flag of the graph entries by
// their names. Returns whether it was closed with OK.
bool ShowTrendVariables(Runtime& rt, int windowCount, QWidget* parent = nullptr);
