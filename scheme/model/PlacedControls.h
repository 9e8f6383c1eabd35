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
    // under `schemeFolder`. False with an error text fails the save.
    virtual bool collectForSave(const QString& schemeFolder, QList<BareTrackBarRecord>& bars,
                                QList<PlacedControlRecord>& controls, QString* error) = 0;

    // Loading: called once, after the whole file was read without error.
    // Legacy records come first in the file, the control records last.
    virtual void restoreFromLoad(const QString& schemeFolder, const QList<BareTrackBarRecord>& bars,
                                 const QList<LegacyComponentRecord>& legacy,
                                 const QList<PlacedControlRecord>& controls) = 0;

    // Run mode: shows the value text of variable `name` on `controls` (the
    // window's controls bound to it), in list order, by the rules of the
    // window's own element classes. Nothing for a window without control support.
    virtual void showValue(const QList<QPointer<QObject>>& controls, const QString& name, const QString& value)
    {
        (void)controls; (void)name; (void)value;
    }
};

// Keeps what a file held about its controls and gives it back unchanged on
// save, so a window without control support loses nothing between load and
// save. Legacy records become ordinary records built from their component files.
class VerbatimPlacedControls : public IPlacedControls {
public:
    bool collectForSave(const QString& schemeFolder, QList<BareTrackBarRecord>& bars,
                        QList<PlacedControlRecord>& controls, QString* error) override;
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
