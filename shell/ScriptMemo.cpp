/*
 * Draws and drives a line-based script editor over a script::ScriptMemoModel, which holds the
 * lines, caret, selection, scroll position and undo history. Keys, mouse and wheel become calls on
 * the model, followed by changed(), which resyncs the scroll bars, repaints and emits the caret
 * position. Scroll bars mirror the model's top line and left column, and m_syncing stops their own
 * moves from being written back into the model. Ctrl+Space opens a THelper list filtered by the
 * word before the caret. While it is open it takes the arrow, Enter and Escape keys, and it is
 * refiltered after every edit. Each character is painted in a fixed column whose width is measured
 * from a bold 'W'.
 */
#include "ScriptMemo.h"

#include <QApplication>
#include <QClipboard>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>

#include <algorithm>
#include <cmath>

using script::ScriptMemoModel;
using script::ScriptToken;
using Pos = ScriptMemoModel::Pos;

namespace {

// Cyrillic characters are always painted in this red; unlike the other token colours it has no
// setter.
const QColor CyrillicRed(255, 0, 0);

// Sets only the font; the column and line grid comes from measure(), and paintEvent places each
// character on that grid itself.
QFont memoFont()
{
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::TypeWriter);
    f.setFixedPitch(true);
    f.setPixelSize(13);
    return f;
}

} // namespace

// ---- THelper ----

THelper::THelper(TScriptMemo* memo)
    : QListWidget(nullptr)
    , m_memo(memo)
{
    // The list never takes focus, so the memo keeps the keyboard and its keyPressEvent moves the
    // list's current row.
    setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowDoesNotAcceptFocus);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFocusPolicy(Qt::NoFocus);
    setFrameShape(QFrame::Box);
    setFixedSize(300, 100);
    setSortingEnabled(true);
}

// Example: with all = {"Sin", "sqrt", "Set", "Sin"} and filter "s", all four are kept,
// removeDuplicates leaves three and they are sorted; an empty filter keeps every entry. m_filter
// is remembered so that acceptCompletion knows how many typed characters to replace.
void THelper::setFilter(const QStringList& all, const QString& filter)
{
    m_filter = filter;
    clear();
    QStringList kept;
    for (const QString& e : all)
        if (filter.isEmpty() || e.startsWith(filter, Qt::CaseInsensitive))
            kept << e;
    kept.removeDuplicates();
    addItems(kept);
    sortItems();
    // With no match nothing is current, so Enter only closes the list.
    if (count() > 0)
        setCurrentRow(0);
}

void THelper::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The base handler runs first so that the double-clicked item is current before the memo
    // accepts it.
    QListWidget::mouseDoubleClickEvent(e);
    if (currentItem())
        m_memo->acceptCompletion();
}

// ---- TScriptMemo ----

TScriptMemo::TScriptMemo(QWidget* parent)
    : QAbstractScrollArea(parent)
{
    setFont(memoFont());
    setFrameShape(QFrame::StyledPanel);
    setFrameShadow(QFrame::Sunken);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setMouseTracking(true);
    QPalette p = viewport()->palette();
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Window, Qt::white);
    viewport()->setPalette(p);
    viewport()->setAutoFillBackground(true);
    // measure() must come before syncScrollBars, because the page steps depend on the page size
    // and character width that it sets.
    measure();
    syncScrollBars();
}

TScriptMemo::~TScriptMemo()
{
    // The helper is created with no parent, so Qt's parent ownership does not free it and it is
    // deleted here.
    delete m_helper;
}

void TScriptMemo::measure()
{
    // Columns and lines are measured with the font in bold, so that a bold
    // word would still fit its columns.
    QFont bold = font();
    bold.setBold(true);
    const QFontMetrics fm(bold);
    // The column width is never below 1, so the divisions in measure, syncScrollBars and posAt
    // cannot divide by zero.
    m_charWidth = std::max(1, fm.horizontalAdvance(QLatin1Char('W')));
    // The line height is the taller of the box of "W_g" (ascender and descender) and the font
    // height, plus a one-pixel gap.
    m_lineHeight = fm.boundingRect(QStringLiteral("W_g")).height() + 1;
    m_lineHeight = std::max(m_lineHeight, fm.height() + 1);
    m_caretHeight = fm.boundingRect(QLatin1Char('W')).height() + 1;
    // Example: a 330-pixel viewport with 16-pixel lines gives round(20.6) = 21, minus 1 = 20 page
    // lines; the model is never given fewer than 1.
    const int pageLines = int(std::lround(double(viewport()->height()) / m_lineHeight)) - 1;
    const int pageCols = std::max(1, (viewport()->width() - Margin) / m_charWidth);
    m_model.setPageSize(std::max(1, pageLines), pageCols);
}

void TScriptMemo::setLines(const QStringList& lines)
{
    m_model.setLines(lines);
    // Passing true resyncs the scroll bars to the new line count and reports the caret.
    changed(true);
}

void TScriptMemo::setKeyWord(const QStringList& words)
{
    m_keyWords = words;
    viewport()->update();
}

void TScriptMemo::setScriptConstant(const QStringList& words)
{
    m_constants = words;
    viewport()->update();
}

void TScriptMemo::setKeyWordColor(const QColor& c)
{
    // The colour setters repaint only when the colour actually changes.
    if (c != m_keyWordColor) {
        m_keyWordColor = c;
        viewport()->update();
    }
}

void TScriptMemo::setCommentColor(const QColor& c)
{
    if (c != m_commentColor) {
        m_commentColor = c;
        viewport()->update();
    }
}

void TScriptMemo::setStringColor(const QColor& c)
{
    if (c != m_stringColor) {
        m_stringColor = c;
        viewport()->update();
    }
}

void TScriptMemo::setConstantColor(const QColor& c)
{
    if (c != m_constantColor) {
        m_constantColor = c;
        viewport()->update();
    }
}

void TScriptMemo::syncScrollBars()
{
    // Setting a bar's range or value can move it and call scrollContentsBy; this flag makes that
    // call ignore the move, so only the model decides the top line and left column.
    m_syncing = true;
    // The top line may go up to ten lines past the last line.
    verticalScrollBar()->setRange(0, m_model.lineCount() + 10);
    verticalScrollBar()->setPageStep(m_model.pageLines());
    verticalScrollBar()->setValue(m_model.topLine());
    // The horizontal range is the model's fixed column limit, not the length of the longest line.
    horizontalScrollBar()->setRange(0, ScriptMemoModel::MaxColumns);
    horizontalScrollBar()->setPageStep(std::max(1, (viewport()->width() - Margin) / m_charWidth));
    horizontalScrollBar()->setValue(m_model.leftCol());
    m_syncing = false;
}

void TScriptMemo::changed(bool textChanged)
{
    Q_UNUSED(textChanged);
    syncScrollBars();
    viewport()->update();
    const Pos c = m_model.caret();
    emit OnCaretPosChange(this, c.col, c.line);
}

// The pixel deltas are not used: the bar values become the model's top line and left column, and
// painting reads those.
void TScriptMemo::scrollContentsBy(int, int)
{
    if (m_syncing)
        return;
    m_model.setTopLine(verticalScrollBar()->value());
    m_model.setLeftCol(horizontalScrollBar()->value());
    viewport()->update();
}

void TScriptMemo::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    measure();
    // Keep the last line at the bottom when there is room for more above it.
    const int maxTop = std::max(0, m_model.lineCount() - m_model.pageLines());
    if (m_model.topLine() > maxTop)
        m_model.setTopLine(maxTop);
    syncScrollBars();
}

bool TScriptMemo::focusNextPrevChild(bool)
{
    // Returning false keeps Tab and Shift+Tab from moving focus, so keyPressEvent gets Tab and the
    // model inserts it.
    return false; // Tab belongs to the text
}

void TScriptMemo::focusInEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusInEvent(e);
    // The caret is painted only while the control has focus, so a change of focus needs a repaint.
    viewport()->update();
}

void TScriptMemo::focusOutEvent(QFocusEvent* e)
{
    QAbstractScrollArea::focusOutEvent(e);
    viewport()->update();
}

void TScriptMemo::paintEvent(QPaintEvent*)
{
    QPainter p(viewport());
    const int w = viewport()->width();
    const int h = viewport()->height();
    p.fillRect(QRect(0, 0, w, h), Qt::white);

    QFont plain = font();
    plain.setBold(false);
    QFont italic = plain;
    italic.setItalic(true);
    const QFontMetrics fm(plain);
    const int top = m_model.topLine();
    const int left = m_model.leftCol();
    const QStringList& lines = m_model.lines();

    // The clip keeps text, selection and caret off the margin, which is painted last with clipping
    // off.
    p.setClipRect(QRect(Margin, 0, w - Margin, h));
    for (int row = 0; top + row < lines.size() && row * m_lineHeight < h; ++row) {
        const QString& line = lines[top + row];
        const int y = row * m_lineHeight;
        const int baseline = y + fm.ascent();
        // ColourScriptLine splits the line into tokens using the keyword and constant lists; each
        // token has a start, a length and a colour class.
        for (const ScriptToken& t : script::ColourScriptLine(line, m_keyWords, m_constants)) {
            QColor colour = Qt::black;
            switch (t.colour) {
            case ScriptToken::Cyrillic: colour = CyrillicRed; break;
            case ScriptToken::KeyWord: colour = m_keyWordColor; break;
            case ScriptToken::Constant: colour = m_constantColor; break;
            case ScriptToken::String: colour = m_stringColor; break;
            case ScriptToken::Comment: colour = m_commentColor; break;
            case ScriptToken::Plain: break;
            }
            // Painting uses the plain (or italic) font, while the metrics were measured in bold,
            // so every glyph fits its column.
            p.setFont(t.colour == ScriptToken::Comment ? italic : plain);
            p.setPen(colour);
            // Each character in its own column, so that columns stay put
            // whatever the font's own advance.
            for (int i = 0; i < t.length; ++i) {
                // Example: with left column 5, a token starting at 3 with length 4 skips
                // characters 3 and 4 and draws 5 and 6 in columns 0 and 1.
                const int col = t.start + i - left;
                if (col < 0)
                    continue;
                const int x = Margin + col * m_charWidth;
                if (x > w)
                    break;
                p.drawText(QPoint(x, baseline), QString(line.at(t.start + i)));
            }
        }
    }

    // The selection, inverted line by line.
    if (m_model.hasSelection()) {
        const Pos a = m_model.selectionStart();
        const Pos b = m_model.selectionEnd();
        // XOR with white inverts the pixels already painted, so the selected text shows inverted
        // without being drawn again.
        p.setCompositionMode(QPainter::RasterOp_SourceXorDestination);
        for (int ln = std::max(a.line, top); ln <= b.line; ++ln) {
            const int row = ln - top;
            if (row * m_lineHeight > h)
                break;
            const int c0 = ln == a.line ? a.col : 0;
            int c1 = ln == b.line ? b.col : std::max(int(lines[ln].size()), c0) + 1;
            if (ln != b.line)
                c1 = std::max(c1, int(lines[ln].size()));
            const QRect r(Margin + (c0 - left) * m_charWidth, row * m_lineHeight, (c1 - c0) * m_charWidth,
                          m_lineHeight);
            p.fillRect(r, Qt::white);
        }
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
    }

    // The caret while the control has the focus.
    if (hasFocus()) {
        const Pos c = m_model.caret();
        const int row = c.line - top;
        const int x = Margin + (c.col - left) * m_charWidth;
        // A caret above the top line or left of the left column is not drawn; one below the
        // viewport falls outside the painter's area.
        if (row >= 0 && x >= Margin)
            p.fillRect(QRect(x, row * m_lineHeight, 2, m_caretHeight), Qt::black);
    }

    // The margin.
    p.setClipping(false);
    // A white line and a dark line along the margin's right edge give it a sunken border.
    const QColor face = palette().color(QPalette::Button);
    p.fillRect(QRect(0, 0, Margin, h), face);
    p.setPen(Qt::white);
    p.drawLine(Margin - 2, 0, Margin - 2, h);
    p.setPen(palette().color(QPalette::Dark));
    p.drawLine(Margin - 1, 0, Margin - 1, h);
}

Pos TScriptMemo::posAt(QPoint pt) const
{
    // Rounding sends a click on a character's right half to the column after it: with 8-pixel
    // columns, x = Margin + 13 gives 1.625, which rounds to column 2.
    const double colF = double(pt.x() - Margin) / m_charWidth;
    Pos p;
    p.col = std::max(0, int(std::lround(colF)) + m_model.leftCol());
    // The line is clamped to existing lines; the column is not limited to the line length.
    p.line = std::clamp(pt.y() / m_lineHeight + m_model.topLine(), 0, m_model.lineCount() - 1);
    return p;
}

bool TScriptMemo::insideSelection(Pos p) const
{
    if (!m_model.hasSelection())
        return false;
    const Pos a = m_model.selectionStart();
    const Pos b = m_model.selectionEnd();
    // The range is half-open: the selection start counts as inside, its end does not.
    return !(p < a) && p < b;
}

void TScriptMemo::copy()
{
    if (m_model.hasSelection())
        QGuiApplication::clipboard()->setText(m_model.selectedText());
}

void TScriptMemo::keyPressEvent(QKeyEvent* e)
{
    const Qt::KeyboardModifiers mods = e->modifiers();
    const bool ctrl = mods & Qt::ControlModifier;
    const bool shift = mods & Qt::ShiftModifier;
    const bool alt = mods & Qt::AltModifier;
    const int key = e->key();
    bool textChanged = false;

    // While the list is open, Up and Down move its row, Escape, Left and Right close it, and Enter
    // accepts it. Backspace, Delete and printable characters fall through to edit the text. Every
    // other key, including Ctrl and Alt combinations, is swallowed.
    if (m_helper) {
        switch (key) {
        case Qt::Key_Up:
            m_helper->setCurrentRow(std::max(0, m_helper->currentRow() - 1));
            return;
        case Qt::Key_Down:
            m_helper->setCurrentRow(std::min(m_helper->count() - 1, m_helper->currentRow() + 1));
            return;
        case Qt::Key_Escape:
        case Qt::Key_Left:
        case Qt::Key_Right:
            closeHelper();
            return;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            acceptCompletion();
            return;
        case Qt::Key_Backspace:
        case Qt::Key_Delete:
            break; // edit the text, then refilter
        default:
            if (ctrl || alt || e->text().isEmpty() || !e->text().at(0).isPrint())
                return;
            break;
        }
    }

    if (ctrl && !alt) {
        switch (key) {
        case Qt::Key_C:
        case Qt::Key_Insert:
            copy();
            return;
        case Qt::Key_X:
        // Ctrl+Delete cuts: the selection is copied before it is deleted.
        case Qt::Key_Delete:
            copy();
            textChanged = m_model.deleteSelection();
            changed(textChanged);
            return;
        case Qt::Key_V:
            textChanged = m_model.paste(QGuiApplication::clipboard()->text());
            changed(textChanged);
            return;
        case Qt::Key_Z:
            textChanged = m_model.undo();
            changed(textChanged);
            return;
        case Qt::Key_F:
            emit OnFind();
            return;
        case Qt::Key_R:
            emit OnReplace();
            return;
        case Qt::Key_Space:
            openHelper();
            return;
        default:
            break;
        }
    }
    // Shift+Insert pastes, as Ctrl+V does.
    if (shift && key == Qt::Key_Insert) {
        textChanged = m_model.paste(QGuiApplication::clipboard()->text());
        changed(textChanged);
        return;
    }

    // Escape is not the text's: the dialog around the editor cancels.
    if (key == Qt::Key_Escape) {
        // An ignored event propagates to the parent, so the dialog around the editor receives
        // Escape.
        e->ignore();
        return;
    }
    using M = ScriptMemoModel::Move;
    switch (key) {
    case Qt::Key_Left: m_model.move(M::Left, shift); break;
    case Qt::Key_Right: m_model.move(M::Right, shift); break;
    case Qt::Key_Up: m_model.move(M::Up, shift); break;
    case Qt::Key_Down: m_model.move(M::Down, shift); break;
    case Qt::Key_Home: m_model.move(M::Home, shift); break;
    case Qt::Key_End: m_model.move(M::End, shift); break;
    case Qt::Key_PageUp: m_model.move(M::PageUp, shift); break;
    case Qt::Key_PageDown: m_model.move(M::PageDown, shift); break;
    case Qt::Key_Return:
    case Qt::Key_Enter: textChanged = m_model.enter(); break;
    case Qt::Key_Tab: textChanged = m_model.tab(); break;
    case Qt::Key_Backspace: textChanged = m_model.backspace(); break;
    case Qt::Key_Delete: textChanged = m_model.deleteKey(); break;
    default: {
        // Only keys that type text replace the selection; navigation and
        // function keys never delete it.
        const QString text = e->text();
        // Ctrl and Alt combinations and keys with no text go to the scroll area's own handler.
        if (ctrl || alt || text.isEmpty()) {
            QAbstractScrollArea::keyPressEvent(e);
            return;
        }
        for (QChar ch : text)
            if (ch.isPrint())
                textChanged = m_model.typeChar(ch) || textChanged;
        break;
    }
    }
    changed(textChanged);
    // Refiltering comes after the edit, so the list matches the word as it now stands before the
    // caret.
    if (m_helper)
        refilterHelper();
}

void TScriptMemo::mousePressEvent(QMouseEvent* e)
{
    setFocus(Qt::MouseFocusReason);
    const Pos p = posAt(e->position().toPoint());
    if (e->button() == Qt::LeftButton) {
        // A left click closes the list; Shift extends the selection; m_selecting lets the
        // following moves drag it.
        closeHelper();
        m_model.placeCaret(p, e->modifiers() & Qt::ShiftModifier);
        m_selecting = true;
        changed(false);
    } else if (e->button() == Qt::RightButton) {
        // A right click inside the selection keeps it, so the popup menu acts on it; elsewhere the
        // caret moves to the click.
        if (!insideSelection(p)) {
            m_model.placeCaret(p, false);
            changed(false);
        }
        if (m_popup)
            m_popup->popup(e->globalPosition().toPoint());
    }
}

void TScriptMemo::mouseMoveEvent(QMouseEvent* e)
{
    const QPoint pt = e->position().toPoint();
    // Mouse tracking is on, so the cursor shape follows the pointer even without a button held.
    updateCursorShape(pt);
    if (!m_selecting || !(e->buttons() & Qt::LeftButton))
        return;
    // Scroll by one column or line when the pointer reaches an edge.
    if (pt.y() < 0)
        m_model.setTopLine(m_model.topLine() - 1);
    else if (pt.y() > viewport()->height())
        m_model.setTopLine(m_model.topLine() + 1);
    if (pt.x() < Margin)
        m_model.setLeftCol(m_model.leftCol() - 1);
    else if (pt.x() > viewport()->width())
        m_model.setLeftCol(m_model.leftCol() + 1);
    // dragTo extends the selection to the clamped position under the pointer.
    m_model.dragTo(posAt(pt));
    syncScrollBars();
    viewport()->update();
}

void TScriptMemo::mouseReleaseEvent(QMouseEvent*)
{
    m_selecting = false;
}

void TScriptMemo::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (e->button() != Qt::LeftButton)
        return;
    // The press that came before the double click has already placed the caret on the clicked
    // word.
    m_model.selectWordAtCaret();
    changed(false);
}

void TScriptMemo::wheelEvent(QWheelEvent* e)
{
    if (m_helper)
        return;
    // One notch is 120 units; a delta below that gives 0 and is dropped.
    const int notches = e->angleDelta().y() / 120;
    if (notches == 0)
        return;
    int top = m_model.topLine() - notches * 3;
    // Scrolling down stops once every line fits.
    const int maxTop = std::max(0, m_model.lineCount() - m_model.pageLines());
    // Example: 50 lines on a 20-line page give maxTop 30; from top 28 one notch down gives 31,
    // capped at 30. A top already past maxTop stays where it is rather than jumping back.
    if (notches < 0)
        top = std::min(top, std::max(maxTop, m_model.topLine()));
    m_model.setTopLine(std::max(0, top));
    syncScrollBars();
    viewport()->update();
}

void TScriptMemo::updateCursorShape(QPoint p)
{
    // The cursor is an arrow over the margin or the selection, and an I-beam elsewhere.
    const bool arrow = p.x() < Margin || insideSelection(posAt(p));
    viewport()->setCursor(arrow ? Qt::ArrowCursor : Qt::IBeamCursor);
}

void TScriptMemo::openHelper()
{
    // The selected text is removed first, so the completion goes in at the caret; changed(true)
    // reports that removal.
    m_model.deleteSelection();
    if (!m_helper)
        m_helper = new THelper(this);
    refilterHelper();
    placeHelper();
    m_helper->show();
    changed(true);
}

void TScriptMemo::refilterHelper()
{
    if (!m_helper)
        return;
    const QString filter = m_model.wordBeforeCaret();
    m_helper->setFilter(m_helperList, filter);
}

void TScriptMemo::placeHelper()
{
    const Pos c = m_model.caret();
    // The list opens one column to the right of the caret and one line below it.
    QPoint local(Margin + (c.col - m_model.leftCol() + 1) * m_charWidth,
                 (c.line - m_model.topLine() + 1) * m_lineHeight);
    QPoint global = viewport()->mapToGlobal(local);
    const QScreen* screen = this->screen();
    if (screen) {
        const QRect area = screen->availableGeometry();
        if (global.x() + m_helper->width() > area.right())
            global.setX(std::max(area.left(), area.right() - m_helper->width()));
        if (global.y() + m_helper->height() > area.bottom())
            global.setY(viewport()->mapToGlobal(local).y() - m_lineHeight - m_helper->height());
    }
    m_helper->move(global);
}

void TScriptMemo::acceptCompletion()
{
    if (!m_helper)
        return;
    QListWidgetItem* item = m_helper->currentItem();
    if (item)
        m_model.acceptCompletion(item->text(), int(m_helper->filter().size()));
    closeHelper();
    changed(item != nullptr);
}

void TScriptMemo::closeHelper()
{
    if (!m_helper)
        return;
    m_helper->hide();
    // deleteLater rather than delete, because this can run inside the helper's own
    // mouseDoubleClickEvent through acceptCompletion. The pointer is cleared at once, so helper()
    // reports the list closed.
    m_helper->deleteLater();
    m_helper = nullptr;
}
