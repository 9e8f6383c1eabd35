#pragma once
#include <ComponentStream.h>

#include <QHash>
#include <QImage>
#include <QList>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QWidget>
#include <functional>

// The component factory of a scheme window: creates, names, places and wires
// the element control of a tool code, for a click on the scheme and for the
// scheme reader. Classes come from the element registry, so element classes
// of later libraries plug in by registering their class name.
class TPicture;

namespace elements {

// What the factory needs of the scheme window and the main window. Every
// member has a harmless default, so a window gives only what it has.
class IComponentHost {
public:
    virtual ~IComponentHost() = default;
    // Handlers of placed controls.
    virtual void componentClick(QObject* c) { (void)c; }
    virtual void componentMouseDown(QObject* c, Qt::MouseButton b, QPoint p) { (void)c; (void)b; (void)p; }
    virtual void componentContextPopup(QObject* c, QPoint p) { (void)c; (void)p; } // p: screen point
    virtual void componentEndDock(QObject* c) { (void)c; }
    virtual void showComponentStatusText(QObject* c) { (void)c; }
    virtual void controlChanged(QObject* c) { (void)c; } // the operator moved an input control
    virtual void specialProperties(QObject* c) { (void)c; } // double click on a trend chart
    // Editor steps of new controls.
    virtual void inspect(QObject* c) { (void)c; }
    virtual void setCurrentComponent(QObject* c) { (void)c; }
    virtual void editObjectVariable(QObject* c) { (void)c; }
    // The on/off picture pair dialog: kind 1 lamp pictures, 2 switch pictures.
    virtual void editPicturePair(QObject* c, int kind) { (void)c; (void)kind; }
    // Pending orientation of the create command (1 keeps picture proportions).
    virtual int pendingToolOrientation() const { return 0; }
    // Default picture of new picture controls.
    virtual QImage defaultPicture() const { return QImage(); }
    // Number for the default caption of a new text: windows × (variables + elements + 1).
    virtual int newTextNumber() const { return 0; }
    // Edit mode: placing is allowed.
    virtual bool editMode() const { return true; }
};

// One tool code of the factory.
struct FactoryRow {
    enum Step {
        Caption,        // text := "Кн " + name
        Click,          // click handler
        Hover,          // mouse-move handler (status text)
        Change,         // value-change handler
        NoMouseDown,    // no mouse-down handler
        NoPopup,        // no popup menu, no context popup
        NoContextPopup, // popup menu, but no context popup handler
        Transparent, Stretch, Visible, ProportionalTrue,
        Prop,           // Proportional := pending orientation is 1
        Picture,        // default picture
        Front,          // bring to front
        Inspect, Current,
        VariableStep,   // bind a new variable (placing only)
        Hand,           // hand cursor
        Text0000, TextUstavka, Ustavka, SwitchOn,
        LampPictures, SwitchPictures, // picture pair dialog (placing only)
        LampLook, SwitchLook,         // the drawn lamp or switch pictures to start with (placing only)
        OpenPicture,    // picture file dialog (placing only)
        AskText,        // input box for the caption (placing only)
        AutoSizeOff,
        Signal,         // SignalSettings.Name1 := "Имя1", Name2 := ""
        SignalEmpty,    // SignalSettings.Name1, Name2 := ""
        TrendChannels,  // the eight channels' names emptied, then a text pass
        ColBitTexts,    // TextOff, TextOn := "Кн " + name
        ChartNoZoom,    // AllowPanning pmNone, AllowZoom False
        TimerChart,     // AllowZoom False, Interval 1000, double click, labels separation 0
    };
    int code = 0;
    const char* className = nullptr; // nullptr: the code creates nothing
    const char* prefix = "";
    int a = 6988, b = 1788;
    QList<Step> steps;
};

// The factory table; nullptr for a code without a row.
const FactoryRow* factoryRow(int code);
// The scheme reader's code of a class name (0 when the reader has none).
// Both blocks of the file know the same classes: a string list placed from
// the menu ("Список строк") comes back from the newer block as well.
int classCode(const QString& className);

// A valid component name: a letter or "_" first, then letters, digits, "_".
bool isValidComponentName(const QString& name);

class ComponentFactory {
public:
    ComponentFactory(QWidget* window, IComponentHost* host);

    QWidget* window() const { return m_window; }
    IComponentHost* host() const { return m_host; }

    // A new control of a tool code at (x, y), named with the row's prefix and
    // a random number, with every setting of its row and the finishing step
    // a loaded control gets. nullptr for codes without a row or whose class
    // is not available.
    QObject* CreateSchemeComponent(int code, int x, int y);
    // A control for the scheme reader: named `name` (a new name when that is
    // taken or not valid), at (0, 0), with the row's settings but none of the
    // editor steps. The reader applies its text and runs the finishing step.
    QObject* createForLoad(int code, const QString& name);

    // The placing step of a click on the scheme (edit mode; codes above 100).
    // True when a control was created.
    bool PlaceTool(int x, int y, int code);

    // The newest control of a class family (the class name of the row).
    QObject* lastCreated(const QString& className) const { return m_last.value(className); }
    // The placed controls in creation order.
    QList<QObject*> components() const;
    // Takes a control created elsewhere (for example pasted) into the order.
    void adopt(QObject* c);

    // A free name: `wanted` when valid and free, else prefix + random number.
    QString uniqueName(const QString& wanted, const FactoryRow& row) const;
    bool nameTaken(const QString& name, const QObject* except = nullptr) const;

private:
    QObject* create(int code, int x, int y, const QString* loadName);
    void wire(QObject* c, const FactoryRow& row);
    void applyStep(QObject* c, FactoryRow::Step s, bool placing);

    QWidget* m_window;
    IComponentHost* m_host;
    IComponentHost m_noHost;
    QHash<QString, QPointer<QObject>> m_last;
    mutable quint64 m_seq = 0;
    // The picture chosen for the control being placed (none: the default stays).
    const TPicture* m_chosenPicture = nullptr;
};

// Sets a property by dotted path ("SignalSettings.Name1"); false when the
// object has no such property.
bool setPropertyPath(QObject* o, const QString& path, const QVariant& value);

} // namespace elements
