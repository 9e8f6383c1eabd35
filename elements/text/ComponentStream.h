#pragma once
#include "ComponentText.h"

#include <QMetaProperty>
#include <QObject>
#include <QStringList>
#include <QtGlobal>

// Streaming of element controls to and from their component text, driven by
// the Qt meta-object: the published properties of a class are the Q_PROPERTYs
// declared from the first class marked KVX_STREAMED downwards (the properties
// of Qt's own base classes are not part of the text).
//
// Per property:
//   int, qint64, TColor, TCursor, bool, enums (Q_ENUM)  -> ordinal: left out
//        when equal to the stream default given by
//        Q_CLASSINFO("default.<Name>", "<text>"), always written without one;
//   double / float -> left out when 0;   QString -> left out when empty;
//   QStringList -> "<Name>.Strings = ( ... )", left out when empty;
//   QByteArray  -> binary, left out when empty;
//   flags (Q_FLAG) -> set, ordinal rule;
//   QString marked Q_CLASSINFO("kind.<Name>", "TComponent") -> the name of
//        another control as a bare identifier, left out when empty;
//   QObject* to a TCollection -> collection; to any other object -> its own
//        properties under "<Name>." (fonts, pictures, settings objects).
// A property whose value would be left out is written all the same when the
// reference control (what a reader would make before applying the text)
// holds another value, so a text read back gives the control it was written
// from, whatever its constructor and factory set.

#define KVX_STREAMED Q_CLASSINFO("kvx.streamed", "1")

// Colour in the class library's form ($00BBGGRR; system colours $FF0000nn)
// and cursor number; written by name when they have one (clRed, crHandPoint).
// A class marks such a property with Q_CLASSINFO("kind.<Name>", "TColor")
// (or "TCursor", "TFontCharset"); the aliases only document the intent.
using TColor = qint32;
using TCursor = qint32;

namespace elements {

// Implemented by streamed controls that care about being read.
class IStreamed {
public:
    virtual ~IStreamed() = default;
    // True from the start of reading properties until Loaded ran.
    virtual bool isLoading() const = 0;
    virtual void setLoading(bool loading) = 0;
    // The finishing step after the properties were read (or after a new
    // control was placed): wire sub-objects, release update locks, show.
    virtual void Loaded() = 0;
    // Whether the property is written (for example the font only when the
    // control does not use its parent's).
    virtual bool isPropertyStored(const char* name) const { (void)name; return true; }
};

// Implemented by controls that own sub-components written as object blocks
// inside their own (a chart's series).
class IStreamedChildren {
public:
    virtual ~IStreamedChildren() = default;
    virtual QList<QObject*> streamedChildren() const = 0;
    // Reading a text: the sub-components go first, then one is made per
    // block; nullptr for a class the control does not hold.
    virtual void clearStreamedChildren() = 0;
    virtual QObject* createStreamedChild(const QString& className, const QString& name) = 0;
    // An object as a reader would make it, to compare against (nullptr: none).
    virtual QObject* newChildReference(const QString& className) const = 0;
};

// A list of items of one class, streamed as "< item ... end >".
class TCollection : public QObject {
    Q_OBJECT
    KVX_STREAMED
public:
    using QObject::QObject;
    virtual int count() const = 0;
    virtual QObject* itemAt(int i) const = 0;
    virtual QObject* addItem() = 0;
    virtual void clearItems() = 0;
    // Editing of single items (the collection editor); false when the
    // collection does not allow it or the index is out of range.
    virtual bool deleteItem(int i) { (void)i; return false; }
    virtual bool moveItem(int from, int to) { (void)from; (void)to; return false; }
};

// Named colours and cursors of the class library.
QString colorToIdent(qint32 color);   // empty when the colour has no name
bool identToColor(const QString& ident, qint32& color);
QString cursorToIdent(qint32 cursor);
bool identToCursor(const QString& ident, qint32& cursor);

// How a published property is streamed and edited.
enum class PropKind { Unsupported, Integer, Color, Cursor, Charset, Bool, Enum, Flags, Real, Single, String, Strings, Binary, Object, Reference };
PropKind propertyKind(const QMetaProperty& p);
// The class library type a class declares for a property
// (Q_CLASSINFO("kind.<Name>", "TColor")); empty when none.
QByteArray declaredKind(const QMetaProperty& p);
// Writes one value to a property by the reading rules above; false with the
// reason when the value does not fit the property or its setter refused it.
// When the setter kept a value of its own instead of the one given (a size
// raised to its least, say), `corrected` receives what it kept.
bool assignProperty(QObject* obj, const QMetaProperty& p, const TextValue& v, QString& why,
                    QString* corrected = nullptr);

// Index of the first published property of a class (-1 when not streamed).
int firstStreamedProperty(const QMetaObject* mo);

// The text tree of `obj`. `reference` is an object of the same class as a
// reader would create it (see above); without one, an object made by the
// class's factory in the element registry serves, when there is one.
TextObject objectToText(const QObject* obj, const QObject* reference = nullptr);
QString componentText(const QObject* obj, const QObject* reference = nullptr);

// What a read left aside: properties the class lacks or that could not take
// their value, child objects it does not stream.
struct ReadReport {
    QStringList skipped;
    QStringList corrected; // "Path: given corrected to kept"
    // What `skipped` names, as it was read: the properties of the object
    // itself left aside, and the child objects not read.
    QList<TextProperty> skippedProperties;
    QList<TextObject> skippedChildren;
};

// Applies the properties of `text` to `obj`: the control's loading flag is
// set for the time of the read and its Loaded step runs at the end. The
// object's name is set from the text only when `applyName`. Never fails as a
// whole: what cannot be applied goes into the report.
void applyText(QObject* obj, const TextObject& text, ReadReport* report = nullptr, bool applyName = false);

// Applies properties only, without the loading flag and Loaded (used for the
// items of collections and for nested objects).
void applyProperties(QObject* obj, const QList<TextProperty>& props, ReadReport* report);

// Runs the finishing step of a control (loading flag off, Loaded).
void finishLoading(QObject* obj);

} // namespace elements
