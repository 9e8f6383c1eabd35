#pragma once
#include <QPointer>
#include <QWidget>
#include <functional>

class QComboBox;
class QLabel;
class QMenuBar;
class QPushButton;
class QTabWidget;
class QToolButton;
class TExInspector;

// "Редактор свойств объекта": the window in which one placed component of a
// scheme is edited in edit mode: its properties through the inspector, its
// action script, the lines of a chart, its variable, or the component itself.
class TControledt : public QWidget {
    Q_OBJECT
public:
    explicit TControledt(QWidget* parent = nullptr);

    TExInspector* ExInspector1;
    QTabWidget* Pages;
    QToolButton* DeleteObject;   // "Удалить объект"
    QPushButton *Back, *Scripts, *AddLine, *DeleteLine, *EditVar, *EditVariable, *LinkVariable, *FullInfo;
    QLabel* Lab_Name_Perem;
    QComboBox* ComboBox1;        // series chooser of a chart
    QMenuBar* Menu;
    QPointer<QObject> ScriptTarget;
    static int ChosenSeries;     // -1 when none

    // What the window needs of the program (each may stay empty).
    std::function<QObject*()> currentComponent;          // of the active scheme window
    std::function<void(QObject*)> editScript;            // the element script editor (stores HelpKeyword on OK)
    std::function<void(QObject*)> editObjectVariable;
    std::function<void()> linkObjectToVariable;
    std::function<void(QObject*)> deleteObject;          // edit mode only; clears what refers to the control
    std::function<QObject*(QObject* chart, int index)> chartSeries; // nullptr past the last
    std::function<bool(QObject* chart)> addChartLine;    // false: not a chart
    std::function<bool(QObject* chart)> removeChartLine; // the last line; false: not a chart or none left

    // The scheme window's choice: the inspector shows `o`; for a chart the
    // series chooser is filled with its lines.
    void inspect(QObject* o);
    void fillSeries(const QStringList& titles); // fills and shows the series chooser, nothing chosen
    // The chart's series titles in order, "Series" + number for an untitled one.
    QStringList seriesTitles(QObject* chart) const;
    // After a property edit: a line's new title shows in the chooser, the
    // chosen line staying chosen.
    void refreshSeriesTitles();

    void BackClick();        // the button: only when there is a current component
    void BackMenuClick();    // the menu item
    void ComboBox1Change(int index);
    void ScriptsClick();
    void AddClick();
    void DeleteLineClick();
    void DeleteObjectClick();
    void EditVarClick();
    void LinkClick();

private:
    void objectChanged(QObject* o);
    bool isChart(QObject* o) const;
    bool belongsToChart(QObject* o) const;
};
