#pragma once
#include "ComponentFactory.h"

#include <PlacedControls.h>

#include <QHash>
#include <QPointer>
#include <QStringList>
#include <memory>

namespace elements {

// The placed element controls of one scheme window as the scheme file keeps
// them: the records of class name, component name and component text, the
// pictures of TImagePic and TImageVS2 in "img" and "ivs2" beside the file,
// and the older form with one component file per control in "objects".
class SchemeControls : public scheme::IPlacedControls {
public:
    SchemeControls(QWidget* window, IComponentHost* host);

    // One picture of a control as it stands: its graphic's class and bytes.
    struct PictureCopy {
        QString graphicClass;
        QByteArray bytes;
        bool operator==(const PictureCopy&) const = default;
    };

    ComponentFactory& factory() { return m_factory; }

    bool collectForSave(const QString& schemeFolder, QList<scheme::BareTrackBarRecord>& bars,
                        QList<scheme::PlacedControlRecord>& controls, QString* error,
                        QStringList* made = nullptr) override;
    void restoreFromLoad(const QString& schemeFolder, const QList<scheme::BareTrackBarRecord>& bars,
                         const QList<scheme::LegacyComponentRecord>& legacy,
                         const QList<scheme::PlacedControlRecord>& controls) override;
    // The display rule of the window's own element classes (track bars,
    // progress bars, cylinder gauges, two-state pictures, value texts,
    // two-glyph switches); instrument widgets are left to the main change operation.
    void showValue(const QList<QPointer<QObject>>& controls, const QString& name, const QString& value) override;
    QString loadNotes() const override { return m_notes; }

    // Editing (see IPlacedControls).
    QList<QObject*> components() const override { return m_factory.components(); }
    QObject* placeTool(int x, int y, int code) override;
    QString componentText(QObject* control) override;
    QString engineersComponentText(QObject* control) override;
    bool applyComponentText(QObject* control, const QString& text, QString* error) override;
    QObject* pasteComponent(const QString& text, QString* error) override;
    bool specialProperties(QObject* control) override;
    void setDragging(bool enabled) override;
    void noteRunStart() override;
    void noteRunEnd() override;

    // The controls a save stores, in creation order.
    QList<QObject*> storedControls() const;

    // Creates the component of a component text in the window: a registered
    // class of the factory table only, under a new name, 20 units further left
    // and up than stored. nullptr when the text cannot be read or names a
    // class that cannot be created; the reason goes into the messages.
    QObject* PasteComponents(const QString& componentText);

    // What the last load or paste left aside (unknown classes, properties a
    // class lacks, unreadable texts), one line each.
    const QStringList& messages() const { return m_messages; }
    void clearMessages() { m_messages.clear(); }

    // Picture used in place of the pictures of picture controls in their text.
    void setPlaceholder(const QString& graphicClass, const QByteArray& bytes)
    {
        m_placeholderClass = graphicClass;
        m_placeholderBytes = bytes;
    }

private:
    // A record of the file whose class the window cannot show: written back
    // as read, in its place among the others (`after`: the control that
    // came before it in creation order; none: it goes last).
    struct KeptRecord {
        scheme::PlacedControlRecord record;
        QPointer<QObject> after;
    };
    // A control as it was loaded: its record as read, its text right after
    // the load (while the text is the same, the record is written back as
    // read), and what of the record it could not take.
    struct LoadedRecord {
        QPointer<QObject> control;
        scheme::PlacedControlRecord record;
        QStringList asLoaded;
        QList<TextProperty> asideProperties;
        QList<TextObject> asideChildren;
    };

    TextObject textTree(QObject* c);
    // Applies one record: the control made (nullptr when none was). A record
    // whose text names another class than its class line makes none, and
    // that class goes into `mismatch`.
    QObject* applyRecord(const scheme::PlacedControlRecord& record, const QString& text, const QString& schemeFolder,
                         QString* mismatch = nullptr);
    QObject* createFromText(const TextObject& obj, int code, const QString& name, ReadReport* report = nullptr);
    QObject* lastStored() const;
    void loadPictures(QObject* c, const QString& schemeFolder);

    // A control's text and the pictures kept in files beside the scheme, at
    // the start of the last run (the engineer's, merged with what was
    // changed after an earlier run) and at its end.
    struct RunNote {
        QPointer<QObject> control;
        TextObject atStart;
        TextObject atEnd;
        QList<PictureCopy> picturesAtStart;
        QList<PictureCopy> picturesAtEnd;
        bool ended = false;
    };
    // The engineer's text of a control whose text is `now`.
    TextObject engineerText(QObject* c, const TextObject& now) const;
    // The engineer's pictures of a control, one per picture slot: run mode
    // shows its values in them (the on, off or no-state picture); a picture
    // is the engineer's as at the run's start unless it changed since the
    // run ended.
    QList<PictureCopy> engineerPictures(QObject* c) const;

    QWidget* m_window;
    ComponentFactory m_factory;
    QHash<const QObject*, RunNote> m_runNotes;
    QStringList m_messages;
    QList<KeptRecord> m_kept;
    QHash<const QObject*, LoadedRecord> m_loaded;
    QString m_notes;
    QString m_placeholderClass;
    QByteArray m_placeholderBytes;
};

// Installs SchemeControls as the placed controls of every scheme window made
// from now on, with the host `hostFor` gives for a window (may return nullptr).
void installSchemeControls(std::function<IComponentHost*(QWidget* window)> hostFor = {});

} // namespace elements
