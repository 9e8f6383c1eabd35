// The object inspector over every registered element class, its in-place
// editor, and the property editors (strings, sets, collections, tree nodes),
// answered through the scripted dialogs.
#include "StreamTestObjects.h"

#include <ComponentStream.h>
#include <Controledt.h>
#include <ElementClasses.h>
#include <ElementRegistry.h>
#include <ExInspector.h>
#include <PropertyEditors.h>
#include <TControl.h>

#include <Dialogs.h>

#include <QListWidget>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QToolButton>
#include <QTreeWidget>

#include <gtest/gtest.h>

using namespace elements;

namespace {

struct Registered {
    Registered() { registerElementClasses(); }
};

// Whole-object component text, used as a before/after snapshot: any change to a stored property of
// the control or its sub-objects makes two snapshots differ.
QString textOf(const QObject* o) { return componentText(o); }

// Reads a property by name through Qt's meta-object system, converting the name to Latin-1 because
// QObject::property takes a char pointer; an unknown name gives an invalid QVariant.
QVariant valueOf(QObject* o, const QString& prop)
{
    return o->property(prop.toLatin1().constData());
}

// A checkable set fixture: "fsBoldX" holds "fsBold" inside its name.
class TSetProbe : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_PROPERTY(TStyles Style READ Style WRITE setStyle)
public:
    // Distinct bits, so members combine: fsBold|fsItalic is 5, and each member becomes one
    // check-list row in declaration order (fsBold row 0, fsBoldX row 1, fsItalic row 2).
    enum TStyle { fsBold = 1, fsBoldX = 2, fsItalic = 4 };
    Q_DECLARE_FLAGS(TStyles, TStyle)
    Q_FLAG(TStyles)
    TStyles Style() const { return m_style; }
    void setStyle(TStyles s) { m_style = s; }

private:
    TStyles m_style;
};

// A lone integer named ModalResult: the inspector gives this name a pick list of names and writes
// the chosen name's position, so nextTyped never types a number into it.
class TModalProbe : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_PROPERTY(int ModalResult READ ModalResult WRITE setModalResult)
public:
    int ModalResult() const { return m_result; }
    void setModalResult(int v) { m_result = v; }

private:
    int m_result = 0;
};

// An ordered collection that can delete and move its items.
class TNamedItem : public QObject {
    Q_OBJECT
    KVX_STREAMED
    Q_PROPERTY(QString DisplayName READ DisplayName WRITE setDisplayName)
    Q_PROPERTY(int Value READ Value WRITE setValue)
public:
    using QObject::QObject;
    QString DisplayName() const { return m_name; }
    void setDisplayName(const QString& v) { m_name = v; }
    int Value() const { return m_value; }
    void setValue(int v) { m_value = v; }

private:
    QString m_name;
    int m_value = 0;
};

class TNamedItems : public TCollection {
    Q_OBJECT
public:
    using TCollection::TCollection;
    int count() const override { return int(m_items.size()); }
    QObject* itemAt(int i) const override { return m_items.value(i); }
    // Each new item is parented to the collection, so it is also freed with it; it is appended at
    // the end and returned so the caller can select or inspect it.
    QObject* addItem() override { m_items.append(new TNamedItem(this)); return m_items.last(); }
    // Deletes the items before clearing the list so no pointer to a freed item stays behind.
    void clearItems() override { qDeleteAll(m_items); m_items.clear(); }
    bool deleteItem(int i) override
    {
        // An index outside 0..size-1 leaves the list as it is and reports false; with three items,
        // deleteItem(3) and deleteItem(-1) both fail.
        if (i < 0 || i >= m_items.size())
            return false;
        delete m_items.takeAt(i);
        return true;
    }
    bool moveItem(int from, int to) override
    {
        // Both ends must be existing positions; QList::move shifts the items between, so moving 0
        // to 1 in [a,b,c] gives [b,a,c].
        if (from < 0 || to < 0 || from >= m_items.size() || to >= m_items.size())
            return false;
        m_items.move(from, to);
        return true;
    }
    // Display names in list order, which is how the tests check the effect of inserts and moves.
    QStringList names() const
    {
        QStringList out;
        for (auto* i : m_items)
            out << i->DisplayName();
        return out;
    }

private:
    QList<TNamedItem*> m_items;
};

class TCollProbe : public TControl {
    Q_OBJECT
    KVX_STREAMED
    Q_PROPERTY(TNamedItems* Columns READ Columns)
    Q_PROPERTY(TTreeNodes* Items READ Items)
public:
    // Members are built in declaration order, so m_tree exists before m_nodes is bound to it; all
    // three are children of the probe and go with it.
    TCollProbe() : m_cols(new TNamedItems(this)), m_tree(new QTreeWidget(this)), m_nodes(new TTreeNodes(m_tree, this))
    {
        m_tree->hide();
    }
    TNamedItems* Columns() const { return m_cols; }
    TTreeNodes* Items() const { return m_nodes; }
    QTreeWidget* tree() const { return m_tree; }

private:
    TNamedItems* m_cols;
    QTreeWidget* m_tree;
    TTreeNodes* m_nodes;
};

// The next value a row can take, as text (empty: the row is not typed in).
QString nextTyped(const TProp& p)
{
    // Integers step by 3 (10 becomes "13"), floats by 1.5 (2.5 becomes "4"), strings gain "x"; a
    // name gains "_2" ("probe1" becomes "probe1_2"), and ModalResult gets no typed value because
    // it only takes pick-list names.
    switch (p.kind) {
    case TTypeKind::tkInteger: return p.name == QLatin1String("ModalResult") ? QString() : QString::number(p.value.toLongLong() + 3);
    case TTypeKind::tkFloat: return QString::number(p.value.toDouble() + 1.5);
    case TTypeKind::tkLString: return p.name == QLatin1String("Name") ? p.value + QStringLiteral("_2") : p.value + QStringLiteral("x");
    default: return QString();
    }
}

bool isTypedIn(const TProp& p)
{
    // Typed-in kinds are integers other than TColor (which goes through the colour dialog), floats
    // and strings; the test types a value only when nextTyped also yields one.
    return (p.kind == TTypeKind::tkInteger && p.typeName != QLatin1String("TColor")) || p.kind == TTypeKind::tkFloat
           || p.kind == TTypeKind::tkLString;
}

} // namespace

// Every registered element class, every row kind it has: an accepted value
// changes the control and its component text, and the row shows what the
// control holds; a refused or malformed value changes neither.
TEST(Inspector, EveryRegisteredClassEveryKind)
{
    // Function-local static: the element classes are registered the first time this test runs,
    // before the registry is asked for its class names.
    static Registered reg;
    // Dialogs are answered from the queues in dialogs.fake, and every message shown is recorded in
    // dialogs.fake.asked, which is how a refusal is counted.
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    const QString bmp = dir.filePath(QStringLiteral("p.bmp"));
    {
        // A 6x6 red image written to the temporary directory is the file answer for picture and
        // bitmap rows; the inner scope frees the image once it is saved.
        QImage img(6, 6, QImage::Format_RGB32);
        img.fill(Qt::red);
        ASSERT_TRUE(img.save(bmp));
    }
    const QStringList classes = ElementRegistry::instance().classNames();
    ASSERT_FALSE(classes.isEmpty());
    QSet<TTypeKind> kindsSeen;
    for (const QString& cls : classes) {
        SCOPED_TRACE(cls.toStdString());
        QWidget window;
        QObject* o = ElementRegistry::instance().create(cls, &window);
        // A class the registry cannot create is skipped rather than failing the whole run.
        if (!o)
            continue;
        o->setObjectName(QStringLiteral("probe1"));
        TExInspector insp;
        insp.resize(300, 400);
        insp.InspectObject(o);
        ASSERT_GT(insp.Count(), 0);
        int accepted = 0;
        // The control's own rows, then the rows of its sub-objects (fonts,
        // settings) as the inspector shows them in place; the control's
        // text must follow either way.
        QList<QObject*> targets = {o};
        // targets grows while it is walked, so the loop reads its size every pass; sub-objects are
        // only appended while walking the control itself, which keeps the walk one level deep.
        for (int t = 0; t < targets.size(); ++t) {
        QObject* target = targets[t];
        insp.InspectObject(target);
        const int rows = insp.Count();
        for (int r = 0; r < rows; ++r) {
            // Re-inspecting before each row is needed because an earlier class row may have
            // switched the inspector to a sub-object; r then indexes the target's own rows again.
            insp.InspectObject(target);
            insp.selectRow(r);
            TProp* p = insp.selectedProp();
            ASSERT_NE(p, nullptr);
            kindsSeen.insert(p->kind);
            SCOPED_TRACE(p->name.toStdString());
            const QString before = textOf(o);
            // A row with no property index is taken as the object-name row; the value is read from
            // the object itself, not from the row's text.
            const QVariant valueBefore = p->propertyIndex >= 0 ? target->metaObject()->property(p->propertyIndex).read(target) : QVariant(target->objectName());
            // A value that does not convert is refused with a message.
            if (p->kind == TTypeKind::tkInteger || p->kind == TTypeKind::tkFloat || p->kind == TTypeKind::tkEnumeration) {
                // A refused value must raise exactly one message and leave the component text as
                // it was; p is fetched again afterwards because the refusal puts the old value
                // back into the row.
                const qsizetype asked = dialogs.fake.asked.size();
                EXPECT_FALSE(insp.ApplyValue(QStringLiteral("12a")));
                EXPECT_EQ(dialogs.fake.asked.size(), asked + 1);
                EXPECT_EQ(textOf(o), before);
                p = insp.selectedProp();
                EXPECT_NE(p->value, QStringLiteral("12a"));
            }
            bool applied = false;
            // Typed kinds go through ApplyValue first; an enumeration steps to its next value on a
            // double click, so it counts as applied without a typed value.
            if (isTypedIn(*p) && !nextTyped(*p).isEmpty()) {
                applied = insp.ApplyValue(nextTyped(*p));
            } else if (p->kind == TTypeKind::tkEnumeration) {
                insp.editor()->doubleClicked();
                applied = true;
            } else if (p->typeName == QLatin1String("TColor")) {
                // The answer always differs from the current colour: 0x654321 when the row holds
                // 0x123456, otherwise 0x123456.
                dialogs.fake.colorAnswers = {p->value.toInt() == 0x123456 ? 0x654321 : 0x123456};
                insp.OpenEditor();
                applied = true;
            } else if (p->kind == TTypeKind::tkSet) {
                dialogs.fake.dialogAnswers = {[](QDialog& d) {
                    auto* list = d.findChild<QListWidget*>(QStringLiteral("CheckList"));
                    // Flipping the last member's tick changes the set whether that member was in
                    // it or not.
                    auto* item = list->item(list->count() - 1);
                    item->setCheckState(item->checkState() == Qt::Checked ? Qt::Unchecked : Qt::Checked);
                    return int(QDialog::Accepted);
                }};
                insp.OpenEditor();
                applied = true;
            } else if (p->typeName == QLatin1String("TFont")) {
                // Name, size and boldness are all set so the chosen font differs from the
                // control's in at least one of them.
                kvx::FontChoice f;
                f.name = QStringLiteral("Courier New");
                f.size = 14;
                f.bold = true;
                dialogs.fake.fontAnswers = {f};
                insp.OpenEditor();
                applied = true;
            } else if (p->typeName == QLatin1String("TPicture") || p->typeName == QLatin1String("TBitmap")) {
                dialogs.fake.fileAnswers = {bmp};
                insp.OpenEditor();
                applied = true;
            } else if (p->typeName == QLatin1String("TStrings")) {
                dialogs.fake.dialogAnswers = {[](QDialog& d) {
                    d.findChild<QPlainTextEdit*>(QStringLiteral("Memo"))->setPlainText(QStringLiteral("one\ntwo"));
                    return int(QDialog::Accepted);
                }};
                insp.OpenEditor();
                applied = true;
                // The memo's two lines must arrive as a two-element string list on the property
                // named by the row.
                EXPECT_EQ(valueOf(target, p->name).toStringList(), (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
            } else if (p->kind == TTypeKind::tkClass) {
                // A sub-object without an editor of its own is inspected in place.
                QObject* sub = target->metaObject()->property(p->propertyIndex).read(target).value<QObject*>();
                insp.OpenEditor();
                // Collections open their own form instead, so only a non-collection sub-object is
                // expected to become the inspected object.
                if (sub && !qobject_cast<TCollection*>(sub)) {
                    EXPECT_EQ(insp.InspectedObject(), sub);
                    if (target == o)
                        targets << sub;
                }
                // Opening a sub-object in place changes no value, so class rows are neither
                // counted nor read back.
                continue;
            }
            if (!applied)
                continue;
            const QVariant valueAfter = p->propertyIndex >= 0 ? target->metaObject()->property(p->propertyIndex).read(target) : QVariant(target->objectName());
            // Font, picture and string rows also arrive here as class rows; comparing object
            // pointers would not show a change made inside the object, so the component text
            // decides.
            if (p->kind == TTypeKind::tkClass) {
                // Sub-objects change in place: their text shows it.
                if (textOf(o) != before)
                    ++accepted;
                continue;
            }
            // A changed value counts as accepted; the component text must differ only for a stored
            // property, since the text is built from stored properties.
            if (valueAfter != valueBefore) {
                ++accepted;
                if (p->propertyIndex >= 0 && target->metaObject()->property(p->propertyIndex).isStored()) {
                    EXPECT_NE(textOf(o), before);
                }
            } else {
                EXPECT_EQ(textOf(o), before); // refused: nothing changed
            }
            // The row shows what the control holds.
            TProp shown = *insp.selectedProp();
            insp.readBack(shown);
            EXPECT_EQ(insp.selectedProp()->value, shown.value);
        }
        }
        // More than three changes must succeed for each class, so a class whose rows all refuse
        // edits fails here.
        EXPECT_GT(accepted, 3);
    }
    // (Set rows: the element classes hold theirs in fonts; see SetRowThroughTheSetEditor.)
    for (TTypeKind k : {TTypeKind::tkInteger, TTypeKind::tkEnumeration, TTypeKind::tkFloat, TTypeKind::tkClass,
                        TTypeKind::tkLString})
        EXPECT_TRUE(kindsSeen.contains(k)) << int(k);
}

TEST(Inspector, RowsSelectionAndEditorStyles)
{
    static Registered reg;
    kvx::ScopedDialogs dialogs;
    QWidget window;
    TStreamProbe probe;
    // The names a1 and b1 set up the clash checks on the Name row below.
    auto* a = ElementRegistry::instance().create(QStringLiteral("TStaticTextVs"), &window);
    auto* b = ElementRegistry::instance().create(QStringLiteral("TProgressBarVs"), &window);
    a->setObjectName(QStringLiteral("a1"));
    b->setObjectName(QStringLiteral("b1"));
    TExInspector insp;
    insp.resize(260, 300);

    // Rows sorted by name, case-insensitively; the name row first choice.
    insp.InspectObject(a);
    // The Name row is chosen first; the strict less-than also proves no two rows share a name.
    EXPECT_EQ(insp.selectedProp()->name, QStringLiteral("Name"));
    for (int i = 1; i < insp.Count(); ++i)
        EXPECT_LT(insp.props()[i - 1]->name.compare(insp.props()[i]->name, Qt::CaseInsensitive), 0);

    // The remembered row follows to the next object; without it, "Name".
    auto* c = ElementRegistry::instance().create(QStringLiteral("TLabel"), &window);
    // The remembered row carries over to the label, which has a Caption row, but the progress bar
    // falls back to Name.
    ASSERT_TRUE(insp.selectProp(QStringLiteral("Caption")));
    insp.InspectObject(c);
    EXPECT_EQ(insp.selectedProp()->name, QStringLiteral("Caption"));
    insp.InspectObject(b);
    EXPECT_EQ(insp.selectedProp()->name, QStringLiteral("Name"));
    insp.InspectObject(a);

    // Inspecting the same object keeps selection and values.
    insp.selectProp(QStringLiteral("Left"));
    // Same object again: the rows are not reset, so Left stays selected.
    insp.InspectObject(a);
    EXPECT_EQ(insp.selectedProp()->name, QStringLiteral("Left"));

    // Boolean: "False", "True"; a double click flips it.
    ASSERT_TRUE(insp.selectProp(QStringLiteral("Visible")));
    EXPECT_EQ(insp.selectedProp()->pickList, (QStringList{QStringLiteral("False"), QStringLiteral("True")}));
    EXPECT_EQ(insp.editor()->editStyle(), TInplaceEditList::esPickList);
    const bool vis = a->property("Visible").toBool();
    // Each double click steps the pick list once, so two clicks bring Visible back to where it
    // started.
    insp.editor()->doubleClicked();
    EXPECT_EQ(a->property("Visible").toBool(), !vis);
    insp.editor()->doubleClicked();
    EXPECT_EQ(a->property("Visible").toBool(), vis);

    // Editor styles by row.
    ASSERT_TRUE(insp.selectProp(QStringLiteral("Color")));
    // Colour rows get the colour style, the font row an ellipsis button over read-only text, and a
    // plain integer row a simple edit.
    EXPECT_EQ(insp.editor()->editStyle(), TInplaceEditList::esColor);
    ASSERT_TRUE(insp.selectProp(QStringLiteral("Font")));
    EXPECT_EQ(insp.editor()->editStyle(), TInplaceEditList::esEllipsis);
    EXPECT_TRUE(insp.editor()->isReadOnly());
    ASSERT_TRUE(insp.selectProp(QStringLiteral("Left")));
    EXPECT_EQ(insp.editor()->editStyle(), TInplaceEditList::esSimple);

    // Typing "12a" keeps the property and shows the old value again.
    const int left = a->property("Left").toInt();
    // A refused integer keeps the property, and both the row and the editor text show the old
    // value again.
    EXPECT_FALSE(insp.ApplyValue(QStringLiteral("12a")));
    EXPECT_EQ(a->property("Left").toInt(), left);
    EXPECT_EQ(insp.selectedProp()->value, QString::number(left));
    EXPECT_EQ(insp.editor()->text(), QString::number(left));

    // The name: only a valid and free one.
    ASSERT_TRUE(insp.selectProp(QStringLiteral("Name")));
    // "b1" is taken by the other object and "B1" clashes without regard to case; "1abc" and "a b"
    // are not valid names; none of these renames the object.
    EXPECT_FALSE(insp.ApplyValue(QStringLiteral("b1")));
    EXPECT_FALSE(insp.ApplyValue(QStringLiteral("B1")));
    EXPECT_FALSE(insp.ApplyValue(QStringLiteral("1abc")));
    EXPECT_FALSE(insp.ApplyValue(QStringLiteral("a b")));
    EXPECT_EQ(a->objectName(), QStringLiteral("a1"));
    EXPECT_TRUE(insp.ApplyValue(QStringLiteral("a2")));
    EXPECT_EQ(a->objectName(), QStringLiteral("a2"));

    // Destroying the inspected object empties the inspector.
    delete a;
    // The inspector notices the object's destruction and drops it together with all its rows.
    EXPECT_EQ(insp.InspectedObject(), nullptr);
    EXPECT_EQ(insp.Count(), 0);
}

TEST(Inspector, ModalResultPickListWritesPositions)
{
    kvx::ScopedDialogs dialogs;
    TModalProbe probe;
    TExInspector insp;
    insp.resize(240, 300);
    insp.InspectObject(&probe);
    ASSERT_TRUE(insp.selectProp(QStringLiteral("ModalResult")));
    const QStringList names = {QStringLiteral("mrNone"), QStringLiteral("mrOK"), QStringLiteral("mrCancel"),
                               QStringLiteral("mrAbort"), QStringLiteral("mrRetry"), QStringLiteral("mrIgnore"),
                               QStringLiteral("mrYes"), QStringLiteral("mrNo")};
    EXPECT_EQ(insp.selectedProp()->pickList, names);
    // Each name writes its position in the list: mrNone 0, mrOK 1, up to mrNo 7.
    for (int i = 0; i < names.size(); ++i) {
        EXPECT_TRUE(insp.ApplyValue(names[i]));
        EXPECT_EQ(probe.ModalResult(), i);
    }
    // An unknown name is refused and the last written value, 7, stays.
    EXPECT_FALSE(insp.ApplyValue(QStringLiteral("mrMaybe")));
    EXPECT_EQ(probe.ModalResult(), 7);
}

TEST(Inspector, SetRowThroughTheSetEditor)
{
    kvx::ScopedDialogs dialogs;
    TStreamProbe probe;
    TExInspector insp;
    insp.resize(240, 300);
    insp.InspectObject(&probe);
    ASSERT_TRUE(insp.selectProp(QStringLiteral("Options")));
    EXPECT_EQ(insp.selectedProp()->kind, TTypeKind::tkSet);
    EXPECT_EQ(insp.editor()->editStyle(), TInplaceEditList::esEllipsis);
    const QString before = componentText(&probe);
    // Ticking rows 0 and 2 gives opA|opC, and the row shows the members comma-joined in
    // declaration order.
    dialogs.fake.dialogAnswers = {[](QDialog& d) {
        auto* list = d.findChild<QListWidget*>(QStringLiteral("CheckList"));
        list->item(0)->setCheckState(Qt::Checked);
        list->item(2)->setCheckState(Qt::Checked);
        return int(QDialog::Accepted);
    }};
    insp.OpenEditor();
    EXPECT_EQ(int(probe.Options()), int(TStreamProbe::opA | TStreamProbe::opC));
    EXPECT_EQ(insp.selectedProp()->value, QStringLiteral("opA,opC"));
    EXPECT_NE(componentText(&probe), before);
    // Cancelled: nothing changes.
    dialogs.fake.dialogAnswers = {[](QDialog& d) {
        // The tick is made but the dialog is rejected, so Options keeps opA|opC.
        d.findChild<QListWidget*>(QStringLiteral("CheckList"))->item(1)->setCheckState(Qt::Checked);
        return int(QDialog::Rejected);
    }};
    insp.OpenEditor();
    EXPECT_EQ(int(probe.Options()), int(TStreamProbe::opA | TStreamProbe::opC));
}

TEST(Inspector, SplitterKeepsTwentyPixelsFromEachEdge)
{
    TStreamProbe probe;
    TExInspector insp;
    insp.resize(300, 200);
    insp.InspectObject(&probe);
    // The client width is the inspector's width without its scroll bar; the name column must lie
    // more than 20 pixels inside each edge of it.
    const int client = insp.width() - insp.findChild<QWidget*>(QStringLiteral("ScrollBar"))->width();
    insp.setNameColumnWidth(120);
    EXPECT_EQ(insp.nameColumnWidth(), 120);
    // 20 is refused and the width stays at 120; 21 is the smallest accepted width.
    insp.setNameColumnWidth(20);
    EXPECT_EQ(insp.nameColumnWidth(), 120);
    insp.setNameColumnWidth(21);
    EXPECT_EQ(insp.nameColumnWidth(), 21);
    // At the other edge, client-20 is refused and client-21 accepted; with a client width of 280,
    // 259 is taken and 260 is not.
    insp.setNameColumnWidth(client - 20);
    EXPECT_EQ(insp.nameColumnWidth(), 21);
    insp.setNameColumnWidth(client - 21);
    EXPECT_EQ(insp.nameColumnWidth(), client - 21);
}

TEST(PropertyEditors, SetEditorTicksExactMembers)
{
    kvx::ScopedDialogs dialogs;
    TSetProbe probe;
    probe.setStyle(TSetProbe::fsBoldX);
    TSetEditor ed;
    // The editor lists every member of the property's flag type and takes the type name as its
    // window title.
    ed.Open(&probe, QStringLiteral("Style"));
    ASSERT_EQ(ed.CheckList->count(), 3);
    EXPECT_EQ(ed.windowTitle(), QStringLiteral("TStyles"));
    EXPECT_EQ(ed.CheckList->item(0)->text(), QStringLiteral("fsBold"));
    // A member is ticked only on an exact name match, so only the fsBoldX row starts ticked.
    EXPECT_EQ(ed.CheckList->item(0)->checkState(), Qt::Unchecked); // not ticked for lying inside "fsBoldX"
    EXPECT_EQ(ed.CheckList->item(1)->checkState(), Qt::Checked);
    // Nothing ticked: the set becomes empty.
    ed.CheckList->item(1)->setCheckState(Qt::Unchecked);
    // Applying with nothing ticked writes an empty set, 0.
    EXPECT_TRUE(ed.Apply());
    EXPECT_EQ(int(probe.Style()), 0);
    // Empty set opens with nothing ticked.
    TSetEditor again;
    again.Open(&probe, QStringLiteral("Style"));
    for (int i = 0; i < again.CheckList->count(); ++i)
        EXPECT_EQ(again.CheckList->item(i)->checkState(), Qt::Unchecked);
    again.CheckList->item(0)->setCheckState(Qt::Checked);
    // Rows 0 and 2 give fsBold|fsItalic, which is 5.
    again.CheckList->item(2)->setCheckState(Qt::Checked);
    EXPECT_TRUE(again.Apply());
    EXPECT_EQ(int(probe.Style()), int(TSetProbe::fsBold | TSetProbe::fsItalic));
}

TEST(PropertyEditors, CollectionInsertDeleteAndMoves)
{
    TCollProbe probe;
    probe.setObjectName(QStringLiteral("grid1"));
    TExInspector insp;
    insp.resize(260, 300);
    insp.InspectObject(&probe);
    ASSERT_TRUE(insp.selectProp(QStringLiteral("Columns")));
    // Opening the Columns row brings up the single collection form, titled with the collection's
    // class name.
    insp.OpenEditor();
    TCollectionForm* form = TCollectionForm::instance();
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), QStringLiteral("TNamedItems"));

    // Insert adds an item named "Default" and hands it to the inspector, so its rows replace the
    // grid's.
    form->InsertClick();
    EXPECT_EQ(probe.Columns()->names(), QStringList{QStringLiteral("Default")});
    EXPECT_EQ(insp.InspectedObject(), probe.Columns()->itemAt(0));
    // A name typed into the item's row shows in the list.
    ASSERT_TRUE(insp.selectProp(QStringLiteral("DisplayName")));
    // A name typed into the item's row is mirrored in the form's list.
    EXPECT_TRUE(insp.ApplyValue(QStringLiteral("first")));
    EXPECT_EQ(form->List->item(0)->text(), QStringLiteral("first"));
    form->InsertClick();
    form->InsertClick();
    ASSERT_EQ(form->List->count(), 3);

    // Moves at the ends do nothing; in between they move item and selection.
    form->List->setCurrentRow(0);
    // Up on row 0 changes nothing; Down then swaps rows 0 and 1 and the selection follows the
    // moved item.
    form->UpClick();
    EXPECT_EQ(probe.Columns()->names().first(), QStringLiteral("first"));
    form->DownClick();
    EXPECT_EQ(probe.Columns()->names().at(1), QStringLiteral("first"));
    EXPECT_EQ(form->List->currentRow(), 1);
    form->List->setCurrentRow(2);
    // Down on the last row, 2, changes neither the order nor the selection.
    form->DownClick();
    EXPECT_EQ(form->List->currentRow(), 2);
    EXPECT_EQ(probe.Columns()->names().at(1), QStringLiteral("first"));

    // Deleting down to the last item leaves an empty list and an empty inspector.
    for (int i = 0; i < 3; ++i) {
        // Row 0 is deleted three times, removing every item; removing the inspected item leaves
        // the inspector empty.
        form->List->setCurrentRow(0);
        form->DeleteClick();
    }
    EXPECT_EQ(form->List->count(), 0);
    EXPECT_EQ(probe.Columns()->count(), 0);
    EXPECT_EQ(insp.InspectedObject(), nullptr);
    form->DeleteClick(); // nothing selected: nothing happens

    // The editor goes with the component that owns the collection.
    QPointer<TCollectionForm> guard(form);
    // Deleting the form clears the single-instance pointer, so a later open builds a new form.
    delete form;
    EXPECT_EQ(TCollectionForm::instance(), nullptr);
}

TEST(PropertyEditors, TreeNodesEditor)
{
    kvx::ScopedDialogs dialogs;
    TCollProbe probe;
    auto* root = new QTreeWidgetItem(QStringList(QStringLiteral("root")));
    root->addChild(new QTreeWidgetItem(QStringList(QStringLiteral("leaf"))));
    // The probe's hidden tree starts as root with one child, "leaf".
    probe.tree()->addTopLevelItem(root);

    TTreeEdtr ed;
    ed.setTree(probe.tree());
    // The editor shows a copy of the tree: one top-level item, with the current node's text in
    // TextEdit.
    ASSERT_EQ(ed.Tree->topLevelItemCount(), 1);
    ed.Tree->setCurrentItem(ed.Tree->topLevelItem(0)->child(0));
    EXPECT_EQ(ed.TextEdit->text(), QStringLiteral("leaf"));
    // A new node goes beside the current one, under the same parent, gets the default text and
    // becomes current.
    ed.NewNodeClick(); // beside "leaf"
    EXPECT_EQ(ed.Tree->topLevelItem(0)->childCount(), 2);
    EXPECT_EQ(ed.Tree->currentItem()->text(0), QStringLiteral("Новый"));
    ed.TextEdit->setText(QStringLiteral("second"));
    // EditEnter(0) writes the text box into the node; EditEnter(1) writes the image box into
    // ImageIndexRole.
    ed.EditEnter(0);
    ed.ImageEdit->setText(QStringLiteral("x"));
    // "x" is not a whole number, so one message is raised and the image index stays 0; "4" is then
    // accepted.
    ed.EditEnter(1); // not a whole number: a message, the node keeps its value
    EXPECT_EQ(dialogs.fake.asked.size(), 1);
    EXPECT_EQ(ed.Tree->currentItem()->data(0, ImageIndexRole).toInt(), 0);
    ed.ImageEdit->setText(QStringLiteral("4"));
    ed.EditEnter(1);
    EXPECT_EQ(ed.Tree->currentItem()->data(0, ImageIndexRole).toInt(), 4);
    // A sub-node goes under the current node, here "second".
    ed.NewSubNodeClick();
    EXPECT_EQ(ed.Tree->currentItem()->parent()->text(0), QStringLiteral("second"));
    ed.Tree->setCurrentItem(ed.Tree->topLevelItem(0)->child(0));
    ed.DeleteNodeClick();
    // Nothing reaches the tree view before "ОК".
    EXPECT_EQ(probe.tree()->topLevelItem(0)->child(0)->text(0), QStringLiteral("leaf"));
    ed.Apply();
    // After Apply, root holds just "second", which has the one sub-node added above.
    ASSERT_EQ(probe.tree()->topLevelItem(0)->childCount(), 1);
    EXPECT_EQ(probe.tree()->topLevelItem(0)->child(0)->text(0), QStringLiteral("second"));
    EXPECT_EQ(probe.tree()->topLevelItem(0)->child(0)->childCount(), 1);

    // Through the inspector's class row of type "TTreeNodes".
    TExInspector insp;
    insp.resize(260, 300);
    insp.InspectObject(&probe);
    ASSERT_TRUE(insp.selectProp(QStringLiteral("Items")));
    EXPECT_EQ(insp.selectedProp()->typeName, QStringLiteral("TTreeNodes"));
    dialogs.fake.dialogAnswers = {[](QDialog& d) {
        // With no current node, a new node is added at the top level, so the probe's tree ends
        // with two top-level items.
        auto& t = dynamic_cast<TTreeEdtr&>(d);
        t.Tree->setCurrentItem(nullptr);
        t.NewNodeClick();
        return int(QDialog::Accepted);
    }};
    insp.OpenEditor();
    EXPECT_EQ(probe.tree()->topLevelItemCount(), 2);
}

TEST(ObjectEditor, ChartButtonsScriptAndDelete)
{
    static Registered reg;
    QWidget window;
    QPointer<QObject> text = ElementRegistry::instance().create(QStringLiteral("TStaticTextVs"), &window);
    TControledt ed;
    ed.inspect(text);
    // Both line buttons stay disabled while a static text is inspected.
    EXPECT_FALSE(ed.AddLine->isEnabled());
    EXPECT_FALSE(ed.DeleteLine->isEnabled());
    QObject* scripted = nullptr;
    ed.editScript = [&](QObject* o) { scripted = o; };
    // The script button passes the inspected object to editScript and records it as ScriptTarget.
    ed.ScriptsClick();
    EXPECT_EQ(scripted, text.data());
    EXPECT_EQ(ed.ScriptTarget, text.data());

    // "Удалить объект": nothing inspected does nothing; else the inspector
    // empties before the control goes.
    ed.ExInspector1->InspectObject(nullptr);
    // The delete handler checks that the inspector is already empty when it runs, then frees the
    // object.
    int deletes = 0;
    ed.deleteObject = [&](QObject* o) {
        EXPECT_EQ(ed.ExInspector1->InspectedObject(), nullptr);
        ++deletes;
        delete o;
    };
    // With nothing inspected, DeleteObjectClick does not call the handler.
    ed.DeleteObjectClick();
    EXPECT_EQ(deletes, 0);
    ed.inspect(text);
    ed.DeleteObjectClick();
    EXPECT_EQ(deletes, 1);
    // The QPointer going null confirms the control itself was destroyed.
    EXPECT_TRUE(text.isNull());

    // "Назад": the current component again.
    QObject* other = ElementRegistry::instance().create(QStringLiteral("TProgressBarVs"), &window);
    // Back asks currentComponent for the object and inspects that.
    ed.currentComponent = [other] { return other; };
    ed.BackClick();
    EXPECT_EQ(ed.ExInspector1->InspectedObject(), other);
}

// The object editor on a value text, as the engineer sees it: rows painted,
// the colour row's swatch in the control's colour.
TEST(ObjectEditor, PaintsTheRows)
{
    static Registered reg;
    QWidget window;
    QObject* text = ElementRegistry::instance().create(QStringLiteral("TStaticTextVs"), &window);
    text->setObjectName(QStringLiteral("SttxVs1"));
    // The test expects this value to paint as pure red, QColor(255,0,0), so red sits in the low
    // byte.
    text->setProperty("Color", 0x0000FF); // clRed
    TControledt ed;
    ed.resize(380, 560);
    ed.show();
    ed.inspect(text);
    ed.ExInspector1->selectProp(QStringLiteral("Caption"));
    const QImage shot = ed.grab().toImage();
    // The screenshot is written to KORVEX_BINARY_DIR, or the current directory; nothing checks
    // whether it was saved.
    const QString out = qEnvironmentVariable("KORVEX_BINARY_DIR", QStringLiteral(".")) + QStringLiteral("/inspector.png");
    shot.save(out);
    // The Color row: the swatch 6 pixels into the value cell is red.
    TExInspector* insp = ed.ExInspector1;
    // row stays -1 if there is no Color row, which the ASSERT_GE below rejects, as it does a row
    // scrolled above the top.
    int row = -1;
    for (int i = 0; i < insp->Count(); ++i)
        if (insp->props()[i]->name == QLatin1String("Color"))
            row = i;
    ASSERT_GE(row, insp->topRow());
    const QImage own = insp->grab().toImage();
    // Middle of the row on screen: with row 5, topRow 0 and rowHeight 16, y is 88; x is 12 pixels
    // past the name column.
    const int y = (row - insp->topRow()) * insp->rowHeight() + insp->rowHeight() / 2;
    EXPECT_EQ(own.pixelColor(insp->nameColumnWidth() + 12, y), QColor(255, 0, 0));
    // The editor over the selected row holds the caption.
    EXPECT_TRUE(insp->editor()->isVisible());
    // The in-place editor is shown over the selected Caption row and holds the caption's text.
    EXPECT_EQ(insp->editor()->text(), text->property("Caption").toString());
}

// A script held in HelpKeyword ends its lines with line breaks; its row
// shows it on one line, exactly as the same text without the breaks.
TEST(ObjectEditor, MultiLineValueStaysInItsRow)
{
    static Registered reg;
    QWidget window;
    QObject* button = ElementRegistry::instance().create(QStringLiteral("TButton"), &window);
    button->setObjectName(QStringLiteral("bt1"));
    TExInspector insp;
    insp.resize(380, 900);
    insp.show();
    const auto shot = [&](const QString& script) {
        button->setProperty("HelpKeyword", script);
        // Inspecting the same object again re-reads its values, so each shot shows the new script.
        insp.InspectObject(button); // the same object: its rows are read again
        return insp.grab().toImage();
    };
    const QImage plain = shot(QStringLiteral("Beep(\"1\")"));
    const QImage broken = shot(QStringLiteral("Beep(\"1\")\r\n"));
    ASSERT_NE(insp.prop(QStringLiteral("HelpKeyword")), nullptr);
    // The row keeps the line break in its value; only the painting must be the same as without it.
    EXPECT_EQ(insp.prop(QStringLiteral("HelpKeyword"))->value, QStringLiteral("Beep(\"1\")\r\n"));
    EXPECT_EQ(plain, broken);
}

#include "test_inspector.moc"
