/*
 * Carries out the main window's scheme editing commands and services. Most commands find the
 * active scheme window when they are called and return quietly when there is none; anything
 * touching a control also needs edit mode, through currentControl. A command that changes a
 * control sets the window model's modified flag. The binding commands look variables up in the one
 * shared VariableTable and drawn elements window by window in schemeWindows order.
 * schemeEditorSeams holds optional callbacks into the inspector and other editors, and each one is
 * checked before it is called.
 */
#include "SchemeEditingCommands.h"

#include "CommaText.h"
#include "Dialogs.h"
#include "MainCommands.h"
#include "SchemeForms.h"
#include "TForm1.h"
#include "StretchHandle.h"
#include "TMain.h"
#include "VariableTable.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QLabel>
#include <QListWidget>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QMetaProperty>
#include <QStatusBar>

namespace korvex {

namespace {

// Written after each copied component; paste ends a block on any line that starts with the shorter
// prefix "////-----".
const QString kSeparator = QStringLiteral("////------------");

// Only declared Qt properties of type QString count; indexOfProperty does not see dynamic
// properties.
bool hasStringProperty(const QObject* o, const char* name)
{
    const int i = o->metaObject()->indexOfProperty(name);
    return i >= 0 && o->metaObject()->property(i).metaType().id() == QMetaType::QString;
}

bool editMode(TMain* main) { return !main->runtime().ProcessMode; }

// The current control of the active window, when it is a control and the
// program is in edit mode.
QWidget* currentControl(TMain* main)
{
    TForm1* w = activeScheme(main);
    if (!w || !editMode(main))
        return nullptr;
    return qobject_cast<QWidget*>(w->currentComponent.data());
}

// Finds the status bar label named StatusPanel3, creating it as a permanent widget on first use so
// later calls reuse the same label.
QLabel* statusPanel(TMain* main)
{
    auto* l = main->statusBar()->findChild<QLabel*>(QStringLiteral("StatusPanel3"));
    if (!l) {
        l = new QLabel(main->statusBar());
        l->setObjectName(QStringLiteral("StatusPanel3"));
        main->statusBar()->addPermanentWidget(l);
    }
    return l;
}

// The drawn selection always moves by dx, dy pixels; the control also needs moveControl, a control
// as the last choice, and edit mode.
void nudge(TMain* main, int dx, int dy, bool moveControl)
{
    TForm1* w = activeScheme(main);
    if (!w)
        return;
    w->NudgeSelection(dx, dy);
    // The control moves only while it is what the engineer selected last.
    if (!moveControl || !w->controlChosen())
        return;
    if (QWidget* c = currentControl(main)) {
        c->move(c->x() + dx, c->y() + dy);
        // Only a moved control sets the flag here.
        w->model().modified = true;
    }
}

// The object editor, when it shows the control, shows its new variable.
void showNewBinding(QObject* c)
{
    // The inspector is refreshed only when it holds this very control; a missing callback is
    // skipped.
    SchemeEditorSeams& seams = schemeEditorSeams();
    if (seams.inspected != c)
        return;
    if (seams.inspect)
        seams.inspect(c);
    if (seams.inspectorCaption)
        seams.inspectorCaption(c->property("NamePerem").toString());
}

} // namespace

// One function-local instance, made on the first call and shared by every caller.
SchemeEditorSeams& schemeEditorSeams()
{
    static SchemeEditorSeams s;
    return s;
}

QList<TForm1*> schemeWindows(TMain* main)
{
    QList<TForm1*> out;
    const auto list = main->mdiArea()->subWindowList(QMdiArea::CreationOrder);
    // Walking creation order backwards puts the newest window first; subwindows that are not
    // scheme windows are skipped.
    for (qsizetype i = list.size() - 1; i >= 0; --i)
        if (auto* f = qobject_cast<TForm1*>(list[i]->widget()))
            out.append(f);
    return out;
}

// One pixel per command; these four also move a selected control, while N23Click and N22Click move
// only the drawn selection.
void N84Click(TMain* main) { nudge(main, 0, -1, true); }
void N85Click(TMain* main) { nudge(main, 0, 1, true); }
void N86Click(TMain* main) { nudge(main, -1, 0, true); }
void N87Click(TMain* main) { nudge(main, 1, 0, true); }
void N23Click(TMain* main) { nudge(main, -1, 0, false); }
void N22Click(TMain* main) { nudge(main, 1, 0, false); }

void N99Click(TMain* main)
{
    if (QWidget* c = currentControl(main))
        c->raise();
}

void N100Click(TMain* main)
{
    if (QWidget* c = currentControl(main)) {
        c->lower();
        activeScheme(main)->Image1->lower(); // the drawing surface stays behind everything
    }
}

void N41Click(TMain* main)
{
    TForm1* w = activeScheme(main);
    if (!w)
        return;
    // A selected control is modified in the object editor.
    if (w->controlChosen() && currentControl(main)) {
        w->N15Click();
        return;
    }
    // A selected label is edited before a selected element; an index of 0 means nothing is
    // selected.
    if (w->model().selectedLabel)
        w->EditVariable(w->model().selectedLabel);
    else if (w->model().selectedElement)
        w->EditElement(w->model().selectedElement);
}

void DeleteCommand(TMain* main)
{
    TForm1* w = activeScheme(main);
    if (!w)
        return;
    // Only what the last choice on the window selected goes: the control
    // chosen by its popup or by a drop, or else what the last press on the
    // drawing surface selected (never a control edited earlier).
    if (w->controlChosen()) {
        w->N17Click();
        return;
    }
    w->DeleteSelection();
    // Redrawn so that the deleted items disappear.
    w->DrawScheme();
}

// Each control on the stretch handle is copied as its text lines followed by kSeparator, all
// joined with CRLF; with no controls the clipboard is left as it was.
void N71Click(TMain* main)
{
    TForm1* w = activeScheme(main);
    if (!w)
        return;
    // The engineer's control, not what a run showed on it.
    QStringList lines;
    for (QObject* c : w->StretchHandle1->controls()) {
        lines << w->placedControls()->engineersComponentText(c).split(QStringLiteral("\r\n"));
        lines << kSeparator;
    }
    if (!lines.isEmpty())
        QGuiApplication::clipboard()->setText(lines.join(QStringLiteral("\r\n")));
}

// Lines gather into a block until a line starting with the marker, and then that block is pasted
// as one component. For example "A\nB\n////------------\nC" makes one control from "A\r\nB" and
// reports "C" as left over. Each pasted control is attached to the stretch handle, which is
// detached before the loop starts.
int PasteText(TMain* main, const QString& clipboard)
{
    TForm1* w = activeScheme(main);
    if (!w)
        return 0;
    w->StretchHandle1->Detach();
    QStringList block, problems;
    int made = 0;
    const QStringList lines = QString(clipboard).replace(QStringLiteral("\r\n"), QStringLiteral("\n")).split(QLatin1Char('\n'));
    for (const QString& line : lines) {
        if (!line.contains(QStringLiteral("////-----"))) {
            block << line;
            continue;
        }
        // A marker line with an empty block, as at the start or after another marker, pastes
        // nothing.
        if (line.startsWith(QStringLiteral("////-----")) && !block.isEmpty()) {
            QString err;
            if (QObject* c = w->placedControls()->pasteComponent(block.join(QStringLiteral("\r\n")), &err)) {
                w->attachGrab(c);
                ++made;
            } else {
                problems << err;
            }
            block.clear();
        }
        // A separator inside a line is dropped with the line.
    }
    // Leftovers made only of whitespace are ignored; a newline after the last separator leaves a
    // block of one empty line.
    if (!block.isEmpty() && !block.join(QString()).trimmed().isEmpty())
        problems << QStringLiteral("текст после последнего разделителя не вставлен");
    if (made)
        w->model().modified = true;
    // A clean paste clears the panel; otherwise every problem is listed, separated by "; ".
    statusPanel(main)->setText(problems.isEmpty() ? QString()
                                                  : QStringLiteral("Вставка: ") + problems.join(QStringLiteral("; ")));
    return made;
}

void N72Click(TMain* main)
{
    PasteText(main, QGuiApplication::clipboard()->text());
}

// ---- Binding by name ------------------------------------------------------------

QStringList FillVariableSearchList(TMain* main)
{
    QStringList out;
    const VariableTable& vars = main->runtime().vars();
    // Variables are numbered from 1 up to count inclusive.
    for (int i = 1; i <= vars.count(); ++i)
        if (!vars.at(i).Perem.isEmpty())
            out << vars.at(i).Perem;
    return out;
}

void LinkObjectToVariable(TMain* main)
{
    TSearch_perem dlg;
    dlg.setWindowTitle(QStringLiteral("Cвязать объект с переменной:")); // the first letter is a Latin C
    dlg.Caption->setText(dlg.windowTitle());
    // The list holds the variable names and then the element names of every scheme window;
    // duplicates are not removed.
    QStringList names = FillVariableSearchList(main);
    for (TForm1* w : schemeWindows(main)) {
        const scheme::SchemeModel& m = w->model();
        for (int e = 1; e <= m.elementCount; ++e)
            if (m.element(e).used && !m.element(e).name.isEmpty())
                names << m.element(e).name;
    }
    dlg.ListBoxPerems->addItems(names);
    if (kvx::dialogs().execDialog(dlg) != QDialog::Accepted)
        return;
    const QString name = dlg.chosen();
    QWidget* c = currentControl(main);
    // Cancelling, an empty choice, no control in edit mode, or a control without a QString
    // NamePerem all change nothing.
    if (name.isEmpty() || !c || !hasStringProperty(c, "NamePerem"))
        return;
    // Only the name is set; no variable is created here.
    c->setProperty("NamePerem", name);
    activeScheme(main)->model().modified = true;
    showNewBinding(c);
}

void RenameBoundVariable(TMain* main, const QString& oldName, const QString& newName)
{
    // The active window is used, or else the newest scheme window; with no scheme window nothing
    // is renamed.
    TForm1* any = activeScheme(main);
    if (!any && !schemeWindows(main).isEmpty())
        any = schemeWindows(main).first();
    if (any)
        TForm1::RenameBoundVariable(*any->host(), oldName, newName);
}

void DeleteVariableByName(TMain* main, const QString& name)
{
    if (name.isEmpty())
        return;
    const bool edit = editMode(main);
    VariableTable& vars = main->runtime().vars();
    for (TForm1* w : schemeWindows(main)) {
        // The index is looked up again for each window, so once the name is no longer in the table
        // the remaining windows are skipped.
        const int i = vars.indexOf(name);
        if (!i)
            continue;
        // The selection is set only around the deletion; in run mode the window is just selected,
        // cleared and redrawn, and nothing is deleted.
        w->model().selectedLabel = i;
        if (edit)
            w->DeleteLabel(i);
        w->model().selectedLabel = 0;
        w->DrawScheme();
    }
    // A second pass deletes the drawn element of that name in every window that has one.
    for (TForm1* w : schemeWindows(main)) {
        const int e = w->findElementByName(name);
        if (!e)
            continue;
        w->model().selectedElement = e;
        if (edit)
            w->DeleteElement(e);
        w->model().selectedElement = 0;
        w->DrawScheme();
    }
}

bool EditVariableByName(TMain* main, const QString& name)
{
    if (name.isEmpty())
        return false;
    const QList<TForm1*> windows = schemeWindows(main);
    if (windows.isEmpty())
        return false;
    const bool edit = editMode(main);
    // A variable in the table wins over elements and is selected in the newest window; the result
    // is true once the name is found, even in run mode where no editor opens.
    const int i = main->runtime().vars().indexOf(name);
    if (i) {
        TForm1* w = windows.first();
        w->model().selectedLabel = i;
        if (edit)
            w->EditVariable(i);
        return true;
    }
    for (TForm1* w : windows) {
        const int e = w->findElementByName(name);
        if (!e)
            continue;
        w->model().selectedElement = e;
        if (edit)
            w->EditElement(e);
        return true;
    }
    return false;
}

void EditObjectVariable(TMain* main, QObject* object)
{
    // The inspector's object, when it still has one; a control that is gone
    // (its window closed) is never touched. Both are watched across the
    // input box below as well.
    const QPointer<QObject> o = schemeEditorSeams().inspected ? schemeEditorSeams().inspected.data() : object;
    const QPointer<TForm1> w = activeScheme(main);
    if (!o || !w || !currentControl(main) || !hasStringProperty(o, "NamePerem"))
        return;
    QString name = o->property("NamePerem").toString();
    // Only value texts, track bars and pictures get a new variable when their name is unknown;
    // other objects just open an existing one or show a message.
    const bool valueText = o->inherits("TStaticTextVs"), bar = o->inherits("TPTrackBarVs"), picture = o->inherits("TimageVS");
    if (!valueText && !bar && !picture) {
        if (!name.isEmpty())
            EditVariableByName(main, name);
        else
            kvx::dialogs().showMessage(QStringLiteral("К объекту не привязана переменная!"));
        return;
    }
    if (EditVariableByName(main, name))
        return;
    VariableTable& vars = main->runtime().vars();
    const qsizetype windows = schemeWindows(main).size();
    // Suggested name, e.g. 2 windows, 10 variables and 5 elements on the active window give
    // "pot32" (or "img32" for a picture).
    QString answer = (picture ? QStringLiteral("img") : QStringLiteral("pot"))
                     + QString::number(windows * (vars.count() + w->model().elementCount + 1));
    const bool typed = kvx::dialogs().inputQuery(QStringLiteral("Введите имя новой переменной"), QString(), answer);
    // The input box is modal, so the object or window may have been destroyed while it was open;
    // the QPointers turn null then.
    if (!o || !w)
        return;
    if (typed && !answer.isEmpty()) {
        o->setProperty("NamePerem", answer);
        w->model().modified = true;
        showNewBinding(o);
    }
    // Read again: after a cancel the old name is kept and may still be unknown, in which case the
    // variable is created below.
    name = o->property("NamePerem").toString();
    if (name.isEmpty())
        return;
    // A name that already exists binds to that variable; no second one is made.
    if (!vars.indexOf(name)) {
        QString err;
        const int n = vars.add(Tx2(), &err);
        if (!n) {
            kvx::dialogs().messageBox(err, QString(), kvx::MsgIcon::Warning, kvx::MbOk);
            return;
        }
        // The new variable gets a label at 0, 0 on the active window.
        w->CreateLabel(0, 0, QString(), 0, n);
        vars.at(n).ValueStr = valueText ? o->property("Caption").toString() : bar ? QStringLiteral("???") : name;
        vars.rename(n, name);
    }
    EditVariableByName(main, name);
}

// ---- Window services ---------------------------------------------------------------

QString statusPanelText(TMain* main)
{
    return statusPanel(main)->text();
}

void ShowComponentStatusText(TMain* main, QObject* sender)
{
    if (!sender)
        return;
    QLabel* panel = statusPanel(main);
    const bool hasName = hasStringProperty(sender, "NamePerem");
    // A non-empty hint wins, then the variable name; a control with an empty hint and no name
    // leaves the panel unchanged, while one without the hint property clears it when it has no
    // name.
    if (hasStringProperty(sender, "HintOnStatusBar")) {
        const QString hint = sender->property("HintOnStatusBar").toString();
        if (!hint.isEmpty())
            panel->setText(hint);
        else if (hasName)
            panel->setText(sender->property("NamePerem").toString());
        return;
    }
    panel->setText(hasName ? sender->property("NamePerem").toString() : QString());
}

void CountSchemeItems(TMain* main)
{
    const VariableTable& vars = main->runtime().vars();
    // Visible variables are counted once and added to each window's own item count.
    int labels = 0;
    for (int i = 1; i <= vars.count(); ++i)
        if (vars.at(i).Visible)
            ++labels;
    for (TForm1* w : schemeWindows(main))
        w->model().itemCount = labels + w->model().countOwnItems();
}

void RefillGraphList(TMain* main)
{
    if (schemeEditorSeams().refillGraphList)
        schemeEditorSeams().refillGraphList(main);
}

void GoToScheme(TMain* main, const QString& name)
{
    QMdiArea* area = main->mdiArea();
    const int n = int(area->subWindowList().size());
    for (int i = 0; i <= n; ++i) {
        QMdiSubWindow* s = area->activeSubWindow();
        auto* f = s ? qobject_cast<TForm1*>(s->widget()) : nullptr;
        if (f && f->model().schemeName == name)
            return;
        if (i < n)
            area->activateNextSubWindow();
    }
    kvx::dialogs().showMessage(QStringLiteral("Панель ") + name + QStringLiteral(" не найдена."));
}

void SetZoom(TMain* main, int percent)
{
    TForm1* w = activeScheme(main);
    // A zero or negative percent is ignored.
    if (!w || percent <= 0)
        return;
    w->SetZoom(percent);
    w->DrawScheme();
}

} // namespace korvex
