/*
 * Drives the object property editor window: a button panel above tabs that hold the property
 * inspector and an object actions page. The inspector reports each newly shown object through
 * OnChangeObject. That report enables the chart line buttons, and hides the series chooser once
 * the object lies outside any chart. The work itself is done by callbacks assigned from outside,
 * such as currentComponent, chartSeries, addChartLine and deleteObject. Each handler checks that
 * its callback is set and otherwise does nothing or shows a message. The series chooser lists the
 * lines of the current component's chart and opens the chosen one in the inspector.
 */
#include "Controledt.h"
#include "ExInspector.h"

#include <Dialogs.h>

#include <QComboBox>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenuBar>
#include <QPushButton>
#include <QScreen>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

// Index of the line picked in the series chooser, -1 for none. Being static, it is shared by every
// editor window.
int TControledt::ChosenSeries = -1;

TControledt::TControledt(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("Controledt"));
    setWindowTitle(QStringLiteral("Редактор свойств объекта"));
    auto* top = new QVBoxLayout(this);
    top->setContentsMargins(2, 2, 2, 2);
    Menu = new QMenuBar(this);
    Menu->setObjectName(QStringLiteral("MainMenu1"));
    // Unlike the Back button, the menu entry also clears the inspector when there is no current
    // component.
    connect(Menu->addAction(QStringLiteral("Назад")), &QAction::triggered, this, &TControledt::BackMenuClick);
    top->setMenuBar(Menu);

    auto* panel = new QGridLayout;
    // Makes a panel button, stores it in the given member and returns it for placing in the grid.
    const auto button = [&](QPushButton*& b, const char* name, const QString& text, const QString& hint) {
        b = new QPushButton(text);
        b->setObjectName(QLatin1String(name));
        b->setToolTip(hint);
        b->setAutoDefault(false);
        return b;
    };
    const QString varHint = QStringLiteral("Редактировать переменную, к которой привязан объект:\n"
                                           "Источник данных и действие при изменении значения.");
    panel->addWidget(button(Back, "Back", QStringLiteral("Назад"),
                            QStringLiteral("Вернуться к предыдущему объекту\nв редакторе")), 0, 0);
    panel->addWidget(button(Scripts, "Scripts", QStringLiteral("Редактор сценариев"),
                            QStringLiteral("Для кнопки: Действие, выполняемое\nпри нажатии.")), 0, 1);
    panel->addWidget(button(AddLine, "AddLine", QStringLiteral("Добавить"), QStringLiteral("Добавить линию\nв график")), 0, 2);
    panel->addWidget(button(DeleteLine, "DeleteLine", QStringLiteral("Удалить"), QStringLiteral("Удалить линию из графика")), 0, 3);
    panel->addWidget(button(EditVar, "EditVar", QStringLiteral("Ред перем"), varHint), 0, 4);
    auto* varRow = new QHBoxLayout;
    varRow->addWidget(new QLabel(QStringLiteral("Переменная:")));
    Lab_Name_Perem = new QLabel(QStringLiteral("..................."));
    Lab_Name_Perem->setObjectName(QStringLiteral("Lab_Name_Perem"));
    varRow->addWidget(Lab_Name_Perem, 1);
    panel->addLayout(varRow, 1, 0, 1, 3);
    ComboBox1 = new QComboBox;
    ComboBox1->setObjectName(QStringLiteral("ComboBox1"));
    ComboBox1->setToolTip(QStringLiteral("Выбор линии графика"));
    QSizePolicy keepPlace = ComboBox1->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true); // the panel stays put as it comes and goes
    ComboBox1->setSizePolicy(keepPlace);
    // The chooser starts hidden; fillSeries shows it once a chart is inspected.
    ComboBox1->hide();
    panel->addWidget(ComboBox1, 1, 3, 1, 2);
    panel->addWidget(button(EditVariable, "EditVariable", QStringLiteral("Редактировать переменную"), varHint), 2, 0, 1, 2);
    panel->addWidget(button(LinkVariable, "LinkVariable", QStringLiteral("Связать с переменной"),
                            QStringLiteral("Связать объект с уже созданной переменной")), 2, 2, 1, 2);
    panel->addWidget(button(FullInfo, "FullInfo", QStringLiteral("Полная информация"), QString()), 2, 4);
    FullInfo->hide();
    top->addLayout(panel);

    Pages = new QTabWidget;
    Pages->setObjectName(QStringLiteral("Pages"));
    ExInspector1 = new TExInspector;
    Pages->addTab(ExInspector1, QStringLiteral("Свойства"));
    auto* actions = new QWidget;
    auto* al = new QVBoxLayout(actions);
    DeleteObject = new QToolButton;
    DeleteObject->setObjectName(QStringLiteral("DeleteObject"));
    DeleteObject->setText(QStringLiteral("Удалить объект"));
    DeleteObject->setAutoRaise(true);
    al->addWidget(DeleteObject);
    al->addStretch();
    Pages->addTab(actions, QStringLiteral("Действия с объектом"));
    top->addWidget(Pages, 1);

    connect(Back, &QPushButton::clicked, this, &TControledt::BackClick);
    connect(Scripts, &QPushButton::clicked, this, &TControledt::ScriptsClick);
    connect(AddLine, &QPushButton::clicked, this, &TControledt::AddClick);
    connect(DeleteLine, &QPushButton::clicked, this, &TControledt::DeleteLineClick);
    connect(EditVar, &QPushButton::clicked, this, &TControledt::EditVarClick);
    // Both variable buttons run the same handler.
    connect(EditVariable, &QPushButton::clicked, this, &TControledt::EditVarClick);
    connect(LinkVariable, &QPushButton::clicked, this, &TControledt::LinkClick);
    connect(DeleteObject, &QToolButton::clicked, this, &TControledt::DeleteObjectClick);
    connect(ComboBox1, &QComboBox::activated, this, &TControledt::ComboBox1Change);
    // The first call, with no object, disables the line buttons and hides the chooser until the
    // inspector reports an object.
    ExInspector1->OnChangeObject = [this](QObject* o) { objectChanged(o); };
    objectChanged(nullptr);

    resize(380, 520);
    // The window is centred on the primary screen when there is one; otherwise it keeps its
    // default place.
    if (const QScreen* s = QGuiApplication::primaryScreen())
        move(s->availableGeometry().center() - rect().center());
}

// Decided by the object's class through inherits, so subclasses of TChart count too.
bool TControledt::isChart(QObject* o) const { return o && o->inherits("TChart"); }

// A chart, or one of its series or axes opened from it.
bool TControledt::belongsToChart(QObject* o) const
{
    // Walks up the parent chain, starting at the object itself, so a series or axis with a chart
    // as an ancestor counts.
    for (; o; o = o->parent())
        if (isChart(o))
            return true;
    return false;
}

void TControledt::objectChanged(QObject* o)
{
    const bool chart = isChart(o);
    // Adding and removing lines works only on the chart itself, not on a series shown from it.
    AddLine->setEnabled(chart);
    DeleteLine->setEnabled(chart);
    // The chooser stays while a line of the chart is shown.
    if (!belongsToChart(o))
        ComboBox1->hide();
}

void TControledt::inspect(QObject* o)
{
    ExInspector1->InspectObject(o);
    if (isChart(o))
        fillSeries(seriesTitles(o));
}

void TControledt::fillSeries(const QStringList& titles)
{
    ComboBox1->clear();
    ComboBox1->addItems(titles);
    // After a refill no line is chosen, in the box or in ChosenSeries, so the user must pick
    // again.
    ComboBox1->setCurrentIndex(-1);
    ChosenSeries = -1;
    ComboBox1->show();
}

QStringList TControledt::seriesTitles(QObject* chart) const
{
    QStringList titles;
    if (!chartSeries || !isChart(chart))
        return titles;
    // Asks for series by index until the callback returns null. An untitled series gets a made-up
    // name, e.g. the third becomes Series3.
    for (int i = 0;; ++i) {
        QObject* s = chartSeries(chart, i);
        if (!s)
            break;
        const QString t = s->property("Title").toString();
        titles << (t.isEmpty() ? QStringLiteral("Series") + QString::number(i + 1) : t);
    }
    return titles;
}

void TControledt::refreshSeriesTitles()
{
    QObject* chart = currentComponent ? currentComponent() : nullptr;
    // This acts only while the chooser shows lines and the current component is a chart.
    if (ComboBox1->isHidden() || !belongsToChart(ExInspector1->InspectedObject()) || !isChart(chart))
        return;
    const QStringList titles = seriesTitles(chart);
    // A different count means lines were added or removed. The texts are then left alone, since
    // only fillSeries rebuilds the list. Renaming in place keeps the chosen index.
    if (titles.size() != ComboBox1->count())
        return;
    for (int i = 0; i < titles.size(); ++i)
        ComboBox1->setItemText(i, titles[i]);
}

void TControledt::BackClick()
{
    if (QObject* c = currentComponent ? currentComponent() : nullptr)
        ExInspector1->InspectObject(c);
}

void TControledt::BackMenuClick() { ExInspector1->InspectObject(currentComponent ? currentComponent() : nullptr); }

void TControledt::ComboBox1Change(int index)
{
    // The index is kept even when the series can't be looked up.
    ChosenSeries = index;
    if (index == -1 || !chartSeries || !currentComponent)
        return;
    QObject* chart = currentComponent();
    // The series comes from the current component, not from the inspected object, which may
    // already be a series.
    if (QObject* s = isChart(chart) ? chartSeries(chart, index) : nullptr)
        ExInspector1->InspectObject(s);
}

void TControledt::ScriptsClick()
{
    QObject* o = ExInspector1->InspectedObject();
    // ScriptTarget is set even when no script editor opens.
    ScriptTarget = o;
    if (!o || !o->isWidgetType() || !editScript)
        return;
    editScript(o);
    // Inspecting null and then the object again makes the inspector rebuild its rows.
    ExInspector1->InspectObject(nullptr);
    ExInspector1->InspectObject(o); // the script row shows the stored text
}

void TControledt::AddClick()
{
    QObject* o = ExInspector1->InspectedObject();
    // The same warning covers a non-chart, a missing callback and a refused add.
    if (!isChart(o) || !addChartLine || !addChartLine(o)) {
        kvx::dialogs().messageBox(QStringLiteral("Линии добавляются только в график"), QString(), kvx::MsgIcon::Warning,
                                  kvx::MbOk);
        return;
    }
    fillSeries(seriesTitles(o));
}

void TControledt::DeleteLineClick()
{
    QObject* o = ExInspector1->InspectedObject();
    if (!isChart(o)) {
        kvx::dialogs().messageBox(QStringLiteral("Линии удаляются только из графика"), QString(), kvx::MsgIcon::Warning,
                                  kvx::MbOk);
        return;
    }
    // A removal that is refused or has no callback is silent and leaves the chooser as it is.
    if (removeChartLine && removeChartLine(o))
        fillSeries(seriesTitles(o));
}

void TControledt::DeleteObjectClick()
{
    QObject* o = ExInspector1->InspectedObject();
    if (!o || !deleteObject)
        return;
    // The inspector lets go of the object before deleteObject runs.
    ExInspector1->InspectObject(nullptr);
    deleteObject(o);
}

void TControledt::EditVarClick()
{
    if (editObjectVariable)
        editObjectVariable(ExInspector1->InspectedObject());
}

void TControledt::LinkClick()
{
    if (linkObjectToVariable)
        linkObjectToVariable();
}
