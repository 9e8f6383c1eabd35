/*
 * Test objects for the component stream. TStreamProbe has one property of each streamed kind: int,
 * bool, colour, cursor, string, double, float, string list, byte array, enum, flags, a nested
 * object and a collection. It also has one property marked not stored. Its class-info entries name
 * the kinds of Color and Cursor and give default texts for four properties. TProbeItems fills the
 * TCollection interface from a list of TProbeItem children. TStreamProbe's IStreamed overrides
 * record whether loading was flagged and how often Loaded ran.
 */
#pragma once
// A GUI-free object with one property of every streamed kind.
#include <ComponentStream.h>

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QStringList>

class TProbeSub : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_PROPERTY(int Size READ Size WRITE setSize)
public:
    using QObject::QObject;
    int Size() const { return m_size; }
    void setSize(int v) { m_size = v; }
private:
    // Starts at 3 rather than zero.
    int m_size = 3;
};

class TProbeItem : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_PROPERTY(int Value READ Value WRITE setValue)
public:
    using QObject::QObject;
    int Value() const { return m_value; }
    void setValue(int v) { m_value = v; }
private:
    int m_value = 0;
};

class TProbeItems : public elements::TCollection {
    Q_OBJECT
public:
    using TCollection::TCollection;
    int count() const override { return int(m_items.size()); }
    // QList::value gives nullptr for an index out of range, so a bad index returns null instead of
    // failing.
    QObject* itemAt(int i) const override { return m_items.value(i); }
    // Each new item is parented to the collection and returned, so the caller can set its fields.
    QObject* addItem() override { m_items.append(new TProbeItem(this)); return m_items.last(); }
    // The items are deleted before the list is emptied, so no dangling pointers stay in it.
    void clearItems() override { qDeleteAll(m_items); m_items.clear(); }
    // Goes through addItem, so the item is parented and appended. The cast holds because addItem
    // only creates TProbeItem.
    void add(int v) { static_cast<TProbeItem*>(addItem())->setValue(v); }
private:
    QList<TProbeItem*> m_items;
};

// The class-info defaults for Tag ("0") and Visible ("True") agree with the initial values of
// m_tag and m_visible.
class TStreamProbe : public QObject, public elements::IStreamed {
    Q_OBJECT
    KVX_STREAMED
    Q_CLASSINFO("kind.Color", "TColor")
    Q_CLASSINFO("kind.Cursor", "TCursor")
    Q_CLASSINFO("default.Tag", "0")
    Q_CLASSINFO("default.Visible", "True")
    Q_CLASSINFO("default.Color", "clBtnFace")
    Q_CLASSINFO("default.Cursor", "crDefault")
    Q_PROPERTY(int Left READ Left WRITE setLeft)
    Q_PROPERTY(int Tag READ Tag WRITE setTag)
    Q_PROPERTY(bool Visible READ Visible WRITE setVisible)
    Q_PROPERTY(TColor Color READ Color WRITE setColor)
    Q_PROPERTY(TCursor Cursor READ Cursor WRITE setCursor)
    Q_PROPERTY(QString Caption READ Caption WRITE setCaption)
    Q_PROPERTY(double Level READ Level WRITE setLevel)
    Q_PROPERTY(float Gain READ Gain WRITE setGain)
    Q_PROPERTY(QStringList Lines READ Lines WRITE setLines)
    Q_PROPERTY(QByteArray Data READ Data WRITE setData)
    Q_PROPERTY(bool Flag READ Flag WRITE setFlag)
    Q_PROPERTY(TMode Mode READ Mode WRITE setMode)
    Q_PROPERTY(TOptions Options READ Options WRITE setOptions)
    Q_PROPERTY(TProbeSub* Sub READ sub)
    Q_PROPERTY(TProbeItems* Items READ items)
    Q_PROPERTY(int Hidden READ Hidden WRITE setHidden STORED false)
public:
    enum TMode { mdOne, mdTwo };
    // Q_ENUM registers TMode with the meta-object, so its names can be looked up from the value.
    Q_ENUM(TMode)
    enum TOption { opA = 1, opB = 2, opC = 4 };
    // The option values are separate bits (1, 2, 4), so any mix of them fits in one TOptions
    // value.
    Q_DECLARE_FLAGS(TOptions, TOption)
    Q_FLAG(TOptions)

    TStreamProbe() : m_sub(new TProbeSub(this)), m_items(new TProbeItems(this)) {}

    int Left() const { return m_left; }
    void setLeft(int v) { m_left = v; }
    int Tag() const { return m_tag; }
    void setTag(int v) { m_tag = v; }
    bool Visible() const { return m_visible; }
    void setVisible(bool v) { m_visible = v; }
    TColor Color() const { return m_color; }
    void setColor(TColor v) { m_color = v; }
    TCursor Cursor() const { return m_cursor; }
    void setCursor(TCursor v) { m_cursor = v; }
    QString Caption() const { return m_caption; }
    void setCaption(const QString& v) { m_caption = v; }
    double Level() const { return m_level; }
    void setLevel(double v) { m_level = v; }
    float Gain() const { return m_gain; }
    void setGain(float v) { m_gain = v; }
    QStringList Lines() const { return m_lines; }
    void setLines(const QStringList& v) { m_lines = v; }
    QByteArray Data() const { return m_data; }
    void setData(const QByteArray& v) { m_data = v; }
    bool Flag() const { return m_flag; }
    void setFlag(bool v) { m_flag = v; }
    TMode Mode() const { return m_mode; }
    void setMode(TMode v) { m_mode = v; }
    TOptions Options() const { return m_options; }
    void setOptions(TOptions v) { m_options = v; }
    TProbeSub* sub() const { return m_sub; }
    TProbeItems* items() const { return m_items; }
    // Always reads 42 and ignores writes; the property is declared STORED false.
    int Hidden() const { return 42; }
    void setHidden(int) {}

    bool isLoading() const override { return m_loading; }
    // sawLoadingFlag is only ever set, never cleared. A test can see the flag was raised even
    // after loading is switched off again.
    void setLoading(bool l) override { m_loading = l; if (l) sawLoadingFlag = true; }
    // Counts calls, so a test can check that Loaded ran exactly once.
    void Loaded() override { ++loadedCount; }

    int loadedCount = 0;
    bool sawLoadingFlag = false;

private:
    int m_left = 0, m_tag = 0;
    bool m_visible = true;
    TColor m_color = TColor(0xFF00000F);
    TCursor m_cursor = 0;
    QString m_caption;
    double m_level = 0;
    float m_gain = 0;
    QStringList m_lines;
    QByteArray m_data;
    bool m_flag = false;
    TMode m_mode = mdOne;
    TOptions m_options;
    // m_sub and m_items are made in the constructor as children of the probe, so Qt deletes them
    // with it. Their properties have no WRITE.
    TProbeSub* m_sub;
    TProbeItems* m_items;
    bool m_loading = false;
};
// Lets TOption values be joined with | into a TOptions outside the class.
Q_DECLARE_OPERATORS_FOR_FLAGS(TStreamProbe::TOptions)

#include <ostream>
inline void PrintTo(const QString& s, std::ostream* os)
{
    *os << '"' << s.toStdString() << '"';
}
