#pragma once
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <array>

namespace scheme {

// One placed element control as the scheme file keeps it: class name,
// component name (may be empty) and the component text joined into one line.
struct PlacedControlRecord {
    QString className;
    QString componentName;
    QString componentLine;
    bool operator==(const PlacedControlRecord&) const = default;
};

// A track bar without a component name: its hint and Tag, Left, Top, Width,
// Height, Max, Min, brush colour, orientation code (1 horizontal, 2 vertical), Position.
struct BareTrackBarRecord {
    QString hint;
    std::array<qint32, 10> values{};
    bool operator==(const BareTrackBarRecord&) const = default;
};

// A control of the older form of the file: its properties are in
// "objects/<name>.obj" beside the scheme file.
struct LegacyComponentRecord {
    QString className;
    QString componentName;
    bool operator==(const LegacyComponentRecord&) const = default;
};

// The placed controls of one scheme window, as far as the scheme file is
// concerned. The window hands everything the file holds about its controls to
// this interface after a file was read completely, and asks it for the records
// when it saves.
class IPlacedControls {
public:
    virtual ~IPlacedControls() = default;

    // Saving: the bare track bars (block 5) and the control records (block 8)
    // in file order. May write the pictures of picture controls into folders
    // under `schemeFolder`; the files and folders that made (not those
    // written over) are appended to `made` when given. False with an error
    // text fails the save.
    virtual bool collectForSave(const QString& schemeFolder, QList<BareTrackBarRecord>& bars,
                                QList<PlacedControlRecord>& controls, QString* error, QStringList* made = nullptr) = 0;

    // Loading: called once, after the whole file was read without error.
    // Legacy records come first in the file, the control records last.
    virtual void restoreFromLoad(const QString& schemeFolder, const QList<BareTrackBarRecord>& bars,
                                 const QList<LegacyComponentRecord>& legacy,
                                 const QList<PlacedControlRecord>& controls) = 0;
    // What the last load could not show (controls of classes the window
    // has no code for, properties the controls lack), in the engineer's
    // words; empty when everything was shown. Such things are written back
    // as they were read.
    virtual QString loadNotes() const { return QString(); }

    // Run mode: shows the value text of variable `name` on `controls` (the
    // window's controls bound to it), in list order, by the rules of the
    // window's own element classes. Nothing for a window without control support.
    virtual void showValue(const QList<QPointer<QObject>>& controls, const QString& name, const QString& value)
    {
        (void)controls; (void)name; (void)value;
    }

    // Editing. The controls of the window in creation order.
    virtual QList<QObject*> components() const { return {}; }
    // Places a control of tool code `code` (above 100) at (x, y); nullptr when none was made.
    virtual QObject* placeTool(int x, int y, int code) { (void)x; (void)y; (void)code; return nullptr; }
    // The component text of a control ("object Name: TClass" ... "end").
    virtual QString componentText(QObject* control) { (void)control; return QString(); }
    // The component text as a save writes it: what run mode showed on the
    // control (captions, pictures) left out for the engineer's content (see
    // noteRunStart). "Копировать" copies this.
    virtual QString engineersComponentText(QObject* control) { return componentText(control); }
    // Reads a component text over an existing control; false (nothing
    // applied) when the text does not read.
    virtual bool applyComponentText(QObject* control, const QString& text, QString* error)
    {
        (void)control; (void)text;
        if (error)
            *error = QStringLiteral("нет поддержки компонентов");
        return false;
    }
    // Creates a copy of a component text under a new name, 20 units up and
    // left; nullptr with the reason when nothing was pasted.
    virtual QObject* pasteComponent(const QString& text, QString* error)
    {
        (void)text;
        if (error)
            *error = QStringLiteral("нет поддержки компонентов");
        return nullptr;
    }
    // The element's own dialog of "Специальные свойства" (two-state
    // pictures); false when the class has none.
    virtual bool specialProperties(QObject* control) { (void)control; return false; }
    // Edit mode lets controls be dragged within the window; run mode does not.
    virtual void setDragging(bool enabled) { (void)enabled; }
    // Run mode shows values on the controls (captions, pictures, positions):
    // not the engineer's content. Noted at the start and the end of run
    // mode; a later save writes the content as it was at the start, with
    // what was changed after the end.
    virtual void noteRunStart() {}
    virtual void noteRunEnd() {}
};

// Keeps what a file held about its controls and gives it back unchanged on
// save, so a window without control support loses nothing between load and
// save. Legacy records become ordinary records built from their component files.
class VerbatimPlacedControls : public IPlacedControls {
public:
    bool collectForSave(const QString& schemeFolder, QList<BareTrackBarRecord>& bars,
                        QList<PlacedControlRecord>& controls, QString* error, QStringList* made = nullptr) override;
    void restoreFromLoad(const QString& schemeFolder, const QList<BareTrackBarRecord>& bars,
                         const QList<LegacyComponentRecord>& legacy,
                         const QList<PlacedControlRecord>& controls) override;

    QList<BareTrackBarRecord> bars;
    QList<PlacedControlRecord> controls;
};

// The one-line form of a component text: the lines joined by ",", a line
// holding a blank, a control character, '"' or ',' put in double quotes with
// inner quotes doubled.
QString joinCommaText(const QStringList& lines);
// The reverse: items split at commas and blanks outside quotes.
QStringList splitCommaText(const QString& line);

// Paths of files named by a scheme file, kept inside the scheme's folders:
// empty when `name` is not a plain file name.
QString legacyComponentFile(const QString& schemeFolder, const QString& componentName);   // objects/<name>.obj
QString controlPictureFile(const QString& schemeFolder, const QString& subFolder, const QString& fileName); // img/..., ivs2/...

} // namespace scheme
