#pragma once
#include <QObject>
#include <QPointer>
#include <QString>
#include <functional>

class TMain;
class TForm1;

// The main window's commands and services of scheme editing: the editing
// commands of the menus on the active scheme window, the clipboard, binding
// controls to variables by name across every scheme window, and the window
// services (status text, counts, window lookup, zoom).
namespace korvex {

// Editors of other parts of the program, installed when they exist.
struct SchemeEditorSeams {
    std::function<void(QObject*)> inspect;                 // nullptr empties the inspector
    std::function<void()> showInspector;
    std::function<void(const QString&)> inspectorCaption;  // the inspector's variable name label
    std::function<void(QObject*)> chartDialog;
    std::function<void(const QString&)> archiveWindow;
    std::function<bool(QString& commaText)> scriptEditor;  // the script text editor form; false when cancelled
    std::function<void(TMain*)> refillGraphList;
    // What the inspector holds; empty again once that control is freed (its
    // window closed, the control deleted).
    QPointer<QObject> inspected;
};
SchemeEditorSeams& schemeEditorSeams();

QList<TForm1*> schemeWindows(TMain* main); // last to first in the child order

// Editing commands.
void N84Click(TMain* main); // "Вверх"
void N85Click(TMain* main); // "Вниз"
void N86Click(TMain* main); // "Влево"
void N87Click(TMain* main); // "Вправо"
void N23Click(TMain* main); // "Влево" (old menu: labels and drawn elements only)
void N22Click(TMain* main); // "Вправо" (old menu)
void N99Click(TMain* main); // "Объект на передний план"
void N100Click(TMain* main); // "Объект на задний план"
void N41Click(TMain* main); // "Модифицировать"
void DeleteCommand(TMain* main); // "Удалить": what is selected now (a control or the drawn selection)
void N71Click(TMain* main); // "Копировать"
void N72Click(TMain* main); // "Вставить"
void N63Click(TMain* main); // "События при запуске"

// Pastes the component texts of a clipboard text; returns how many controls were made.
int PasteText(TMain* main, const QString& clipboard);

// Binding by name.
void LinkObjectToVariable(TMain* main);              // "Связать с переменой"
void RenameBoundVariable(TMain* main, const QString& oldName, const QString& newName);
void DeleteVariableByName(TMain* main, const QString& name);
bool EditVariableByName(TMain* main, const QString& name);
void EditObjectVariable(TMain* main, QObject* object);
QStringList FillVariableSearchList(TMain* main);      // the non-empty variable names

// Window services.
void ShowComponentStatusText(TMain* main, QObject* sender);
void CountSchemeItems(TMain* main);
void RefillGraphList(TMain* main);
void GoToScheme(TMain* main, const QString& name);
void SetZoom(TMain* main, int percent);
QString statusPanelText(TMain* main); // the fourth panel of the status bar

} // namespace korvex
