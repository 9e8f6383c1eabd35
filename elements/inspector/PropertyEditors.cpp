/*
 * Dialogs and a tool window that edit property values too large for the inspector's one-line
 * editor: string lists, flag sets, collections and tree items. The string-list and set editors
 * read the current value through the named meta-property in Open, and Apply writes it back through
 * elements::assignProperty, warning and returning false when the property refuses it.
 * TCollectionForm lists a collection's items and hands the clicked one to the inspector. A single
 * shared form is reachable through a static guarded pointer, and it clears the inspector when it
 * is destroyed. TTreeEdtr works on clones of a tree widget's items and copies them back only in
 * Apply.
 */
#include "PropertyEditors.h"
#include "ExInspector.h"

#include <ComponentStream.h>
#include <Dialogs.h>
#include <TextFile.h>

#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {

// Yields an invalid QMetaProperty for a null object or an unknown name, so callers test isValid()
// instead of the object; the name is looked up as Latin-1.
QMetaProperty propertyOf(const QObject* o, const QString& name)
{
    if (!o)
        return QMetaProperty();
    const int i = o->metaObject()->indexOfProperty(name.toLatin1().constData());
    return i >= 0 ? o->metaObject()->property(i) : QMetaProperty();
}

// Builds an OK/Cancel box wired to accept and reject of d, with buttons named OKButton and
// CancelButton; it has no parent until the caller adds it to a layout.
QDialogButtonBox* okCancel(QDialog* d)
{
    auto* b = new QDialogButtonBox;
    b->addButton(QStringLiteral("ОК"), QDialogButtonBox::AcceptRole)->setObjectName(QStringLiteral("OKButton"));
    b->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("CancelButton"));
    QObject::connect(b, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(b, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return b;
}

// Warning message box with an OK button only, used by every editor here to report a refused value
// or a failed file.
void warn(const QString& text) { kvx::dialogs().messageBox(text, QString(), kvx::MsgIcon::Warning, kvx::MbOk); }

// The initial folder of the string-list editor's file dialogs: the program's first argument.
QString firstArgument() { return QCoreApplication::arguments().value(1); }

// One function-local static guarded pointer shared by all collection forms; it turns null by
// itself when the form is destroyed.
QPointer<TCollectionForm>& collectionForm()
{
    static QPointer<TCollectionForm> form;
    return form;
}

} // namespace

// ---- TStringsEditor ---------------------------------------------------------------------

TStringsEditor::TStringsEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("StringsEditor"));
    setWindowTitle(QStringLiteral("Редактор строк"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    // Closing only hides the dialog, so the same object can be opened again for another property.
    setAttribute(Qt::WA_DeleteOnClose, false);
    auto* top = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    OpenButton = new QToolButton;
    OpenButton->setObjectName(QStringLiteral("OpenButton"));
    OpenButton->setText(QStringLiteral("Открыть..."));
    OpenButton->setAutoRaise(true);
    SaveButton = new QToolButton;
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    SaveButton->setText(QStringLiteral("Сохранить..."));
    SaveButton->setAutoRaise(true);
    tools->addWidget(OpenButton);
    tools->addWidget(SaveButton);
    tools->addStretch();
    top->addLayout(tools);
    Memo = new QPlainTextEdit;
    Memo->setObjectName(QStringLiteral("Memo"));
    // Tab types a tab character into the memo instead of moving focus to the next widget.
    Memo->setTabChangesFocus(false);
    Memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    top->addWidget(Memo);
    top->addWidget(okCancel(this));
    connect(OpenButton, &QToolButton::clicked, this, &TStringsEditor::OpenFileClick);
    connect(SaveButton, &QToolButton::clicked, this, &TStringsEditor::SaveFileClick);
    resize(420, 320);
}

void TStringsEditor::Open(QObject* object, const QString& property)
{
    m_object = object;
    m_property = property;
    const QMetaProperty mp = propertyOf(object, property);
    // Each list entry becomes one line; an unknown property leaves the memo empty.
    Memo->setPlainText(mp.isValid() ? mp.read(object).toStringList().join(QLatin1Char('\n')) : QString());
}

// Fails without a message if the property no longer exists, and with a warning naming it if
// assignProperty refuses the list.
bool TStringsEditor::Apply()
{
    const QMetaProperty mp = propertyOf(m_object, m_property);
    if (!mp.isValid())
        return false;
    const QString text = Memo->toPlainText();
    QList<elements::TextValue> items;
    // Splitting an empty string would give one empty line, so an empty memo is sent as an empty
    // list; "a\nb" gives the two strings a and b.
    if (!text.isEmpty())
        for (const QString& line : text.split(QLatin1Char('\n')))
            items << elements::TextValue::makeString(line);
    QString why;
    if (!elements::assignProperty(m_object, mp, elements::TextValue::makeList(items), why)) {
        warn(QStringLiteral("Строки не приняты свойством ") + m_property);
        return false;
    }
    return true;
}

void TStringsEditor::OpenFileClick()
{
    const QString file = kvx::dialogs().openFileName(
        QString(), firstArgument(), kvx::fileFilter(QStringLiteral("Текст (*.SQL, *.txt)|*.SQL; *.txt|Все файлы (*.*)|*.*")));
    // A cancelled dialog returns an empty name and leaves the memo as it was.
    if (file.isEmpty())
        return;
    QStringList lines;
    QString error;
    if (!kvx::readTextLines(file, lines, &error)) {
        // The reader's own error text is preferred; the file name is shown only when it gave none.
        warn(error.isEmpty() ? QStringLiteral("Файл не прочитан: ") + file : error);
        return;
    }
    Memo->setPlainText(lines.join(QLatin1Char('\n')));
}

void TStringsEditor::SaveFileClick()
{
    QString file = kvx::dialogs().saveFileName(QString(), firstArgument(),
                                               kvx::fileFilter(QStringLiteral("Текст (*.txt, *.SQL)|*.txt; *.SQL")));
    if (file.isEmpty())
        return;
    // Adds .txt when the last path component has no dot: "notes" becomes "notes.txt", and
    // "/home/a.b/notes" becomes "/home/a.b/notes.txt" because its last dot lies before the last
    // slash.
    if (!file.contains(QLatin1Char('.')) || file.lastIndexOf(QLatin1Char('.')) < file.lastIndexOf(QLatin1Char('/')))
        file += QStringLiteral(".txt");
    const QString text = Memo->toPlainText();
    QString error;
    // An empty memo writes an empty list rather than one blank line.
    if (!kvx::writeTextLines(file, text.isEmpty() ? QStringList() : text.split(QLatin1Char('\n')), &error))
        warn(error.isEmpty() ? QStringLiteral("Файл не записан: ") + file : error);
}

// ---- TSetEditor ------------------------------------------------------------------------

TSetEditor::TSetEditor(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SetEditor"));
    setWindowTitle(QStringLiteral("Редактор множеств"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* top = new QVBoxLayout(this);
    CheckList = new QListWidget;
    CheckList->setObjectName(QStringLiteral("CheckList"));
    top->addWidget(CheckList);
    top->addWidget(okCancel(this));
    resize(240, 280);
}

// Only flag-type properties fill the list; any other kind, or an unknown name, leaves it empty.
// The window title becomes the enumeration's name.
void TSetEditor::Open(QObject* object, const QString& property)
{
    m_object = object;
    m_property = property;
    CheckList->clear();
    const QMetaProperty mp = propertyOf(object, property);
    if (!mp.isValid() || !mp.isFlagType())
        return;
    const QMetaEnum e = mp.enumerator();
    setWindowTitle(QString::fromLatin1(e.name()));
    const int v = mp.read(object).toInt();
    QList<QPair<int, QString>> keys;
    for (int i = 0; i < e.keyCount(); ++i)
        keys.append({e.value(i), QString::fromLatin1(e.key(i))});
    // Entries are shown in order of value; the stable sort keeps declaration order among keys with
    // equal values.
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& k : keys) {
        auto* item = new QListWidgetItem(k.second, CheckList);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        // Ticked by the member itself, never because its name lies inside another's.
        const bool member = k.first != 0 && (v & k.first) == k.first;
        item->setCheckState(member ? Qt::Checked : Qt::Unchecked);
    }
}

// Sends the names of the ticked entries as a set value; no ticks gives an empty set, and a refusal
// shows the joined names in the warning.
bool TSetEditor::Apply()
{
    const QMetaProperty mp = propertyOf(m_object, m_property);
    if (!mp.isValid())
        return false;
    QStringList ticked;
    for (int i = 0; i < CheckList->count(); ++i)
        if (CheckList->item(i)->checkState() == Qt::Checked)
            ticked << CheckList->item(i)->text();
    QString why;
    if (!elements::assignProperty(m_object, mp, elements::TextValue::makeSet(ticked), why)) {
        warn(QStringLiteral("Значение [%1] не принято свойством %2").arg(ticked.join(QLatin1Char(',')), m_property));
        return false;
    }
    return true;
}

// ---- TCollectionForm ------------------------------------------------------------------

TCollectionForm::TCollectionForm(QWidget* parent) : QWidget(parent, Qt::Tool | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("CollectionForm"));
    // Closing destroys the form, and the new form becomes the shared instance, replacing any
    // earlier one in the pointer.
    setAttribute(Qt::WA_DeleteOnClose);
    collectionForm() = this;
    auto* top = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    // Appends an auto-raised tool button with object name, text and tooltip to the toolbar row; it
    // captures locals by reference, so it is only usable inside the constructor.
    const auto tool = [&](QToolButton*& b, const char* name, const QString& text, const QString& hint) {
        b = new QToolButton;
        b->setObjectName(QLatin1String(name));
        b->setText(text);
        b->setToolTip(hint);
        b->setAutoRaise(true);
        tools->addWidget(b);
    };
    tool(AddButton, "AddButton", QStringLiteral("+"), QStringLiteral("Добавить"));
    tool(DeleteButton, "DeleteButton", QStringLiteral("−"), QStringLiteral("Удалить"));
    tool(UpButton, "UpButton", QStringLiteral("↑"), QStringLiteral("Вверх"));
    tool(DownButton, "DownButton", QStringLiteral("↓"), QStringLiteral("Вниз"));
    tools->addStretch();
    top->addLayout(tools);
    List = new QListWidget;
    List->setObjectName(QStringLiteral("List"));
    top->addWidget(List);
    connect(AddButton, &QToolButton::clicked, this, &TCollectionForm::InsertClick);
    connect(DeleteButton, &QToolButton::clicked, this, &TCollectionForm::DeleteClick);
    connect(UpButton, &QToolButton::clicked, this, &TCollectionForm::UpClick);
    connect(DownButton, &QToolButton::clicked, this, &TCollectionForm::DownClick);
    // A click is turned into a row number before ListClick, which checks it against the
    // collection.
    connect(List, &QListWidget::itemClicked, this, [this](QListWidgetItem* it) { ListClick(List->row(it)); });
    resize(220, 260);
}

// The shared pointer is cleared only if it still names this form, since a newer form may have
// replaced it; the inspector is then left showing no object.
TCollectionForm::~TCollectionForm()
{
    if (collectionForm() == this)
        collectionForm() = nullptr;
    if (m_inspector)
        m_inspector->InspectObject(nullptr);
}

TCollectionForm* TCollectionForm::instance() { return collectionForm(); }

// Setting the same owner again does nothing; the previous destroyed-connection is dropped, and
// deleting the new owner schedules this form's deletion.
void TCollectionForm::setOwnerComponent(QObject* owner)
{
    if (owner == m_owner)
        return;
    disconnect(m_ownerGone);
    m_owner = owner;
    if (owner)
        m_ownerGone = connect(owner, &QObject::destroyed, this, [this] { deleteLater(); });
}

// The item's DisplayName when it is set and non-empty, otherwise its class name; null gives an
// empty string.
QString TCollectionForm::displayName(QObject* item)
{
    if (!item)
        return QString();
    const QVariant v = item->property("DisplayName");
    if (v.isValid() && !v.toString().isEmpty())
        return v.toString();
    return QString::fromLatin1(item->metaObject()->className());
}

// Reopening the same collection keeps the list and its selection as they are; a null collection
// empties both the title and the list.
void TCollectionForm::Open(elements::TCollection* collection)
{
    if (collection == m_collection)
        return;
    m_collection = collection;
    setWindowTitle(collection ? QString::fromLatin1(collection->metaObject()->className()) : QString());
    fill();
}

void TCollectionForm::fill()
{
    List->clear();
    if (!m_collection)
        return;
    for (int i = 0; i < m_collection->count(); ++i)
        List->addItem(displayName(m_collection->itemAt(i)));
}

// Retexts rows in place over the count both sides share, so the current row survives, unlike fill,
// which rebuilds the list.
void TCollectionForm::RefreshNames()
{
    if (!m_collection)
        return;
    for (int i = 0; i < List->count() && i < m_collection->count(); ++i)
        List->item(i)->setText(displayName(m_collection->itemAt(i)));
}

// A missing collection, an out-of-range row or no inspector closes the form, which also deletes
// it.
void TCollectionForm::ListClick(int row)
{
    QObject* item = m_collection && row >= 0 && row < m_collection->count() ? m_collection->itemAt(row) : nullptr;
    if (!item || !m_inspector) {
        close();
        return;
    }
    List->setCurrentRow(row);
    m_inspector->InspectObject(item);
}

// The list is rebuilt and its last row selected even when addItem returns null. DisplayName is set
// to "Default" only when the item declares that property, and the new item is then inspected.
void TCollectionForm::InsertClick()
{
    if (!m_collection)
        return;
    QObject* item = m_collection->addItem();
    fill();
    List->setCurrentRow(List->count() - 1);
    if (item) {
        if (item->metaObject()->indexOfProperty("DisplayName") >= 0)
            item->setProperty("DisplayName", QStringLiteral("Default"));
        RefreshNames();
        if (m_inspector)
            m_inspector->InspectObject(item);
    }
}

void TCollectionForm::DeleteClick()
{
    // The row comes from the list's selection and is checked against the collection's count before
    // anything is deleted.
    const int row = List->currentRow();
    if (!m_collection || row < 0 || row >= m_collection->count())
        return;
    if (m_inspector)
        m_inspector->InspectObject(nullptr); // before the item goes
    m_collection->deleteItem(row);
    fill();
}

void TCollectionForm::UpClick()
{
    const int row = List->currentRow();
    // Row 0 cannot move up, and a refused move leaves the list untouched; after a move from row 2
    // the list is rebuilt and row 1 selected, so the selection follows the item.
    if (!m_collection || row <= 0 || !m_collection->moveItem(row, row - 1))
        return;
    fill();
    List->setCurrentRow(row - 1);
}

void TCollectionForm::DownClick()
{
    const int row = List->currentRow();
    // The last row cannot move down: with three items, row 2 is rejected.
    if (!m_collection || row < 0 || row >= m_collection->count() - 1 || !m_collection->moveItem(row, row + 1))
        return;
    fill();
    List->setCurrentRow(row + 1);
}

// ---- TTreeEdtr --------------------------------------------------------------------------

TTreeEdtr::TTreeEdtr(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("TreeEdtr"));
    setWindowTitle(QStringLiteral("Редактор"));
    setWindowFlag(Qt::WindowStaysOnTopHint);
    auto* top = new QHBoxLayout(this);
    Tree = new QTreeWidget;
    Tree->setObjectName(QStringLiteral("Tree"));
    Tree->setHeaderHidden(true);
    Tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    top->addWidget(Tree, 1);
    auto* side = new QGridLayout;
    const auto edit = [&](QLineEdit*& e, const char* name, const QString& label, int row) {
        e = new QLineEdit;
        e->setObjectName(QLatin1String(name));
        side->addWidget(new QLabel(label), row, 0);
        side->addWidget(e, row, 1);
    };
    edit(TextEdit, "TextEdit", QStringLiteral("Текст"), 0);
    edit(ImageEdit, "ImageEdit", QStringLiteral("ImageIndex"), 1);
    edit(StateEdit, "StateEdit", QStringLiteral("StateIndex"), 2);
    edit(SelectedEdit, "SelectedEdit", QStringLiteral("SelectedIndex"), 3);
    NewNode = new QPushButton(QStringLiteral("Новый узел"));
    NewSubNode = new QPushButton(QStringLiteral("Новый подузел"));
    DeleteNode = new QPushButton(QStringLiteral("Удалить узел"));
    NewNode->setObjectName(QStringLiteral("NewNode"));
    NewSubNode->setObjectName(QStringLiteral("NewSubNode"));
    DeleteNode->setObjectName(QStringLiteral("DeleteNode"));
    // With no auto-default button in the dialog, Enter in a field reaches EditEnter without being
    // taken as a click on a button.
    for (QPushButton* b : {NewNode, NewSubNode, DeleteNode})
        b->setAutoDefault(false);
    side->addWidget(NewNode, 4, 0, 1, 2);
    side->addWidget(NewSubNode, 5, 0, 1, 2);
    side->addWidget(DeleteNode, 6, 0, 1, 2);
    side->setRowStretch(7, 1);
    auto* buttons = okCancel(this);
    for (QAbstractButton* b : buttons->buttons())
        if (auto* pb = qobject_cast<QPushButton*>(b))
            pb->setAutoDefault(false);
    side->addWidget(buttons, 8, 0, 1, 2);
    top->addLayout(side);
    connect(NewNode, &QPushButton::clicked, this, &TTreeEdtr::NewNodeClick);
    connect(NewSubNode, &QPushButton::clicked, this, &TTreeEdtr::NewSubNodeClick);
    connect(DeleteNode, &QPushButton::clicked, this, &TTreeEdtr::DeleteNodeClick);
    connect(Tree, &QTreeWidget::currentItemChanged, this, [this] { nodeSelected(); });
    // Field numbers 0 to 3 follow TextEdit, ImageEdit, StateEdit and SelectedEdit, the same order
    // EditEnter's arrays use.
    int field = 0;
    for (QLineEdit* e : {TextEdit, ImageEdit, StateEdit, SelectedEdit}) {
        connect(e, &QLineEdit::returnPressed, this, [this, field] { EditEnter(field); });
        ++field;
    }
    resize(460, 300);
}

// Items are cloned together with their children, so edits touch only the copies until Apply; a
// null tree just empties the dialog.
void TTreeEdtr::setTree(QTreeWidget* edited)
{
    m_edited = edited;
    Tree->clear();
    if (!edited)
        return;
    for (int i = 0; i < edited->topLevelItemCount(); ++i)
        Tree->addTopLevelItem(edited->topLevelItem(i)->clone());
    Tree->expandAll();
}

// Replaces every item of the edited tree with clones of the dialog's items; without a target tree
// nothing happens.
void TTreeEdtr::Apply()
{
    if (!m_edited)
        return;
    m_edited->clear();
    for (int i = 0; i < Tree->topLevelItemCount(); ++i)
        m_edited->addTopLevelItem(Tree->topLevelItem(i)->clone());
}

// Shows the current node's text and three indexes; with no current node all four fields are
// emptied.
void TTreeEdtr::nodeSelected()
{
    QTreeWidgetItem* n = Tree->currentItem();
    TextEdit->setText(n ? n->text(0) : QString());
    ImageEdit->setText(n ? QString::number(n->data(0, elements::ImageIndexRole).toInt()) : QString());
    StateEdit->setText(n ? QString::number(n->data(0, elements::StateIndexRole).toInt()) : QString());
    SelectedEdit->setText(n ? QString::number(n->data(0, elements::SelectedIndexRole).toInt()) : QString());
}

// The new node becomes a sibling of the selected node under the same parent, or a top-level item
// when the selection is top-level or absent. It starts with image and selected index 0 and state
// index -1, and focus goes to its text.
void TTreeEdtr::NewNodeClick()
{
    auto* n = new QTreeWidgetItem(QStringList(QStringLiteral("Новый")));
    for (int role : {elements::ImageIndexRole, elements::StateIndexRole, elements::SelectedIndexRole})
        n->setData(0, role, role == elements::StateIndexRole ? -1 : 0);
    QTreeWidgetItem* sel = Tree->currentItem();
    if (sel && sel->parent())
        sel->parent()->addChild(n);
    else
        Tree->addTopLevelItem(n);
    Tree->setCurrentItem(n);
    TextEdit->setFocus();
}

void TTreeEdtr::NewSubNodeClick()
{
    // Without a selection this behaves as New node; otherwise the selection is expanded so the new
    // child is visible.
    QTreeWidgetItem* sel = Tree->currentItem();
    if (!sel) {
        NewNodeClick();
        return;
    }
    auto* n = new QTreeWidgetItem(QStringList(QStringLiteral("Новый")));
    for (int role : {elements::ImageIndexRole, elements::StateIndexRole, elements::SelectedIndexRole})
        n->setData(0, role, role == elements::StateIndexRole ? -1 : 0);
    sel->addChild(n);
    sel->setExpanded(true);
    Tree->setCurrentItem(n);
    TextEdit->setFocus();
}

void TTreeEdtr::DeleteNodeClick()
{
    // Deleting a null item does nothing; the fields are then refilled from whichever node is
    // current.
    delete Tree->currentItem();
    nodeSelected();
}

// Field 0 stores the text as typed; other fields are trimmed and parsed, so " 5 " stores 5. A
// non-number warns, restores the stored value and keeps focus. Otherwise focus moves on, reaching
// New node after SelectedIndex, so a node is filled in by a run of Enter presses.
void TTreeEdtr::EditEnter(int field)
{
    QTreeWidgetItem* n = Tree->currentItem();
    if (!n)
        return;
    QLineEdit* edits[] = {TextEdit, ImageEdit, StateEdit, SelectedEdit};
    if (field == 0) {
        n->setText(0, TextEdit->text());
    } else {
        bool ok = false;
        const int v = edits[field]->text().trimmed().toInt(&ok);
        const int roles[] = {0, elements::ImageIndexRole, elements::StateIndexRole, elements::SelectedIndexRole};
        if (!ok) {
            warn(QStringLiteral("\"%1\" не является целым числом").arg(edits[field]->text()));
            edits[field]->setText(QString::number(n->data(0, roles[field]).toInt()));
            return;
        }
        n->setData(0, roles[field], v);
    }
    if (field < 3)
        edits[field + 1]->setFocus();
    else
        NewNode->setFocus();
}
