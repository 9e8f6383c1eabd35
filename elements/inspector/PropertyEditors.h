#pragma once
#include <QDialog>
#include <QPointer>
#include <QStringList>

class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QPushButton;
class QToolButton;
#include <QTreeWidget>
class QTreeWidgetItem;
class TExInspector;

namespace elements {
class TCollection;
}

// The editors the object inspector opens for properties a line of text
// cannot hold: string lists, sets, collections and tree nodes. Each works on
// an object and one of its properties, reached by the property's name.

// The nodes of a tree view as a published property: the tree view control
// holds its nodes in a QTreeWidget.
class TTreeNodes : public QObject {
    Q_OBJECT
public:
    explicit TTreeNodes(QTreeWidget* tree, QObject* parent = nullptr) : QObject(parent), m_tree(tree) {}
    QTreeWidget* tree() const { return m_tree; }

private:
    QPointer<QTreeWidget> m_tree;
};

// "Редактор строк".
class TStringsEditor : public QDialog {
    Q_OBJECT
public:
    explicit TStringsEditor(QWidget* parent = nullptr);
    void Open(QObject* object, const QString& property);
    // "ОК": the lines go to the property. False when the property refused them.
    bool Apply();
    void OpenFileClick();
    void SaveFileClick();
    QPlainTextEdit* Memo;
    QToolButton *OpenButton, *SaveButton;

private:
    QPointer<QObject> m_object;
    QString m_property;
};

// "Редактор множеств".
class TSetEditor : public QDialog {
    Q_OBJECT
public:
    explicit TSetEditor(QWidget* parent = nullptr);
    void Open(QObject* object, const QString& property);
    bool Apply();
    QListWidget* CheckList;

private:
    QPointer<QObject> m_object;
    QString m_property;
};

// The collection editor: at most one exists at a time.
class TCollectionForm : public QWidget {
    Q_OBJECT
public:
    explicit TCollectionForm(QWidget* parent = nullptr);
    ~TCollectionForm() override;
    static TCollectionForm* instance();

    void Open(elements::TCollection* collection);
    void setOwnerComponent(QObject* owner);
    void setInspector(TExInspector* inspector) { m_inspector = inspector; }
    elements::TCollection* collection() const { return m_collection; }
    void RefreshNames();

    void ListClick(int row);
    void InsertClick();
    void DeleteClick();
    void UpClick();
    void DownClick();

    QListWidget* List;
    QToolButton *AddButton, *DeleteButton, *UpButton, *DownButton;

private:
    void fill();
    static QString displayName(QObject* item);
    QPointer<elements::TCollection> m_collection;
    QPointer<QObject> m_owner;
    QPointer<TExInspector> m_inspector;
    QMetaObject::Connection m_ownerGone;
};

// "Редактор": the nodes of a tree view.
class TTreeEdtr : public QDialog {
    Q_OBJECT
public:
    explicit TTreeEdtr(QWidget* parent = nullptr);
    void setTree(QTreeWidget* edited); // copies the nodes into the working tree
    void Apply();                      // "ОК": the working nodes back into the tree view

    void NewNodeClick();
    void NewSubNodeClick();
    void DeleteNodeClick();
    // Enter in one of the four edits (0 text, 1 image, 2 state, 3 selected index).
    void EditEnter(int field);

    QTreeWidget* Tree;
    QLineEdit *TextEdit, *ImageEdit, *StateEdit, *SelectedEdit;
    QPushButton *NewNode, *NewSubNode, *DeleteNode;

private:
    void nodeSelected();
    QPointer<QTreeWidget> m_edited;
};

// The roles a tree node keeps its three indexes under.
namespace elements {
enum TreeNodeRole { ImageIndexRole = 0x0101, StateIndexRole, SelectedIndexRole };
}
