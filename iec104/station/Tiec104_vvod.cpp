/*
 * A non-modal, always-on-top dialog for substituting values and IEC quality bits, with one table
 * page per variable ("Тэги") and one per group ("Группы"). Both tables are read-only: a click on a
 * cell calls SelectTagCell or SelectGroupCell, which records the selected variable or group and
 * the edited row and column, then calls place to lay one hidden checkbox or line edit over that
 * cell. Committing an editor writes to the Runtime variable table or to IecStation. hideEditor
 * then redraws only that cell from the stored state. RefreshIecSubstitutionGrid redraws every
 * cell, but only while the dialog is visible.
 */
#include "iec104/station/Tiec104_vvod.h"

#include "core/Runtime.h"
#include "core/SlaveMapping.h"
#include "iec104/station/IecStation.h"
#include "platform/Dialogs.h"
#include "platform/Formats.h"

#include <QCheckBox>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QScreen>
#include <QTabWidget>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
// Minimum column widths in pixels, one per header column: 14 for tagHeader and 12 for groupHeader.
const int kTagWidths[] = {43, 101, 96, 91, 72, 95, 82, 36, 36, 35, 35, 63, 41, 45};
const int kGroupWidths[] = {43, 101, 83, 85, 88, 32, 35, 40, 42, 37, 38, 43};
// Parallel to kGroupBitNames: entry b is the mask shown in column 5+b of the group table and
// edited by the b-th group checkbox.
const quint8 kGroupBits[] = {0x80, 0x40, 0x20, 0x10, 0x08, 0x04, 0x01};
const char* const kGroupBitNames[] = {"IV", "NT", "SB", "BL", "IN", "GN", "OV"};

// Column order is relied on by index in refreshTags, SelectTagCell and hideEditor: 1 is the name
// used to look the variable up, and 4 to 13 are editable.
QStringList tagHeader()
{
    return {QString(), QStringLiteral("Имя"), QStringLiteral("Адрес"), QStringLiteral("Группа"),
            QStringLiteral("Блок. Значен."), QStringLiteral("Значение"), QStringLiteral("Блок. Качест."),
            QStringLiteral("IV"), QStringLiteral("NT"), QStringLiteral("SB"), QStringLiteral("BL"),
            QStringLiteral("IN или AV"), QStringLiteral("GN"), QStringLiteral("OV")};
}

QStringList groupHeader()
{
    // Columns 5 to 11 come from kGroupBitNames, so they stay aligned with kGroupBits.
    QStringList h = {QString(), QStringLiteral("Группа"), QStringLiteral("Блок. Значен."), QStringLiteral("Значение"),
                     QStringLiteral("Блок. Качест.")};
    for (const char* n : kGroupBitNames)
        h << QString::fromLatin1(n);
    return h;
}

QString fixed3(double v)
{
    return kvx::FormatFixed(v, 3);
}

// The same texts serve as checkbox captions and as the text of a "blocked" cell; an unblocked cell
// is empty.
const QString kValueBlocked = QStringLiteral("Блок зн-е");
const QString kQualityBlocked = QStringLiteral("Блок качест");
} // namespace

Tiec104_vvod::Tiec104_vvod(Runtime& rt, IecStation& station, QWidget* parent)
    : QDialog(parent, Qt::Window | Qt::WindowStaysOnTopHint), m_rt(rt), m_station(station)
{
    // The group page is built first, so "Группы" is tab 0 and "Тэги" is tab 1; setCurrentIndex(1)
    // opens on the tags.
    setObjectName(QStringLiteral("iec104_vvod"));
    setWindowTitle(QStringLiteral("Подстановка значений МЭК 60870-5-104 Slave"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    PageControl = new QTabWidget(this);
    layout->addWidget(PageControl);
    buildGroupPage();
    buildTagPage();
    PageControl->setCurrentIndex(1);
    resize(960, 520);
}

namespace {
QCheckBox* box(QWidget* parent, const QString& caption, const char* name)
{
    // Editors start hidden and are shown only over a clicked cell. Auto-fill paints the checkbox
    // background so the cell text underneath does not show through.
    auto* b = new QCheckBox(caption, parent);
    b->setObjectName(QString::fromLatin1(name));
    b->setAutoFillBackground(true);
    b->hide();
    return b;
}

QLineEdit* edit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(QString::fromLatin1(name));
    e->hide();
    return e;
}

QTableWidget* grid(const QStringList& header, const int* widths, const char* name)
{
    // Created without a parent; addTab gives the table its parent. Editing is turned off because
    // every change goes through an overlay editor.
    auto* g = new QTableWidget(0, int(header.size()));
    g->setObjectName(QString::fromLatin1(name));
    g->setHorizontalHeaderLabels(header);
    g->verticalHeader()->hide();
    g->verticalHeader()->setDefaultSectionSize(20);
    g->setEditTriggers(QAbstractItemView::NoEditTriggers);
    g->setSelectionMode(QAbstractItemView::SingleSelection);
    // The widths of the form, widened where this font needs more for a header.
    for (int c = 0; c < header.size(); ++c)
        g->setColumnWidth(c, qMax(widths[c], g->horizontalHeader()->fontMetrics().horizontalAdvance(header[c]) + 12));
    return g;
}
} // namespace

// Editors are children of the table viewport, so the visualRect that place uses is already in
// their parent's coordinates. The event filter lets the dialog see Enter/Escape and focus leaving
// each editor.
void Tiec104_vvod::buildTagPage()
{
    SG_TS = grid(tagHeader(), kTagWidths, "SG_TS");
    PageControl->addTab(SG_TS, QStringLiteral("Тэги"));
    QWidget* vp = SG_TS->viewport();
    CB_block = box(vp, kValueBlocked, "CB_block");
    Cb_value_blk = box(vp, QString(), "Cb_value_blk");
    Ed_value_blk = edit(vp, "Ed_value_blk");
    CB_blk_quality = box(vp, kQualityBlocked, "CB_blk_quality");
    CB_IV = box(vp, QStringLiteral("IV"), "CB_IV");
    CB_NT = box(vp, QStringLiteral("NT"), "CB_NT");
    CB_SB = box(vp, QStringLiteral("SB"), "CB_SB");
    CB_BL = box(vp, QStringLiteral("BL"), "CB_BL");
    CB_IN = box(vp, QStringLiteral("IN"), "CB_IN");
    CB_AV = box(vp, QStringLiteral("AV"), "CB_AV");
    CB_GN = box(vp, QStringLiteral("GN"), "CB_GN");
    CB_OV = box(vp, QStringLiteral("OV"), "CB_OV");
    for (QWidget* w : {static_cast<QWidget*>(CB_block), static_cast<QWidget*>(Cb_value_blk),
                       static_cast<QWidget*>(Ed_value_blk), static_cast<QWidget*>(CB_blk_quality),
                       static_cast<QWidget*>(CB_IV), static_cast<QWidget*>(CB_NT), static_cast<QWidget*>(CB_SB),
                       static_cast<QWidget*>(CB_BL), static_cast<QWidget*>(CB_IN), static_cast<QWidget*>(CB_AV),
                       static_cast<QWidget*>(CB_GN), static_cast<QWidget*>(CB_OV)})
        w->installEventFilter(this);
    connect(SG_TS, &QTableWidget::cellClicked, this, &Tiec104_vvod::SelectTagCell);

    // Blocking the value freezes the variable at its current text. Example: ValueStr "12.5" gives
    // SubstValue 12.5, while text that is not a number gives 0. Unchecking clears ValueBlocked but
    // leaves SubstValue as it was.
    connect(CB_block, &QCheckBox::clicked, this, [this](bool on) {
        if (!m_rt.vars().validIndex(m_selVar))
            return;
        Tx2& v = m_rt.vars().at(m_selVar);
        v.ValueBlocked = on ? 1 : 0;
        double n = 0;
        v.SubstValue = kvx::TryStrToFloat(v.ValueStr, n) ? n : 0;
        hideEditor(CB_block, SG_TS);
    });
    // The on/off editor for single-point tags. Any click blocks the value: checked substitutes 1,
    // unchecked substitutes 0.
    connect(Cb_value_blk, &QCheckBox::clicked, this, [this](bool on) {
        if (!m_rt.vars().validIndex(m_selVar))
            return;
        Tx2& v = m_rt.vars().at(m_selVar);
        v.ValueBlocked = 1;
        v.SubstValue = on ? 1 : 0;
        hideEditor(Cb_value_blk, SG_TS);
    });
    connect(CB_blk_quality, &QCheckBox::clicked, this, [this](bool on) {
        if (!m_rt.vars().validIndex(m_selVar))
            return;
        m_rt.vars().at(m_selVar).QualityBlocked = on ? 1 : 0;
        hideEditor(CB_blk_quality, SG_TS);
    });
    // IN and AV share mask 0x08. SelectTagCell shows only one of them per row, depending on
    // whether the tag is single-point. The loop copies the pair into locals because a structured
    // binding cannot be captured by a C++17 lambda.
    const std::pair<QCheckBox*, quint8> bits[] = {{CB_IV, 0x80}, {CB_NT, 0x40}, {CB_SB, 0x20}, {CB_BL, 0x10},
                                                  {CB_IN, 0x08}, {CB_AV, 0x08}, {CB_GN, 0x04}, {CB_OV, 0x01}};
    for (const auto& [b, bit] : bits) {
        QCheckBox* boxPtr = b;
        const quint8 bitValue = bit;
        connect(boxPtr, &QCheckBox::clicked, this, [this, boxPtr, bitValue] { tagBitClicked(boxPtr, bitValue); });
    }
}

// The group page has no AV box and always offers both GN and OV.
void Tiec104_vvod::buildGroupPage()
{
    SG_group = grid(groupHeader(), kGroupWidths, "SG_group");
    PageControl->addTab(SG_group, QStringLiteral("Группы"));
    QWidget* vp = SG_group->viewport();
    CB_blockG = box(vp, kValueBlocked, "CB_blockG");
    Ed_value_blkG = edit(vp, "Ed_value_blkG");
    CB_blk_qualityG = box(vp, kQualityBlocked, "CB_blk_qualityG");
    CB_IVG = box(vp, QStringLiteral("IV"), "CB_IVG");
    CB_NTG = box(vp, QStringLiteral("NT"), "CB_NTG");
    CB_SBG = box(vp, QStringLiteral("SB"), "CB_SBG");
    CB_BLG = box(vp, QStringLiteral("BL"), "CB_BLG");
    CB_ING = box(vp, QStringLiteral("IN"), "CB_ING");
    CB_GNG = box(vp, QStringLiteral("GN"), "CB_GNG");
    CB_OVG = box(vp, QStringLiteral("OV"), "CB_OVG");
    for (QWidget* w : {static_cast<QWidget*>(CB_blockG), static_cast<QWidget*>(Ed_value_blkG),
                       static_cast<QWidget*>(CB_blk_qualityG), static_cast<QWidget*>(CB_IVG),
                       static_cast<QWidget*>(CB_NTG), static_cast<QWidget*>(CB_SBG), static_cast<QWidget*>(CB_BLG),
                       static_cast<QWidget*>(CB_ING), static_cast<QWidget*>(CB_GNG), static_cast<QWidget*>(CB_OVG)})
        w->installEventFilter(this);
    connect(SG_group, &QTableWidget::cellClicked, this, &Tiec104_vvod::SelectGroupCell);

    // The group keeps its own flag, and IecStation is told by key, with the group's current
    // substitute value.
    connect(CB_blockG, &QCheckBox::clicked, this, [this](bool on) {
        TNames_PS* g = m_station.group(m_selGroup);
        if (!g)
            return;
        g->valueBlocked = on;
        m_station.SetGroupValueBlock(g->key, on, g->substValue);
        hideEditor(CB_blockG, SG_group);
    });
    connect(CB_blk_qualityG, &QCheckBox::clicked, this, [this](bool on) {
        TNames_PS* g = m_station.group(m_selGroup);
        if (!g)
            return;
        g->qualityBlocked = on;
        m_station.SetGroupQualityBlock(g->key, g->quality, on);
        hideEditor(CB_blk_qualityG, SG_group);
    });
    // Index i of boxes matches kGroupBits and kGroupBitNames, and so column 5+i.
    QCheckBox* const boxes[] = {CB_IVG, CB_NTG, CB_SBG, CB_BLG, CB_ING, CB_GNG, CB_OVG};
    for (int i = 0; i < 7; ++i) {
        QCheckBox* b = boxes[i];
        const quint8 bit = kGroupBits[i];
        connect(b, &QCheckBox::clicked, this, [this, b, bit] { groupBitClicked(b, bit); });
    }
}

// Sizes the tag table to one row per configured coil, input and register plus one; refreshTags
// adds rows if more variables qualify. The group table keeps at least one row even with no groups.
void Tiec104_vvod::N1042Click()
{
    const ModbusSlaveSettings& ss = m_rt.SlaveSettings;
    SG_TS->setRowCount(int(ss.Coils.size() + ss.Inputs.size() + ss.Registers.size()) + 1);
    SG_TS->setHorizontalHeaderLabels(tagHeader());
    SG_group->setRowCount(qMax(1, int(m_station.groups().size())));
    SG_group->setHorizontalHeaderLabels(groupHeader());
    // Centres the dialog only on first show, so a window the operator has moved stays where it is.
    if (!isVisible()) {
        if (QScreen* s = QGuiApplication::primaryScreen())
            move(s->availableGeometry().center() - rect().center());
    }
    show();
    raise();
    RefreshIecSubstitutionGrid();
}

void Tiec104_vvod::RefreshIecSubstitutionGrid()
{
    // A hidden dialog costs the scan nothing.
    if (!isVisible())
        return;
    // Any exception from either refresh is swallowed, so a failure leaves the tables partly
    // updated rather than reaching the caller.
    try {
        refreshTags();
        refreshGroups();
    } catch (...) {
        // A refresh never stops the scan.
    }
}

void Tiec104_vvod::setCell(QTableWidget* g, int row, int column, const QString& text)
{
    // Writes only when the text differs, so a periodic refresh does not rewrite unchanged items.
    QTableWidgetItem* it = g->item(row, column);
    if (!it) {
        g->setItem(row, column, new QTableWidgetItem(text));
        return;
    }
    if (it->text() != text)
        it->setText(text);
}

QString Tiec104_vvod::cell(QTableWidget* g, int row, int column) const
{
    const QTableWidgetItem* it = g->item(row, column);
    return it ? it->text() : QString();
}

// Lists only variables with a non-negative SlaveAddress, in table order from index 1. Example: if
// variable 2 of 3 has SlaveAddress -1, rows 0 and 1 show variables 1 and 3, numbered "1" and "2".
// The row is therefore not the variable index, which is why selection looks the name up.
void Tiec104_vvod::refreshTags()
{
    const VariableTable& vars = m_rt.vars();
    int row = 0;
    for (int i = 1; i <= vars.count(); ++i) {
        const Tx2& v = vars.at(i);
        if (v.SlaveAddress < 0)
            continue;
        if (row >= SG_TS->rowCount())
            SG_TS->setRowCount(row + 1);
        const TTagSignal* tag = m_station.tagOf(i);
        setCell(SG_TS, row, 0, QString::number(row + 1));
        setCell(SG_TS, row, 1, v.Perem);
        // With a station tag, the tag's object address and value are shown; without one, the slave
        // address and the variable's own text are shown.
        setCell(SG_TS, row, 2, QString::number(tag ? tag->objectAddress() : v.SlaveAddress));
        setCell(SG_TS, row, 3, v.Obj_Eng_Name);
        setCell(SG_TS, row, 4, v.ValueBlocked ? kValueBlocked : QString());
        setCell(SG_TS, row, 5, tag ? tag->value().ValueText() : v.ValueStr);
        setCell(SG_TS, row, 6, v.QualityBlocked ? kQualityBlocked : QString());
        // Without a tag, every quality column is empty.
        const int q = tag ? tag->value().quality : 0;
        const char* const names[] = {"IV", "NT", "SB", "BL"};
        // Masks 0x80 down to 0x10 go to columns 7 to 10. Example: q = 0xA0 fills IV (0x80) and SB
        // (0x20).
        for (int b = 0; b < 4; ++b)
            setCell(SG_TS, row, 7 + b, (q & (0x80 >> b)) ? QString::fromLatin1(names[b]) : QString());
        const int fmt = tag && tag->value().format ? tag->value().format->code : 0;
        const bool single = fmt == kFmtSingle;
        const bool measured = fmt == kFmtFloat;
        // Mask 0x08 reads as IN for single-point and AV for float formats, and stays empty for any
        // other format.
        setCell(SG_TS, row, 11, (q & 0x08) && (single || measured) ? (single ? QStringLiteral("IN") : QStringLiteral("AV"))
                                                                   : QString());
        setCell(SG_TS, row, 12, single && (q & 0x04) ? QStringLiteral("GN") : QString());
        setCell(SG_TS, row, 13, measured && (q & 0x01) ? QStringLiteral("OV") : QString());
        ++row;
    }
}

// Grows the row count but never shrinks it; the row number doubles as the group's position in
// m_station.groups().
void Tiec104_vvod::refreshGroups()
{
    const QVector<TNames_PS>& groups = m_station.groups();
    if (SG_group->rowCount() < groups.size())
        SG_group->setRowCount(int(groups.size()));
    for (int r = 0; r < groups.size(); ++r) {
        const TNames_PS& g = groups[r];
        setCell(SG_group, r, 0, QString::number(r + 1));
        setCell(SG_group, r, 1, g.key);
        setCell(SG_group, r, 2, g.valueBlocked ? kValueBlocked : QString());
        setCell(SG_group, r, 3, fixed3(g.substValue));
        setCell(SG_group, r, 4, g.qualityBlocked ? kQualityBlocked : QString());
        for (int b = 0; b < 7; ++b)
            setCell(SG_group, r, 5 + b, (g.quality & kGroupBits[b]) ? QString::fromLatin1(kGroupBitNames[b]) : QString());
    }
}

// At most one editor is open: the previous one is hidden without committing before this one takes
// the cell's rectangle and the focus.
void Tiec104_vvod::place(QWidget* editor, QTableWidget* g, int row, int column)
{
    if (m_open && m_open != editor)
        m_open->hide();
    const QRect r = g->visualRect(g->model()->index(row, column));
    editor->setGeometry(r);
    editor->show();
    editor->raise();
    editor->setFocus();
    // What the operator types replaces the value shown.
    if (auto* e = qobject_cast<QLineEdit*>(editor))
        e->selectAll();
    m_open = editor;
}

void Tiec104_vvod::hideEditor(QWidget* editor, QTableWidget* g, bool refocus)
{
    // An editor already hidden (by Escape, a click or an earlier hide) is not processed twice, so
    // the FocusOut that follows a hide changes nothing.
    if (!editor->isVisible())
        return;
    editor->hide();
    // Only the edited cell is redrawn, from what the click or commit stored. The other cells wait
    // for the next refresh.
    if (g == SG_TS && m_editRow >= 0) {
        // The cell shows what the editor left.
        const Tx2* v = m_rt.vars().validIndex(m_selVar) ? &m_rt.vars().at(m_selVar) : nullptr;
        const TTagSignal* tag = m_station.tagOf(m_selVar);
        const int q = tag ? tag->value().quality : 0;
        // The tag is fetched again here, so a quality cell shows the quality as IecStation holds
        // it after SetVariableQuality, not the checkbox state.
        if (v && editor == CB_block)
            setCell(g, m_editRow, 4, v->ValueBlocked ? kValueBlocked : QString());
        else if (v && editor == Cb_value_blk)
            setCell(g, m_editRow, 5, v->SubstValue == 1 ? QStringLiteral("вкл") : QStringLiteral("откл"));
        else if (v && editor == Ed_value_blk && v->ValueBlocked)
            setCell(g, m_editRow, 5, kvx::FloatToStr(v->SubstValue));
        else if (v && editor == CB_blk_quality)
            setCell(g, m_editRow, 6, v->QualityBlocked ? kQualityBlocked : QString());
        else if (auto* b = qobject_cast<QCheckBox*>(editor); b && m_editColumn >= 7) {
            quint8 bit = 0;
            if (b == CB_IV) bit = 0x80;
            else if (b == CB_NT) bit = 0x40;
            else if (b == CB_SB) bit = 0x20;
            else if (b == CB_BL) bit = 0x10;
            else if (b == CB_IN || b == CB_AV) bit = 0x08;
            else if (b == CB_GN) bit = 0x04;
            else if (b == CB_OV) bit = 0x01;
            // The cell shows the checkbox caption when the stored quality has the bit. Example:
            // after IV is checked and stored as 0x80, column 7 shows "IV".
            setCell(g, m_editRow, m_editColumn, (q & bit) ? b->text() : QString());
        }
    } else if (g == SG_group && m_editRowG >= 0) {
        if (const TNames_PS* grp = m_station.group(m_selGroup)) {
            if (editor == CB_blockG)
                setCell(g, m_editRowG, 2, grp->valueBlocked ? kValueBlocked : QString());
            else if (editor == Ed_value_blkG)
                setCell(g, m_editRowG, 3, fixed3(grp->substValue));
            else if (editor == CB_blk_qualityG)
                setCell(g, m_editRowG, 4, grp->qualityBlocked ? kQualityBlocked : QString());
            else if (m_editColumnG >= 5 && m_editColumnG <= 11) {
                const int b = m_editColumnG - 5;
                setCell(g, m_editRowG, m_editColumnG,
                        (grp->quality & kGroupBits[b]) ? QString::fromLatin1(kGroupBitNames[b]) : QString());
            }
        }
    }
    if (refocus)
        g->setFocus();
}

void Tiec104_vvod::SelectTagCell(int row, int column)
{
    // Any click closes the open editor first, even on a column that opens none.
    if (m_open)
        m_open->hide();
    // Columns 0 to 3 (number, name, address, group) have no editor.
    if (row < 0 || column < 4 || column > 13)
        return;
    // The variable is found by the name in column 1, since rows skip variables without a slave
    // address. An empty row or an unknown name opens nothing.
    const int i = m_station.FindVariableIndex(cell(SG_TS, row, 1));
    if (i <= 0)
        return;
    m_selVar = i;
    PageControl->setCurrentWidget(SG_TS);
    m_editRow = row;
    m_editColumn = column;
    const Tx2& v = m_rt.vars().at(i);
    const TTagSignal* tag = m_station.tagOf(i);
    const int fmt = tag && tag->value().format ? tag->value().format->code : 0;
    // A tag counts as single-point if its format code is kFmtSingle, or if it has no format code
    // and its station signal is kArmSinglePoint. A variable without a tag is never single.
    const bool single = tag && (fmt == kFmtSingle || (fmt == 0 && m_station.signalOf(tag)
                                                      && m_station.signalOf(tag)->kind == kArmSinglePoint));
    const int q = tag ? tag->value().quality : 0;
    switch (column) {
    case 4:
        CB_block->setChecked(v.ValueBlocked);
        place(CB_block, SG_TS, row, column);
        return;
    // Single-point tags get the on/off checkbox, checked when the current state is 1, with the
    // cell text as caption. Others get the number edit, holding the tag's numeric value to three
    // decimals, or the cell text when there is no tag.
    case 5:
        if (tag && single) {
            int state = 0;
            quint8 qq = 0;
            QDateTime t;
            double n = 0;
            tag->GetValue(state, qq, t, n);
            Cb_value_blk->setText(cell(SG_TS, row, 5));
            Cb_value_blk->setChecked(state == 1);
            place(Cb_value_blk, SG_TS, row, column);
        } else {
            if (tag) {
                int state = 0;
                quint8 qq = 0;
                QDateTime t;
                double n = 0;
                tag->GetValue(state, qq, t, n);
                Ed_value_blk->setText(fixed3(n));
            } else {
                Ed_value_blk->setText(cell(SG_TS, row, 5));
            }
            place(Ed_value_blk, SG_TS, row, column);
        }
        return;
    case 6:
        CB_blk_quality->setChecked(v.QualityBlocked);
        place(CB_blk_quality, SG_TS, row, column);
        return;
    default:
        break;
    }
    // Quality checkboxes start here, for columns 7 to 13.
    if (!tag)
        return;                         // no quality without a tag
    QCheckBox* b = nullptr;
    quint8 bit = 0;
    switch (column) {
    case 7: b = CB_IV; bit = 0x80; break;
    case 8: b = CB_NT; bit = 0x40; break;
    case 9: b = CB_SB; bit = 0x20; break;
    case 10: b = CB_BL; bit = 0x10; break;
    case 11: b = single ? CB_IN : CB_AV; bit = 0x08; break;
    // GN is offered only for single-point rows and OV only for the others; a click on the wrong
    // one opens nothing.
    case 12: if (single) { b = CB_GN; bit = 0x04; } break;
    case 13: if (!single) { b = CB_OV; bit = 0x01; } break;
    default: break;
    }
    if (!b)
        return;
    // The box opens showing whether the tag's current quality has its bit.
    b->setChecked(q & bit);
    place(b, SG_TS, row, column);
}

void Tiec104_vvod::tagBitClicked(QCheckBox* b, quint8 bit)
{
    // Both a valid variable and a tag are required. The new quality is the tag's current quality
    // with only this bit changed. Example: 0x80 with NT checked becomes 0xC0, and with IV
    // unchecked becomes 0x00.
    TTagSignal* tag = m_station.tagOf(m_selVar);
    if (!m_rt.vars().validIndex(m_selVar) || !tag)
        return;
    quint8 q = tag->value().quality;
    q = b->isChecked() ? quint8(q | bit) : quint8(q & ~bit);
    m_station.SetVariableQuality(m_selVar, q);
    hideEditor(b, SG_TS);
}

void Tiec104_vvod::SelectGroupCell(int row, int column)
{
    if (m_open)
        m_open->hide();
    // Columns 0 and 1 (number, group name) have no editor.
    if (row < 0 || column < 2 || column > 11)
        return;
    // The group is found by the name in column 1; an unknown name leaves the selection unchanged.
    const int gi = m_station.FindGroupIndex(cell(SG_group, row, 1));
    const TNames_PS* g = m_station.group(gi);
    if (!g)
        return;
    m_selGroup = gi;
    PageControl->setCurrentWidget(SG_group);
    m_editRowG = row;
    m_editColumnG = column;
    switch (column) {
    case 2:
        CB_blockG->setChecked(g->valueBlocked);
        place(CB_blockG, SG_group, row, column);
        return;
    case 3:
        Ed_value_blkG->setText(fixed3(g->substValue));
        place(Ed_value_blkG, SG_group, row, column);
        return;
    case 4:
        CB_blk_qualityG->setChecked(g->qualityBlocked);
        place(CB_blk_qualityG, SG_group, row, column);
        return;
    // Only columns 5 to 11 reach here, so b runs from 0 to 6 and stays inside boxes and
    // kGroupBits.
    default: {
        QCheckBox* const boxes[] = {CB_IVG, CB_NTG, CB_SBG, CB_BLG, CB_ING, CB_GNG, CB_OVG};
        const int b = column - 5;
        boxes[b]->setChecked(g->quality & kGroupBits[b]);
        place(boxes[b], SG_group, row, column);
        return;
    }
    }
}

void Tiec104_vvod::groupBitClicked(QCheckBox* b, quint8 bit)
{
    // Changing any quality bit of a group also turns its quality block on, and IecStation receives
    // the whole new quality byte for the group key.
    TNames_PS* g = m_station.group(m_selGroup);
    if (!g)
        return;
    g->qualityBlocked = true;
    g->quality = b->isChecked() ? quint8(g->quality | bit) : quint8(g->quality & ~bit);
    m_station.SetGroupQualityBlock(g->key, g->quality, true);
    hideEditor(b, SG_group);
}

// The number of a value edit blocks the selected variable's value, or the
// selected group's value and every variable of the group.
void Tiec104_vvod::blockTypedValue(QLineEdit* e, double n, bool refocus)
{
    // An edit that is not one of the two value edits is ignored. A variable index that is no
    // longer valid still closes the editor.
    if (e == Ed_value_blk) {
        if (m_rt.vars().validIndex(m_selVar)) {
            Tx2& v = m_rt.vars().at(m_selVar);
            v.ValueBlocked = 1;
            v.SubstValue = n;
        }
        hideEditor(e, SG_TS, refocus);
    } else if (e == Ed_value_blkG) {
        if (TNames_PS* g = m_station.group(m_selGroup)) {
            g->valueBlocked = true;
            g->substValue = n;
            m_station.SetGroupValueBlock(g->key, true, n);
        }
        hideEditor(e, SG_group, refocus);
    }
}

// The text of a value edit as a number; a message naming it when it is none.
bool Tiec104_vvod::commitValue(QLineEdit* e, double& value)
{
    const QString text = e->text();
    // On text that is not a number, the operator gets an error box quoting the text and the edit
    // keeps it.
    if (!kvx::TryStrToFloat(text, value)) {
        kvx::dialogs().messageBox(QStringLiteral("\"") + text + QStringLiteral("\" не является числом"), QString(),
                                  kvx::MsgIcon::Error, kvx::MbOk);
        return false;
    }
    return true;
}

bool Tiec104_vvod::eventFilter(QObject* watched, QEvent* event)
{
    // Only line edits have their keys filtered; checkbox editors get only the FocusOut handling
    // below.
    auto* e = qobject_cast<QLineEdit*>(watched);
    if (e && event->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(event);
        const QString t = k->text();
        if (k->key() == Qt::Key_Return || k->key() == Qt::Key_Enter) {
            double n = 0;
            // A refused number consumes Enter and leaves the editor open for correction.
            if (!commitValue(e, n))
                return true;
            blockTypedValue(e, n, true);
            return true;
        }
        // Escape discards the typing. The editor is hidden before focus moves, so the resulting
        // FocusOut finds it invisible and commits nothing.
        if (k->key() == Qt::Key_Escape) {
            e->hide();
            (e == Ed_value_blk ? SG_TS : SG_group)->setFocus();
            return true;
        }
        // Digits, the sign and the exponent ("1e39", "2.5E-3"): whatever is
        // typed is taken whole or refused whole when committed, never read
        // as another number.
        if (k->key() == Qt::Key_Backspace || t == QLatin1String("-") || t == QLatin1String("+")
            || t == QLatin1String("e") || t == QLatin1String("E") || (t.size() == 1 && t[0].isDigit()))
            return false;
        // Keys that type no character (arrows, Home, End, Delete, Ctrl+A)
        // move and select as usual.
        if (t.isEmpty() || (t.size() == 1 && (t[0].unicode() < 0x20 || t[0].unicode() == 0x7F)))
            return false;
        // Comma and dot both type a single "." and only when none is there yet. Example: "12" then
        // "," gives "12."; a second "." is swallowed.
        if (t == QLatin1String(",") || t == QLatin1String(".")) {
            if (!e->text().contains(QLatin1Char('.')))
                e->insert(QStringLiteral("."));
            return true;
        }
        return true;                    // every other key is refused
    }
    // This branch runs for every watched editor, line edit or checkbox.
    if (event->type() == QEvent::FocusOut) {
        // Leaving an editor. A value typed into a value edit is blocked as
        // Enter would block it; an edit left as it was opened changes nothing.
        auto* w = qobject_cast<QWidget*>(watched);
        const auto reason = static_cast<QFocusEvent*>(event)->reason();
        // Focus lost to window deactivation or a popup leaves the editor open, so returning to the
        // window resumes the edit.
        if (w && w->isVisible() && reason != Qt::ActiveWindowFocusReason && reason != Qt::PopupFocusReason) {
            double n = 0;
            if (e && e->isModified() && kvx::TryStrToFloat(e->text(), n)) {
                blockTypedValue(e, n, false);
            } else if (e) {
                // Typed text that is not a number is only warned about through
                // kvx::warnFromEventLoop, not committed, and the editor closes either way.
                if (e->isModified())
                    kvx::warnFromEventLoop(QStringLiteral("\"") + e->text() + QStringLiteral("\" не является числом"),
                                           QString(), this);
                e->hide();
            } else {
                // A checkbox closes without changing data, since its clicked handler already
                // stored any change. Its table is chosen from the viewport it sits on.
                hideEditor(w, w->parent() == SG_TS->viewport() ? SG_TS : SG_group, false);
            }
        }
    }
    return QDialog::eventFilter(watched, event);
}
