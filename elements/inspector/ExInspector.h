#pragma once
#include <QElapsedTimer>
#include <QLineEdit>
#include <QList>
#include <QPointer>
#include <QStringList>
#include <QWidget>
#include <functional>

class QListWidget;
class QScrollBar;
class QToolButton;
class TExInspector;

// The run-time object inspector: lists the published properties of any
// object (its Qt meta-properties from the first streamed class down, the
// same the component text holds) and lets the user change them in place.

// Kind of a row, in the class library's type kinds.
enum class TTypeKind { tkInteger, tkEnumeration, tkFloat, tkString, tkSet, tkClass, tkMethod, tkLString };

// One property row.
struct TProp {
    TTypeKind kind = TTypeKind::tkInteger;
    QString typeName; // "TColor", "TFont", "Boolean", "Integer", "String" ...
    QString name;
    QString value;
    QStringList pickList;
    QList<QObject*> pickObjects; // parallel to pickList; may hold nullptr
    int propertyIndex = -1;      // meta-property index; -1 for the component name
};
using PProp = TProp*;

// One event row.
struct TMetProp {
    QString typeName, name, handler;
};
using PMetProp = TMetProp*;

// The in-place editor of the selected row.
class TInplaceEditList : public QLineEdit {
    Q_OBJECT
public:
    enum TEditStyle { esSimple, esEllipsis, esPickList, esColor };
    explicit TInplaceEditList(TExInspector* inspector);

    TEditStyle editStyle() const { return m_style; }
    void refill(); // from the inspector's selected row
    QToolButton* button() const { return m_button; }
    QListWidget* pickListBox() const { return m_list; }
    bool listVisible() const;
    void dropDown();
    void closeUp(bool accept);
    // The double click on the editor: next pick-list entry, or the editor of an ellipsis row.
    void doubleClicked();

protected:
    void keyPressEvent(QKeyEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void paintEvent(QPaintEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* o, QEvent* e) override;

private:
    void placeButton();
    void takeEntry(int i);
    TExInspector* m_inspector;
    TEditStyle m_style = esSimple;
    QToolButton* m_button;
    QListWidget* m_list;
    QString m_search;
    QElapsedTimer m_searchClock;
    bool m_selectAll = true;
    qint32 m_colour = 0;
};

class TExInspector : public QWidget {
    Q_OBJECT
public:
    enum TIndexProp { ipProp, ipMethod };

    explicit TExInspector(QWidget* parent = nullptr);
    ~TExInspector() override;

    void InspectObject(QObject* o);
    QObject* InspectedObject() const { return m_object; }
    // Applies a typed or picked text to the selected row; false when the
    // text did not fit (a message was shown and the row shows the object's value).
    bool ApplyValue(const QString& text);
    void OpenEditor();

    int Count() const;
    int MetCount() const { return int(m_events.size()); }
    TIndexProp IndexProp() const { return m_page; }
    void setIndexProp(TIndexProp p);
    QStringList& ProcNames() { return m_procNames; }

    // Rows of the property page and the selection.
    const QList<TProp*>& props() const { return m_props; }
    PProp prop(const QString& name) const;
    int selectedIndex() const { return m_selected; }
    PProp selectedProp() const;
    void selectRow(int index);
    bool selectProp(const QString& name);
    int topRow() const { return m_top; }
    int nameColumnWidth() const { return m_nameWidth; }
    void setNameColumnWidth(int w);
    int rowHeight() const;
    int visibleRows() const;
    bool modified() const { return m_modified; }
    void setModified(bool m) { m_modified = m; }
    QString rememberedName() const { return m_remembered; }
    TInplaceEditList* editor() const { return m_editor; }
    // Reads the row of a property back from the object.
    void readBack(TProp& p);
    // Row moves as the keys give them (Page Up/Down, Up, Down).
    void moveSelection(int key);

    // Events (all optional).
    std::function<void(QObject*)> OnChangeObject;
    std::function<void(PProp, const QString& oldValue)> OnGhangePropValue;
    std::function<int(int index)> OnGetImageIndex;
    std::function<bool(PProp, QObject* client)> OnGetEditor;
    std::function<void(PMetProp, QObject* client)> OnMetodEditor;
    std::function<void(PProp, QObject* client)> OnIniProp;
    std::function<void(const QString& name, QString& value)> OnIniMethod;

protected:
    void paintEvent(QPaintEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;

private:
    void clearRows();
    void buildRows();
    void updateScroll();
    void placeEditor();
    int rowAt(int y) const;
    void setTop(int top);
    bool refuse(TProp& p, const QString& message);
    bool applyName(TProp& p, const QString& text);
    void openCollectionEditor(QObject* collection);

    QPointer<QObject> m_object;
    QMetaObject::Connection m_destroyed;
    QList<TProp*> m_props;
    QList<TMetProp*> m_events;
    TIndexProp m_page = ipProp;
    QStringList m_procNames;
    int m_nameWidth = 80;
    int m_top = 0;
    int m_selected = -1;
    QString m_remembered;
    bool m_modified = false;
    bool m_dragging = false;
    int m_dragOffset = 0;
    QScrollBar* m_scroll;
    TInplaceEditList* m_editor;
};
