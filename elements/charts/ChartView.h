#pragma once
#include "ChartElements.h"

#include <QDialog>
#include <QList>
#include <QPixmap>
#include <QPointer>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QSpinBox;
class QToolButton;

// One series row of the chart parameter dialog.
struct TGraphViewItem {
    QString Title;
    quint8 Style = 0; // 0 line, 1 area, 2 bar, 3 point, 4 fast line
    bool Visible = true;
    TColor Color = 0;
};

// The small picture of a series style (16 x 16) the two chart dialogs show.
QPixmap seriesStylePicture(int style);

// Picks the style of one series.
class TGraphStyleDialog : public QDialog {
    Q_OBJECT
public:
    explicit TGraphStyleDialog(QWidget* parent = nullptr);

    QToolButton* LineBtn;
    QToolButton* AreaBtn;
    QToolButton* BarBtn;
    QToolButton* PointBtn;
    QToolButton* FastBut;
    QPushButton* OkBtn;
    QPushButton* CancelBtn;

    int style() const { return m_style; }
    // Presses the button of a style (its caption turns bold).
    void setStyle(int code);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QToolButton* button(int code) const;
    int m_style = 0;
};

// The chart parameter dialog: the series of a chart (style, colour, title,
// visibility, order), the value axis range and the legend, and for a trend
// chart element its expressions and its sampling and labelling settings.
class TGraphViewDialog : public QDialog {
    Q_OBJECT
public:
    explicit TGraphViewDialog(TChart* chart, QWidget* parent = nullptr);

    // Fills the rows and the fields from the chart.
    void loadChart();
    // The texts of a language (TChartView::TLanguage).
    void setLanguage(int language);

    TChart* chart() const { return m_chart; }
    const QList<TGraphViewItem>& items() const { return m_items; }

    // Series
    QLabel* SeriesLabel;
    QListWidget* ListBox;
    QPushButton* StyleBtn;
    QPushButton* ColorBtn;
    QPushButton* TitleBtn;
    QToolButton* UpBtn;
    QToolButton* DownBtn;
    QPushButton* BitBtn1;  // "Добавить"
    QPushButton* BitBtn2;  // "Удалить"
    QPushButton* CloseBtn;
    // Expressions of a trend chart element
    QListWidget* ListBox1;
    QPushButton* BitBtn3;
    // Settings
    QSpinBox* SpinEdit1;   // sampling interval, ms
    QLineEdit* Edit1;      // time format
    QSpinBox* SpinEdit2;   // chart length in points
    QLineEdit* Edit2;      // chart name
    QLineEdit* Minimum;
    QLineEdit* Maximum;
    QCheckBox* Automatic;
    QCheckBox* AutomaticMaximum;
    QCheckBox* AutomaticMinimum;
    QCheckBox* Legend;
    QCheckBox* SaveAchTOmem;
    QSpinBox* Delitel;
    QComboBox* Mask;
    QComboBox* Zn_period;
    QComboBox* Ed_Perid;

    // The commands of the buttons.
    void StyleBtnClick();
    void ColorBtnClick();
    void TitleBtnClick();
    void UpBtnClick();
    void DownBtnClick();
    void BitBtn1Click();
    void BitBtn2Click();
    void BitBtn3Click();
    // Applies the fields and closes with OK; a range or period text that is
    // no number keeps the dialog open with a message, nothing applied.
    void CloseBtnClick();
    // A double click on a row acts by the mouse's x.
    void rowDoubleClicked(int row, int x);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    friend class GraphRowDelegate;
    TChartTimer* timer() const;
    void addRow(int seriesIndex);
    void fillExpressions();
    // The row of the current series, -1 when none is chosen.
    int selectedRow() const;
    void moveRow(int from, int to);
    bool rangeKey(QLineEdit* edit, QKeyEvent* key);

    QPointer<TChart> m_chart;
    QList<TGraphViewItem> m_items;
    int m_language = 0;
    QPoint m_mouse; // the last mouse position over the series list
    bool m_filling = false;
    QList<QLabel*> m_labels;
};

// The chart parameter dialog as a component: the scheme window gives it the
// chart and executes it.
class TChartView : public QObject {
    Q_OBJECT
    Q_PROPERTY(TChart* MasterChart READ MasterChart WRITE SetMasterChart)
    Q_PROPERTY(TLanguage Language READ Language WRITE setLanguage)
public:
    enum TLanguage { lEnglish, lRussian, lUkrainian };
    Q_ENUM(TLanguage)

    Q_INVOKABLE explicit TChartView(QObject* owner = nullptr);

    // Not owned; cleared when the chart is destroyed.
    TChart* MasterChart() const { return m_chart; }
    void SetMasterChart(TChart* chart) { m_chart = chart; }
    TLanguage Language() const { return m_language; }
    void setLanguage(TLanguage v) { m_language = v; }

    // Shows the dialog modally; true when it was closed with OK.
    bool Execute(QWidget* parent = nullptr);

private:
    QPointer<TChart> m_chart;
    TLanguage m_language = lEnglish;
};
