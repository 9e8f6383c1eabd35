#pragma once
#include "ScriptMemo.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTabWidget;
class Runtime;
class ScriptEngine;
class ScriptTimerList;

// The script editor form: one script editor and OK / Отмена. Used for the
// start-up script and the on-change scripts of variables (comma text).
class TRedScriptTX : public QDialog {
    Q_OBJECT
public:
    explicit TRedScriptTX(QWidget* parent = nullptr);

    TScriptMemo* ScriptMemo1 = nullptr;
    QPushButton* Button1 = nullptr; // OK
    QPushButton* Button2 = nullptr; // Отмена

    // Fills the editor's constants and completion list: the pick-list
    // names followed by the script words.
    void setNames(const QStringList& pickListNames, const QStringList& scriptWords);
};

// The element script dialog: the action script of a scheme element (its
// HelpKeyword, one statement per line).
class TRedScripts2 : public QDialog {
    Q_OBJECT
public:
    explicit TRedScripts2(QWidget* parent = nullptr);

    QTabWidget* PageControl1 = nullptr; // one page "Редактор сценариев"
    TScriptMemo* ScriptMemo1 = nullptr;
    QPushButton* Button1 = nullptr; // OK
    QPushButton* Button2 = nullptr; // Отмена

    void setNames(const QStringList& pickListNames, const QStringList& scriptWords);
    // The element whose HelpKeyword OK writes: the editor shows its script
    // (a single blank when it has none) and the caption names it.
    void setTarget(QObject* element);
    QObject* target() const { return m_target; }
    // What OK does: the editor's lines, each followed by CR LF, into the
    // element's HelpKeyword.
    void store();

private:
    QPointer<QObject> m_target;
};

// The timer script dialog.
class TRedScripttim : public QDialog {
    Q_OBJECT
public:
    explicit TRedScripttim(QWidget* parent = nullptr);

    QPlainTextEdit* Memo1 = nullptr;  // the script, one statement per line
    QSpinBox* SpinEdit1 = nullptr;    // the interval in milliseconds
    QPlainTextEdit* Memo2 = nullptr;  // words to copy from
    QPushButton* Button1 = nullptr;   // OK
    QPushButton* Button2 = nullptr;   // Отмена

    QStringList scriptLines() const;
    void setScriptLines(const QStringList& lines);
};

// The timer list dialog ("Список таймеров") over the program's script timers.
class TRedTimer : public QDialog {
    Q_OBJECT
public:
    TRedTimer(ScriptTimerList& timers, ScriptEngine& engine, Runtime& rt, QWidget* parent = nullptr);

    QListWidget* ListBox1 = nullptr;
    QPushButton* ButtonOk = nullptr;
    QPushButton* ButtonCancel = nullptr;
    QPushButton* Button1 = nullptr; // Добавить
    QPushButton* Button2 = nullptr; // Удалить
    QPushButton* Button3 = nullptr; // Програм-ть

    // Fills ListBox1 from the timer list.
    void refill();
    void Button1Click(); // add a timer
    void Button2Click(); // delete the selected timer
    void Button3Click(); // program the selected timer

private:
    ScriptTimerList& m_timers;
    ScriptEngine& m_engine;
    Runtime& m_rt;
    int m_editing = -1;
};

namespace scripts {

// "Список таймеров": the timer list dialog, modal.
void N50Click(ScriptTimerList& timers, ScriptEngine& engine, Runtime& rt, QWidget* parent = nullptr);

// Edits a script held as comma text in the script editor form; true, with
// `script` replaced, when the engineer pressed OK.
bool editCommaScript(ScriptEngine& engine, Runtime& rt, const QString& caption, QString& script,
                     QWidget* parent = nullptr);

// The start-up events editor: an empty start-up script first becomes the
// statement that does nothing (quote, blank, quote).
bool editStartupScript(ScriptEngine& engine, Runtime& rt, QString& startupScript, QWidget* parent = nullptr);

// The element script dialog for one placed element; true when OK stored
// the script into its HelpKeyword.
bool editElementScript(ScriptEngine& engine, Runtime& rt, QObject* element, QWidget* parent = nullptr);

} // namespace scripts
