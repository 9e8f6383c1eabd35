#pragma once
#include "ScriptMemoModel.h"

#include <QAbstractScrollArea>
#include <QColor>
#include <QListWidget>
#include <QMenu>
#include <QPointer>
#include <QStringList>

class TScriptMemo;

// The completion list of the script editor: a sorted list of the entries
// that begin with the word being typed, shown under the caret.
class THelper : public QListWidget {
    Q_OBJECT
public:
    explicit THelper(TScriptMemo* memo);
    // Keeps the entries of `all` that begin with `filter` (ignoring case);
    // the first one is selected.
    void setFilter(const QStringList& all, const QString& filter);
    QString filter() const { return m_filter; }

protected:
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    TScriptMemo* m_memo;
    QString m_filter;
};

// The script editing control: lines with a left margin, words coloured by
// simple lexical rules, a caret, a selection, an undo history, the
// clipboard and a completion list on Ctrl+Space. Painted by itself; the
// editing rules are those of script::ScriptMemoModel.
class TScriptMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    static constexpr int Margin = 20;

    explicit TScriptMemo(QWidget* parent = nullptr);
    ~TScriptMemo() override;

    QStringList Lines() const { return m_model.lines(); }
    void setLines(const QStringList& lines);
    QStringList KeyWord() const { return m_keyWords; }
    void setKeyWord(const QStringList& words);
    QStringList ScriptConstant() const { return m_constants; }
    void setScriptConstant(const QStringList& words);
    QStringList HelperList() const { return m_helperList; }
    void setHelperList(const QStringList& entries) { m_helperList = entries; }

    QColor KeyWordColor() const { return m_keyWordColor; }
    void setKeyWordColor(const QColor& c);
    QColor CommentColor() const { return m_commentColor; }
    void setCommentColor(const QColor& c);
    QColor StringColor() const { return m_stringColor; }
    void setStringColor(const QColor& c);
    QColor ConstantColor() const { return m_constantColor; }
    void setConstantColor(const QColor& c);

    // Shown on a right click; forgotten when the menu is destroyed.
    void setPopupMenu(QMenu* menu) { m_popup = menu; }
    QMenu* PopupMenu() const { return m_popup; }

    script::ScriptMemoModel& model() { return m_model; }
    int charWidth() const { return m_charWidth; }
    int lineHeight() const { return m_lineHeight; }
    // The completion list while it is open, else nullptr.
    THelper* helper() const { return m_helper; }
    // Accepts the selected entry of the completion list.
    void acceptCompletion();
    void closeHelper();

signals:
    void OnFind();
    void OnReplace();
    void OnCaretPosChange(QObject* sender, int column, int line);

protected:
    void paintEvent(QPaintEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void focusInEvent(QFocusEvent* e) override;
    void focusOutEvent(QFocusEvent* e) override;
    void scrollContentsBy(int dx, int dy) override;
    bool focusNextPrevChild(bool next) override;

private:
    void measure();
    void changed(bool textChanged);
    void syncScrollBars();
    script::ScriptMemoModel::Pos posAt(QPoint p) const;
    bool insideSelection(script::ScriptMemoModel::Pos p) const;
    void openHelper();
    void refilterHelper();
    void placeHelper();
    void copy();
    void updateCursorShape(QPoint p);

    script::ScriptMemoModel m_model;
    QStringList m_keyWords;
    QStringList m_constants;
    QStringList m_helperList;
    QColor m_keyWordColor = QColor(0, 0, 255);
    QColor m_commentColor = QColor(0, 128, 0);
    QColor m_stringColor = QColor(0, 0, 128);
    QColor m_constantColor = QColor(128, 0, 128);
    QPointer<QMenu> m_popup;
    THelper* m_helper = nullptr;
    int m_charWidth = 8;
    int m_lineHeight = 16;
    int m_caretHeight = 14;
    bool m_selecting = false;
    bool m_syncing = false;
};
