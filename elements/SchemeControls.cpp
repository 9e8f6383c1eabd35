/*
 * Connects a scheme window's placed controls to the scheme file. It turns each stored control into
 * a text record for saving, remakes controls from records when loading, and copies, pastes and
 * edits single controls as text. A control's text is written against a freshly made reference
 * control, and the pictures of picture controls go to files beside the scheme while a placeholder
 * stands in the text. Records that no control could be made from, and parts of a text a control
 * could not take, are kept and written back in place. Run notes take a snapshot of each control at
 * run start and end, so a save after a run keeps the engineer's values rather than the ones the
 * run set.
 */
#include "SchemeControls.h"
#include "ElementClasses.h"
#include "StdControls.h"
#include "SchemeForms.h"
#include "TimageVS.h"

#include <Dialogs.h>

#include <ElementRegistry.h>
#include <TForm1.h>
#include <TextFile.h>

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include "NameRandom.h"
#include <memory>

namespace elements {

using PictureCopy = SchemeControls::PictureCopy;

namespace {

// One picture of a picture control that lives in a file beside the scheme.
struct PictureSlot {
    TPicture* picture;
    // Name of the control's int property that holds the picture's kind code after a save; 0 means
    // the picture stays in the text.
    const char* tagProperty;
    QString suffix; // "", "on", "off"
};

// A TImageVS2 yields three slots (main, on, off) and a TImagePic yields one, and folder is set to
// the subfolder for their files. Other controls give an empty list and leave folder unchanged. The
// slot order is the index order that every picture comparison uses.
QList<PictureSlot> pictureSlots(QObject* c, QString& folder)
{
    QList<PictureSlot> out;
    if (auto* vs2 = qobject_cast<TImageVS2*>(c)) {
        folder = QStringLiteral("ivs2");
        out << PictureSlot{vs2->Picture(), "Tag", QString()} << PictureSlot{vs2->PicOn(), "TagOn", QStringLiteral("on")}
            << PictureSlot{vs2->PicOFF(), "TagOFF", QStringLiteral("off")};
    } else if (auto* pic = qobject_cast<TImagePic*>(c)) {
        folder = QStringLiteral("img");
        out << PictureSlot{pic->Picture(), "Tag", QString()};
    }
    return out;
}

// Image controls named "Image1" or unnamed are the window's own surfaces.
bool isStored(const QObject* c)
{
    // Only element controls are stored; the window's own image surface and the track bar named
    // TrackBar1 are skipped.
    if (!isElementControl(c))
        return false;
    if (c->inherits("TImage") && (c->objectName().isEmpty() || c->objectName() == QLatin1String("Image1")))
        return false;
    if (c->inherits("TTrackBarVs") && c->objectName() == QLatin1String("TrackBar1"))
        return false;
    return true;
}

// One class-and-bytes copy per slot, in slot order, so pictures can be compared before and after a
// run.
QList<PictureCopy> picturesOf(QObject* c)
{
    QList<PictureCopy> out;
    QString sub;
    for (const PictureSlot& s : pictureSlots(c, sub))
        out << PictureCopy{s.picture->graphicClass(), s.picture->fileBytes()};
    return out;
}

// Pictures set for a while (a save or a copy takes a control's text with
// other pictures in it): each is held as it was, with what was decoded of
// it, and given back at the end.
class HeldPictures {
public:
    HeldPictures() = default;
    HeldPictures(const HeldPictures&) = delete;
    HeldPictures& operator=(const HeldPictures&) = delete;
    ~HeldPictures() { giveBack(); }

    void set(TPicture* picture, const QString& graphicClass, const QByteArray& bytes)
    {
        // The first set of a picture keeps a copy of the original. Signals are blocked so the
        // temporary change reaches no listener.
        hold(picture);
        picture->blockSignals(true);
        // An empty class means the picture is cleared.
        if (graphicClass.isEmpty())
            picture->clear();
        else
            picture->setGraphic(graphicClass, bytes);
        picture->blockSignals(false);
    }
    void giveBack()
    {
        // Each held picture is restored from its copy, again with signals blocked, and then
        // forgotten. The destructor calls this too, so leaving the scope always restores the
        // pictures.
        for (const Kept& k : m_kept) {
            k.picture->blockSignals(true);
            k.picture->assign(*k.held);
            k.picture->blockSignals(false);
        }
        m_kept.clear();
    }

private:
    void hold(TPicture* picture)
    {
        // A picture that is already held keeps its first copy, so setting it twice still restores
        // the real original.
        for (const Kept& k : m_kept)
            if (k.picture == picture)
                return;
        auto held = std::make_shared<TPicture>();
        held->assign(*picture);
        m_kept.append({picture, held});
    }
    struct Kept {
        TPicture* picture;
        std::shared_ptr<TPicture> held;
    };
    QList<Kept> m_kept;
};

// Puts the engineer's pictures in the slots whose picture is another.
void showPictures(const QList<PictureSlot>& shown, const QList<PictureCopy>& engineers, HeldPictures& held)
{
    // Slots and engineer pictures pair up by index as far as the shorter list goes; only pictures
    // that differ are swapped and held.
    for (qsizetype i = 0; i < shown.size() && i < engineers.size(); ++i) {
        TPicture* picture = shown[i].picture;
        if (PictureCopy{picture->graphicClass(), picture->fileBytes()} != engineers[i])
            held.set(picture, engineers[i].graphicClass, engineers[i].bytes);
    }
}

QString textOfLine(const QString& line)
{
    // A record line is comma text, and its parts become the lines of an object text joined with
    // CRLF.
    return scheme::splitCommaText(line).join(QStringLiteral("\r\n"));
}

} // namespace

SchemeControls::SchemeControls(QWidget* window, IComponentHost* host)
    : m_window(window), m_factory(window, host)
{
    // The element classes are registered so the factory and the registry can make them by class
    // name.
    registerElementClasses();
}

QList<QObject*> SchemeControls::storedControls() const
{
    QList<QObject*> out;
    for (QObject* c : m_factory.components())
        if (isStored(c))
            out << c;
    return out;
}

bool SchemeControls::collectForSave(const QString& schemeFolder, QList<scheme::BareTrackBarRecord>& bars,
                                    QList<scheme::PlacedControlRecord>& records, QString* error, QStringList* made)
{
    (void)error;
    bars.clear();
    records.clear();
    const QList<QObject*> controls = storedControls();
    // Records the window could not show go back in their places: right
    // before the control they followed (the writer goes from the newest
    // control to the oldest), the rest at the end.
    QList<bool> written(m_kept.size(), false);
    // keptAfter(c) appends each unwritten kept record whose predecessor was c, newest first, so a
    // record kept while B was the last control goes right before B's record. keptAfter(nullptr)
    // appends all the rest.
    auto keptAfter = [&](const QObject* c) {
        for (qsizetype i = m_kept.size() - 1; i >= 0; --i)
            if (!written[i] && (!c || m_kept[i].after == c)) {
                written[i] = true;
                records.append(m_kept[i].record);
            }
    };
    for (qsizetype k = controls.size() - 1; k >= 0; --k) {
        QObject* c = controls[k];
        // A client-aligned control is switched to alNone before its text is taken, and it stays
        // that way after the save.
        if (c->property("Align").toString() == QLatin1String("alClient"))
            c->setProperty("Align", QStringLiteral("alNone"));

        // Pictures go to their files; the text then carries the placeholder.
        // Each picture is held meanwhile as it is.
        HeldPictures held;
        QString sub;
        const QList<PictureSlot> shown = pictureSlots(c, sub);
        // What run mode showed in them is not the engineer's: the file and
        // the text get the engineer's picture.
        showPictures(shown, engineerPictures(c), held);
        for (const PictureSlot& s : shown) {
            const int kind = s.picture->kindCode();
            if (s.picture->isEmpty()) {
                c->setProperty(s.tagProperty, 0); // no file may stand in for an empty picture
                continue;
            }
            bool written = false;
            // Only kind codes 1..4 get a file here; any other kind stays in the text.
            if (kind >= 1 && kind <= 4) {
                const QString path = scheme::controlPictureFile(
                    schemeFolder, sub, c->objectName() + s.suffix + TPicture::extensionOfKind(kind));
                // The path fileAWriteWouldMake reports is read before writing and added to made
                // only after a successful write.
                if (!path.isEmpty() && kvx::makeFolders(QFileInfo(path).absolutePath(), nullptr, made)) {
                    const QString making = kvx::fileAWriteWouldMake(path);
                    written = s.picture->saveToFile(path);
                    if (written && made && !making.isEmpty())
                        made->append(making);
                }
            }
            if (!written) {
                // No file (another picture class, or the file could not be
                // written): the picture stays in the text.
                c->setProperty(s.tagProperty, 0);
                continue;
            }
            // The tag records the kind so loadPictures can find the file, and the placeholder
            // replaces the picture so the text carries the placeholder rather than the image
            // bytes.
            c->setProperty(s.tagProperty, kind);
            held.set(s.picture, m_placeholderClass, m_placeholderBytes);
        }

        const QString className = QString::fromLatin1(c->metaObject()->className());
        // The text is taken while the engineer's pictures and placeholders are in place; giveBack
        // then restores at once what the window shows.
        TextObject tree = textTree(c);
        held.giveBack();
        keptAfter(c);
        // Changes made by a run are removed from the text before it is compared with the loaded
        // record or written.
        tree = engineerText(c, tree);
        const auto loaded = m_loaded.constFind(c);
        // An entry counts only while its stored control still equals c.
        if (loaded != m_loaded.cend() && loaded->control == c) {
            // Unchanged since the load: the record as it was read.
            if (formatObjectLines(tree) == loaded->asLoaded) {
                records.append(loaded->record);
                continue;
            }
            // Changed: what the control could not take goes along as read.
            for (const TextProperty& p : loaded->asideProperties)
                if (!tree.find(p.path))
                    tree.properties.append(p);
            tree.children += loaded->asideChildren;
        }
        // Class, name and the object text make up the record, with the text as one comma-joined
        // line.
        records.append({className, c->objectName(), scheme::joinCommaText(formatObjectLines(tree))});
    }
    // Kept records whose predecessor was never written go at the end.
    keptAfter(nullptr);
    return true;
}

namespace {
// The value at a property path of an object text, or null when the path is absent.
const TextValue* valueAt(const TextObject& t, const QString& path)
{
    const TextProperty* p = t.find(path);
    return p ? &p->value : nullptr;
}

bool sameValue(const TextValue* a, const TextValue* b)
{
    // Two absent values count as equal.
    return (!a && !b) || (a && b && *a == *b);
}

// The engineer's text: the one at the start of the run, with every
// property that differs between the end of the run and now (changed since)
// taken from now.
TextObject mergeEdits(const TextObject& atStart, const TextObject& atEnd, const TextObject& now)
{
    // If nothing changed after the run, the start text is the engineer's whole text. If a run
    // moved Position from 0 to 5 and the engineer then set Color, Position stays 0 from atStart
    // and Color comes from now.
    if (now == atEnd)
        return atStart;
    TextObject out = atStart;
    // The name always comes from now, so a rename made after the run is kept.
    out.name = now.name;
    auto changedSinceEnd = [&](const QString& path) { return !sameValue(valueAt(atEnd, path), valueAt(now, path)); };
    QList<TextProperty> props;
    for (const TextProperty& p : atStart.properties) {
        if (!changedSinceEnd(p.path)) {
            props.append(p);
        } else if (const TextValue* v = valueAt(now, p.path)) {
            props.append({p.path, *v});
        }
    }
    // Properties that are new since the run and missing from the start text are appended after the
    // start's properties.
    for (const TextProperty& p : now.properties)
        if (!valueAt(atStart, p.path) && changedSinceEnd(p.path))
            props.append(p);
    out.properties = props;
    // Children come whole from now if they changed after the run, and otherwise from the start
    // text.
    if (now.children != atEnd.children)
        out.children = now.children;
    return out;
}
} // namespace

TextObject SchemeControls::engineerText(QObject* c, const TextObject& now) const
{
    const auto note = m_runNotes.constFind(c);
    // With no ended run note for c, the current text is the engineer's text.
    if (note == m_runNotes.cend() || note->control != c || !note->ended)
        return now;
    return mergeEdits(note->atStart, note->atEnd, now);
}

QList<PictureCopy> SchemeControls::engineerPictures(QObject* c) const
{
    QList<PictureCopy> now = picturesOf(c);
    const auto note = m_runNotes.constFind(c);
    if (note == m_runNotes.cend() || note->control != c || !note->ended)
        return now;
    // In each slot, a picture still equal to the run's end picture is replaced by the start
    // picture, while one replaced after the run is kept.
    for (qsizetype i = 0; i < now.size(); ++i)
        if (i < note->picturesAtStart.size() && i < note->picturesAtEnd.size() && now[i] == note->picturesAtEnd[i])
            now[i] = note->picturesAtStart[i];
    return now;
}

void SchemeControls::noteRunStart()
{
    QHash<const QObject*, RunNote> notes;
    for (QObject* c : storedControls()) {
        RunNote n;
        n.control = c;
        // Snapshots go through engineerText and engineerPictures, so a second run after an unsaved
        // first still starts from the engineer's values, not the first run's.
        n.atStart = engineerText(c, textTree(c));
        n.picturesAtStart = engineerPictures(c);
        notes.insert(c, n);
    }
    // Replaced whole, so notes of controls that are no longer stored disappear.
    m_runNotes = notes;
}

void SchemeControls::noteRunEnd()
{
    for (auto it = m_runNotes.begin(); it != m_runNotes.end();) {
        // A note whose control is gone is removed.
        if (!it->control) {
            it = m_runNotes.erase(it);
            continue;
        }
        // The end snapshot is the raw text without merging, because it is only compared with later
        // texts of the same control.
        it->atEnd = textTree(it->control);
        it->picturesAtEnd = picturesOf(it->control);
        it->ended = true;
        ++it;
    }
}

TextObject SchemeControls::textTree(QObject* c)
{
    // The reference of a control is made the way the reader will make it,
    // on a scratch window with no editor steps.
    QWidget scratch;
    ComponentFactory refFactory(&scratch, nullptr);
    const QString className = QString::fromLatin1(c->metaObject()->className());
    const int code = classCode(className);
    // A class with a code is made through the load path under the control's own name; any other
    // class comes from the registry. The reference is deleted as soon as the text is taken.
    QObject* ref = code ? refFactory.createForLoad(code, c->objectName())
                        : ElementRegistry::instance().create(className, &scratch);
    TextObject t = objectToText(c, ref);
    delete ref;
    return t;
}

QObject* SchemeControls::placeTool(int x, int y, int code)
{
    // Codes up to 100, and any placement outside edit mode, make nothing.
    if (code <= 100 || !m_factory.host()->editMode())
        return nullptr;
    return m_factory.CreateSchemeComponent(code, x, y);
}

QString SchemeControls::componentText(QObject* control)
{
    // A null control gives an empty text.
    return control ? formatObject(textTree(control)) : QString();
}

QString SchemeControls::engineersComponentText(QObject* control)
{
    // Unlike componentText, the engineer's pictures are shown while the text is taken and run
    // changes are merged out; the pictures stay in the text rather than going to files.
    if (!control)
        return QString();
    HeldPictures held;
    QString sub;
    showPictures(pictureSlots(control, sub), engineerPictures(control), held);
    const TextObject tree = textTree(control);
    held.giveBack();
    return formatObject(engineerText(control, tree));
}

bool SchemeControls::applyComponentText(QObject* control, const QString& text, QString* error)
{
    TextObject obj;
    QString err;
    // Both a null control and an unreadable text fail; for a null control err stays empty.
    if (!control || !parseObject(text, obj, &err)) {
        if (error)
            *error = QStringLiteral("текст компонента не прочитан: ") + err;
        return false;
    }
    const QString className = QString::fromLatin1(control->metaObject()->className());
    // A text that describes another class is refused.
    if (obj.className != className) {
        if (error)
            *error = QStringLiteral("текст описывает класс %1, а не %2").arg(obj.className, className);
        return false;
    }
    ReadReport report;
    applyText(control, obj, &report, false);
    // Skipped or corrected properties do not make the call fail: they are put in error and true is
    // still returned.
    const QStringList notes = report.skipped + report.corrected;
    if (error && !notes.isEmpty())
        *error = control->objectName() + QStringLiteral(": ") + notes.join(QStringLiteral(", "));
    if (auto* w = qobject_cast<QWidget*>(control))
        w->update();
    return true;
}

QObject* SchemeControls::pasteComponent(const QString& text, QString* error)
{
    // Only the messages this paste adds are returned.
    const qsizetype before = m_messages.size();
    QObject* c = PasteComponents(text);
    if (error && m_messages.size() > before)
        *error = m_messages.mid(before).join(QStringLiteral("; "));
    return c;
}

bool SchemeControls::specialProperties(QObject* control)
{
    auto* img = qobject_cast<TimageVS*>(control);
    // Any TimageVS gives true, whether or not the dialog was accepted; every other control gives
    // false.
    if (!img)
        return false;
    TPicImageVSEditDlg dlg;
    dlg.ImageON->assign(*img->PicOn());
    dlg.ImageOFF->assign(*img->PicOFF());
    dlg.showPictures();
    if (kvx::dialogs().execDialog(dlg) == QDialog::Accepted) {
        dlg.OKBtnClick(img);
        // New pictures are a change of the scheme.
        if (auto* window = qobject_cast<TForm1*>(m_window))
            window->model().modified = true;
    }
    return true;
}

void SchemeControls::setDragging(bool enabled)
{
    for (QObject* c : m_factory.components()) {
        auto* tc = qobject_cast<TControl*>(c);
        if (!tc || c->inherits("TOrImage")) // a picture with effects keeps its own mode
            continue;
        // True sets dmAutomatic and false sets dmManual.
        tc->setDragMode(enabled ? TControl::dmAutomatic : TControl::dmManual);
    }
}

QObject* SchemeControls::createFromText(const TextObject& obj, int code, const QString& name, ReadReport* out)
{
    QObject* c = m_factory.createForLoad(code, name);
    // A class the factory cannot make is reported in m_messages and gives null.
    if (!c) {
        m_messages << QStringLiteral("%1: класс %2 недоступен").arg(name, obj.className);
        return nullptr;
    }
    ReadReport report;
    applyText(c, obj, &report, false);
    // Each skipped or corrected property becomes a message that starts with the control's name.
    for (const QString& s : report.skipped + report.corrected)
        m_messages << c->objectName() + QStringLiteral(": ") + s;
    if (out)
        *out = report;
    return c;
}

// The newest stored control, used to anchor kept records; null when there is none.
QObject* SchemeControls::lastStored() const
{
    const QList<QObject*> all = m_factory.components();
    for (qsizetype i = all.size() - 1; i >= 0; --i)
        if (isStored(all[i]))
            return all[i];
    return nullptr;
}

void SchemeControls::loadPictures(QObject* c, const QString& schemeFolder)
{
    QString sub;
    for (const PictureSlot& s : pictureSlots(c, sub)) {
        // The tag written at save time names the file kind; 0 or any value outside 1..4 means the
        // picture is in the text.
        const int kind = c->property(s.tagProperty).toInt();
        if (kind < 1 || kind > 4)
            continue;
        const QString path = scheme::controlPictureFile(schemeFolder, sub,
                                                        c->objectName() + s.suffix + TPicture::extensionOfKind(kind));
        if (!path.isEmpty() && QFileInfo::exists(path))
            s.picture->loadFromFile(path); // a missing or unreadable file keeps the placeholder
    }
}

QObject* SchemeControls::applyRecord(const scheme::PlacedControlRecord& record, const QString& text,
                                     const QString& schemeFolder, QString* mismatch)
{
    const QString& className = record.className;
    const QString& name = record.componentName;
    TextObject obj;
    QString err;
    if (!parseObject(text, obj, &err)) {
        m_messages << QStringLiteral("%1 (%2): текст компонента не прочитан: %3").arg(name, className, err);
        return nullptr;
    }
    // A record whose text describes another class than its class line says
    // is not the control it claims to be: made from neither, it is kept as read.
    if (obj.className != className) {
        m_messages << QStringLiteral("%1 (%2): текст описывает класс %3").arg(name, className, obj.className);
        if (mismatch)
            *mismatch = obj.className;
        return nullptr;
    }
    const int code = classCode(className);
    if (code == 0 || code == 110)
        return PasteComponents(text);
    ReadReport report;
    QObject* c = createFromText(obj, code, name, &report);
    if (!c)
        return nullptr;
    // Taken before the pictures come from their files, as a save makes it.
    LoadedRecord loaded{c, record, formatObjectLines(textTree(c)), report.skippedProperties, report.skippedChildren};
    // The entry lets collectForSave write an unchanged control's record exactly as it was read,
    // and carry the set-aside parts along with a changed one.
    m_loaded.insert(c, loaded);
    loadPictures(c, schemeFolder);
    if (auto* w = qobject_cast<QWidget*>(c))
        w->update();
    return c;
}

void SchemeControls::restoreFromLoad(const QString& schemeFolder, const QList<scheme::BareTrackBarRecord>& bars,
                                     const QList<scheme::LegacyComponentRecord>& legacy,
                                     const QList<scheme::PlacedControlRecord>& controls)
{
    (void)bars; // bare track bars come back through their control records
    // Each load starts with empty messages and notes.
    m_messages.clear();
    m_notes.clear();
    QStringList notShown;
    QStringList mismatched;
    QStringList aside;
    auto named = [](const scheme::PlacedControlRecord& r) {
        return r.componentName.isEmpty() ? r.className
                                         : r.componentName + QStringLiteral(" (") + r.className + QLatin1Char(')');
    };
    // A record no control was made of stays as it was read and goes back
    // into the file at the next save, in its place.
    auto keep = [&](const scheme::PlacedControlRecord& r, QObject* before) {
        // before is the newest stored control at that moment, so the record goes back right before
        // that control's record in the newest-first file.
        m_kept.append({r, before});
        notShown << named(r);
    };
    auto apply = [&](const scheme::PlacedControlRecord& r, const QString& text) {
        // Taken before the record is applied, so it is the control this record follows.
        QObject* before = lastStored();
        QString textClass;
        if (QObject* c = applyRecord(r, text, schemeFolder, &textClass)) {
            const auto loaded = m_loaded.constFind(c);
            // A control without a loaded entry reports nothing as set aside.
            if (loaded == m_loaded.cend() || loaded->control != c)
                return;
            QStringList paths;
            for (const TextProperty& p : loaded->asideProperties)
                paths << p.path;
            for (const TextObject& o : loaded->asideChildren)
                paths << (o.name.isEmpty() ? o.className : o.name);
            if (!paths.isEmpty())
                aside << c->objectName() + QStringLiteral(": ") + paths.join(QStringLiteral(", "));
        } else if (!textClass.isEmpty()) {
            // A class mismatch also keeps the record, but it is listed apart from the records that
            // could not be shown.
            m_kept.append({r, before});
            mismatched << (r.componentName.isEmpty() ? QString() : r.componentName + QLatin1Char(' '))
                              + QStringLiteral("(%1, в тексте %2)").arg(r.className, textClass);
        } else {
            keep(r, before);
        }
    };
    // Older schemes list components by name and keep each component's text in its own file.
    for (const scheme::LegacyComponentRecord& r : legacy) {
        QStringList lines;
        const QString path = scheme::legacyComponentFile(schemeFolder, r.componentName);
        const bool hasFile = !path.isEmpty() && QFileInfo::exists(path) && kvx::readTextLines(path, lines);
        const int code = classCode(r.className);
        // Only these three classes are made with defaults when their file is missing; any other
        // missing file keeps a bare object/end record.
        const bool createsEmpty = r.className == QLatin1String("TStaticText") || r.className == QLatin1String("TChartTimer")
                               || r.className == QLatin1String("TTrackBarVs");
        // Trailing blank lines are dropped so they do not end up in the joined text.
        while (!lines.isEmpty() && lines.last().trimmed().isEmpty())
            lines.removeLast();
        if (hasFile) {
            // An older scheme's control is what its own component file
            // describes: the block's class line there only names the kind
            // (a value text's file under "TStaticText").
            QString cls = r.className;
            if (!lines.isEmpty()) {
                const QString head = lines.first().trimmed();
                // A first line "object Pic1: TImagePic" gives the class TImagePic.
                if (head.startsWith(QLatin1String("object ")))
                    cls = head.mid(head.lastIndexOf(QLatin1Char(' ')) + 1);
            }
            // The record keeps the file's lines as comma text, so if it ends up kept, the next
            // save writes the full text.
            apply({cls, r.componentName, scheme::joinCommaText(lines)}, lines.join(QStringLiteral("\r\n")));
        } else if (code && createsEmpty) {
            m_factory.createForLoad(code, r.componentName);
        } else {
            m_messages << QStringLiteral("%1 (%2): нет файла компонента").arg(r.componentName, r.className);
            const QString head = r.componentName.isEmpty()
                                     ? QStringLiteral("object ") + r.className
                                     : QStringLiteral("object ") + r.componentName + QStringLiteral(": ") + r.className;
            // The bare record still names the control, so it is written back at the next save.
            keep({r.className, r.componentName, scheme::joinCommaText({head, QStringLiteral("end")})}, lastStored());
        }
    }
    // The writer stores the controls from the newest to the oldest; reading
    // them backwards gives the window its controls in their creation order.
    for (qsizetype k = controls.size() - 1; k >= 0; --k) {
        const scheme::PlacedControlRecord& r = controls[k];
        apply(r, textOfLine(r.componentLine));
    }
    for (const QString& m : m_messages)
        qWarning().noquote() << "scheme controls:" << m;
    QStringList notes;
    if (!notShown.isEmpty())
        notes << QStringLiteral("Элементы, которые программа не умеет показывать (в файле они сохраняются без "
                                "изменений): ")
                     + notShown.join(QStringLiteral(", "));
    if (!mismatched.isEmpty())
        notes << QStringLiteral("Записи элементов, в которых класс не совпадает с классом их текста (в файле они "
                                "сохраняются без изменений): ")
                     + mismatched.join(QStringLiteral(", "));
    if (!aside.isEmpty())
        notes << QStringLiteral("Свойства элементов, которые программа не показывает (в файле они сохраняются без "
                                "изменений): ")
                     + aside.join(QStringLiteral("; "));
    // One line per kind of note; the string is empty when the load needed none.
    m_notes = notes.join(QLatin1Char('\n'));
}

QObject* SchemeControls::PasteComponents(const QString& componentText)
{
    TextObject obj;
    QString err;
    if (!parseObject(componentText, obj, &err)) {
        m_messages << QStringLiteral("текст компонента не прочитан: ") + err;
        return nullptr;
    }
    const int code = classCode(obj.className);
    if (code == 0 || code == 110 || !ElementRegistry::instance().isRegistered(obj.className)) {
        m_messages << QStringLiteral("%1: класс %2 не зарегистрирован").arg(obj.name, obj.className);
        return nullptr;
    }
    // The copy is named after the copied control with up to three digits.
    const QString name = obj.name + QString::number(kvx::nameRandom().bounded(999));
    // A pasted copy gets no loaded entry and no run note, so it is saved from its live text.
    QObject* c = createFromText(obj, code, name);
    if (!c)
        return nullptr;
    // The copy is moved 20 pixels up and left from the position read from the text.
    c->setProperty("Left", c->property("Left").toInt() - 20);
    c->setProperty("Top", c->property("Top").toInt() - 20);
    return c;
}

void SchemeControls::showValue(const QList<QPointer<QObject>>& controls, const QString& name, const QString& value)
{
    UpdateBoundComponents(controls, name, value, /*ownClassesOnly*/ true);
}

void installSchemeControls(std::function<IComponentHost*(QWidget* window)> hostFor)
{
    registerElementClasses();
    TForm1::setPlacedControlsFactory([hostFor](TForm1& w) -> std::unique_ptr<scheme::IPlacedControls> {
        // Every window gets its own SchemeControls; without hostFor its host is null.
        return std::make_unique<SchemeControls>(&w, hostFor ? hostFor(&w) : nullptr);
    });
}

} // namespace elements
