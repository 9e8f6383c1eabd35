#pragma once
#include <QObject>
#include <QString>
#include <QStringList>

class Runtime;
class ScriptEngine;
namespace evalcomp {
struct EvalResult;
}

// What the script procedures need of the main window and its open scheme
// windows. Windows are numbered 0..windowCount()-1 from the least recently
// active to the active one: a search takes the first match in that order.
// The program implements it over its MDI area; tests give a fake.
class IScriptWindows {
public:
    virtual ~IScriptWindows() = default;
    virtual int windowCount() const = 0;
    virtual QString schemeName(int w) const = 0;
    virtual int zoomPercent(int w) const = 0;
    // Sets the zoom of the drawing and redraws it.
    virtual void setZoomPercent(int w, int percent) = 0;
    // The components the window owns (its placed element controls), in
    // creation order.
    virtual QObjectList components(int w) const = 0;
    virtual void bringToFront(int w) = 0;
    // The main window's zoom box shows the percent.
    virtual void showZoomPercent(int percent) = 0;
    // Status bar hidden, the main window and every scheme window maximized
    // without border.
    virtual void fullscreen() = 0;
    // The font size in points of a component that has a font.
    virtual bool fontSize(QObject* component, int& points) const = 0;
    virtual void setFontSize(QObject* component, int points) = 0;
};

// The script procedures that act on the main window, the scheme windows and
// their element controls, variables, programs and devices. install()
// registers them with the script engine; each takes the statement's
// arguments (argument 1, the condition, has held already).
class ScriptProcedures {
public:
    ScriptProcedures(ScriptEngine& engine, Runtime& rt);

    // Registers "Показать_сообщение", "Записать_значения", "Масштаб",
    // "Fullscreen", "Записать_значение_в_переменную", "SetNewStringProp",
    // "SetNewIntProp", "Проиграть_звук", "Изменить_текст",
    // "Перейти_на_схему", "Запустить_программу" and "Записать_ModBus".
    void install();

    void setWindows(IScriptWindows* windows) { m_windows = windows; }
    IScriptWindows* windows() const { return m_windows; }
    // The folder that relative program and sound names are taken from
    // (the executable's folder unless set).
    void setProgramDir(const QString& dir) { m_programDir = dir; }
    QString programDir() const;

    // A message into the journal of that name with the time "hh:nn:ss",
    // through "Записать_в_журнал_сообщение"; nothing for an empty name.
    void WriteJournalMessage(const QString& journalName, const QString& text);

    // Longest program path and parameter text "Запустить_программу" takes.
    static constexpr int MaxProgramPath = 254;
    static constexpr int MaxProgramParameters = 250;

    void ShowMessage(const QStringList& args);
    void WriteValues(const QStringList& args);
    void Zoom(const QStringList& args);
    void Fullscreen(const QStringList& args);
    void WriteVariable(const QStringList& args);
    void SetNewStringProp(const QStringList& args);
    void SetNewIntProp(const QStringList& args);
    void PlaySoundFile(const QStringList& args);
    void ChangeText(const QStringList& args, const QString& context);
    void GotoScheme(const QStringList& args);
    void RunProgram(const QStringList& args);
    void WriteModbus(const QStringList& args);

    // The first component of that name (ignoring case) in the window search
    // order that `accept` takes (all when empty); nullptr when none.
    QObject* findComponent(const QString& name, bool staticTextOnly = false) const;
    // The same for components of class `className` (or derived from it).
    QObject* findComponentOfClass(const QString& name, const char* className) const;
    // The published property of that name (ignoring case): its index, or -1.
    static int publishedProperty(const QObject* component, const QString& name);

private:
    bool drawnElementLeftUnknown(const evalcomp::EvalResult& r, const QString& target);
    // The component for the property procedures; its absence is said.
    QObject* componentOrMessage(const QString& name) const;

    ScriptEngine& m_engine;
    Runtime& m_rt;
    IScriptWindows* m_windows = nullptr;
    QString m_programDir;
};
