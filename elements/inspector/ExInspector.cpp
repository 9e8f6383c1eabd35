#include "ExInspector.h"
#include "PropertyEditors.h"

#include "ComponentFactory.h"
#include "TControl.h"

#include <ComponentStream.h>
#include <Dialogs.h>
#include <Formats.h>

#include <QApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QListWidget>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QPainter>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QToolButton>
#include <QTreeWidget>
#include <algorithm>

using elements::PropKind;

namespace {

const QStringList& modalResults()
{
    static const QStringList names = {QStringLiteral("mrNone"), QStringLiteral("mrOK"), QStringLiteral("mrCancel"),
                                      QStringLiteral("mrAbort"), QStringLiteral("mrRetry"), QStringLiteral("mrIgnore"),
                                      QStringLiteral("mrYes"), QStringLiteral("mrNo")};
    return names;
}

const QColor kNavy(0, 0, 128);
const QColor kGrey(128, 128, 128);

QColor buttonFace() { return QApplication::palette().color(QPalette::Button); }
QColor windowColour() { return QApplication::palette().color(QPalette::Base); }

// Enumeration names from the lowest value to the highest.
QStringList enumNames(const QMetaEnum& e)
{
    QList<QPair<int, QString>> keys;
    for (int i = 0; i < e.keyCount(); ++i)
        keys.append({e.value(i), QString::fromLatin1(e.key(i))});
    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    QStringList out;
    for (const auto& k : keys)
        out << k.second;
    return out;
}

QStringList setMembers(const QMetaEnum& e, int v)
{
    QStringList out;
    for (int i = 0; i < e.keyCount(); ++i) {
        const int kv = e.value(i);
        if (kv != 0 && (v & kv) == kv)
            out << QString::fromLatin1(e.key(i));
    }
    return out;
}

QString objectTypeName(const QMetaProperty& mp)
{
    QString n = QString::fromLatin1(mp.typeName());
    n.remove(QLatin1Char('*'));
    return n.trimmed();
}

const char* kPictureFilter = "All (*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.png)|*.jpg;*.jpeg;*.bmp;*.ico;*.emf;*.wmf;*.png";

} // namespace

// ---- TExInspector ---------------------------------------------------------------------

TExInspector::TExInspector(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("ExInspector1"));
    setFocusPolicy(Qt::StrongFocus);
    setAutoFillBackground(false);
    setMouseTracking(true);
    resize(150, 150);
    m_scroll = new QScrollBar(Qt::Vertical, this);
    m_scroll->setObjectName(QStringLiteral("ScrollBar"));
    connect(m_scroll, &QScrollBar::valueChanged, this, [this](int v) { setTop(v); });
    m_editor = new TInplaceEditList(this);
    m_editor->hide();
}

TExInspector::~TExInspector()
{
    disconnect(m_destroyed);
    clearRows();
}

void TExInspector::clearRows()
{
    qDeleteAll(m_props);
    m_props.clear();
    qDeleteAll(m_events);
    m_events.clear();
}

int TExInspector::Count() const { return m_page == ipProp ? int(m_props.size()) : int(m_events.size()); }

PProp TExInspector::prop(const QString& name) const
{
    for (TProp* p : m_props)
        if (p->name.compare(name, Qt::CaseInsensitive) == 0)
            return p;
    return nullptr;
}

PProp TExInspector::selectedProp() const
{
    return m_page == ipProp && m_selected >= 0 && m_selected < m_props.size() ? m_props[m_selected] : nullptr;
}

void TExInspector::InspectObject(QObject* o)
{
    if (o == m_object && (o || m_props.isEmpty())) {
        // The same object again: its rows show what it holds now (a binding
        // or a move made elsewhere), the selection stays.
        for (TProp* p : std::as_const(m_props))
            readBack(*p);
        if (m_editor && selectedProp())
            m_editor->refill();
        update();
        return;
    }
    disconnect(m_destroyed);
    m_object = o;
    clearRows();
    m_selected = -1;
    m_top = 0;
    if (o) {
        // Whoever destroys an inspected object leaves the inspector empty.
        m_destroyed = connect(o, &QObject::destroyed, this, [this] { InspectObject(nullptr); });
        buildRows();
    }
    const auto byName = [](const auto* a, const auto* b) { return a->name.compare(b->name, Qt::CaseInsensitive) < 0; };
    std::stable_sort(m_props.begin(), m_props.end(), byName);
    std::stable_sort(m_events.begin(), m_events.end(), byName);
    int pick = -1;
    if (Count() > 0) {
        const auto find = [this](const QString& name) {
            if (m_page == ipProp) {
                for (int i = 0; i < m_props.size(); ++i)
                    if (m_props[i]->name.compare(name, Qt::CaseInsensitive) == 0)
                        return i;
            } else {
                for (int i = 0; i < m_events.size(); ++i)
                    if (m_events[i]->name.compare(name, Qt::CaseInsensitive) == 0)
                        return i;
            }
            return -1;
        };
        pick = m_remembered.isEmpty() ? -1 : find(m_remembered);
        if (pick < 0 && m_page == ipProp) {
            pick = find(QStringLiteral("Name"));
            if (pick < 0)
                pick = find(QStringLiteral("FieldName"));
        }
        if (pick < 0)
            pick = 0;
    }
    const QString keep = m_remembered;
    updateScroll();
    if (pick >= 0)
        selectRow(pick);
    else
        placeEditor();
    if (pick < 0)
        m_remembered = keep;
    update();
    if (OnChangeObject)
        OnChangeObject(o);
}

void TExInspector::buildRows()
{
    QObject* o = m_object;
    const QMetaObject* mo = o->metaObject();
    // The component's name, as the class library publishes it.
    if (o->isWidgetType() && mo->indexOfProperty("Name") < 0) {
        auto* p = new TProp;
        p->kind = TTypeKind::tkLString;
        p->typeName = QStringLiteral("TComponentName");
        p->name = QStringLiteral("Name");
        p->value = o->objectName();
        if (OnIniProp)
            OnIniProp(p, o);
        m_props.append(p);
    }
    int first = elements::firstStreamedProperty(mo);
    if (first < 0)
        first = QObject::staticMetaObject.propertyCount();
    for (int i = first; i < mo->propertyCount(); ++i) {
        const QMetaProperty mp = mo->property(i);
        if (!mp.isReadable())
            continue;
        auto p = std::make_unique<TProp>();
        p->name = QString::fromLatin1(mp.name());
        p->propertyIndex = i;
        bool ini = true;
        switch (elements::propertyKind(mp)) {
        case PropKind::Integer:
        case PropKind::Color:
        case PropKind::Cursor:
        case PropKind::Charset: {
            p->kind = TTypeKind::tkInteger;
            const QByteArray declared = elements::declaredKind(mp);
            p->typeName = declared.isEmpty() ? QStringLiteral("Integer") : QString::fromLatin1(declared);
            if (p->name == QLatin1String("ModalResult")) {
                p->pickList = modalResults();
                ini = false;
            }
            break;
        }
        case PropKind::Bool:
            p->kind = TTypeKind::tkEnumeration;
            p->typeName = QStringLiteral("Boolean");
            p->pickList = {QStringLiteral("False"), QStringLiteral("True")};
            ini = false;
            break;
        case PropKind::Enum:
            p->kind = TTypeKind::tkEnumeration;
            p->typeName = QString::fromLatin1(mp.enumerator().name());
            p->pickList = enumNames(mp.enumerator());
            ini = false;
            break;
        case PropKind::Real:
            p->kind = TTypeKind::tkFloat;
            p->typeName = QStringLiteral("Double");
            break;
        case PropKind::Single:
            p->kind = TTypeKind::tkFloat;
            p->typeName = QStringLiteral("Single");
            break;
        case PropKind::String:
            p->kind = TTypeKind::tkLString;
            p->typeName = QStringLiteral("String");
            break;
        case PropKind::Reference:
            p->kind = TTypeKind::tkLString;
            p->typeName = QString::fromLatin1(elements::declaredKind(mp));
            break;
        case PropKind::Flags:
            p->kind = TTypeKind::tkSet;
            p->typeName = QString::fromLatin1(mp.enumerator().name());
            ini = false;
            break;
        case PropKind::Strings:
            p->kind = TTypeKind::tkClass;
            p->typeName = QStringLiteral("TStrings");
            p->value = p->typeName;
            break;
        case PropKind::Object:
            p->kind = TTypeKind::tkClass;
            p->typeName = objectTypeName(mp);
            p->value = p->typeName;
            break;
        default:
            continue; // binary data and kinds the class library would not list
        }
        if (ini && OnIniProp)
            OnIniProp(p.get(), o);
        readBack(*p);
        m_props.append(p.release());
    }
    // Qt objects publish no event properties: the event page lists only
    // what ProcNames names and OnIniMethod fills.
}

void TExInspector::readBack(TProp& p)
{
    QObject* o = m_object;
    if (!o)
        return;
    if (p.propertyIndex < 0) {
        p.value = o->objectName();
        update();
        return;
    }
    const QMetaProperty mp = o->metaObject()->property(p.propertyIndex);
    const QVariant v = mp.read(o);
    switch (elements::propertyKind(mp)) {
    case PropKind::Integer:
    case PropKind::Color:
    case PropKind::Cursor:
    case PropKind::Charset:
        p.value = QString::number(v.toLongLong());
        break;
    case PropKind::Bool:
        p.value = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
        break;
    case PropKind::Enum: {
        const char* key = mp.enumerator().valueToKey(v.toInt());
        p.value = key ? QString::fromLatin1(key) : QString::number(v.toInt());
        break;
    }
    case PropKind::Real:
        p.value = kvx::FloatToStr(v.toDouble());
        break;
    case PropKind::Single:
        p.value = kvx::FloatToStrG(double(v.toFloat()), 7);
        break;
    case PropKind::Flags:
        p.value = setMembers(mp.enumerator(), v.toInt()).join(QLatin1Char(','));
        break;
    case PropKind::Object: {
        QObject* sub = v.value<QObject*>();
        if (!sub)
            p.value = p.typeName;
        else if (sub->isWidgetType() && !sub->objectName().isEmpty())
            p.value = sub->objectName();
        break;
    }
    case PropKind::String:
    case PropKind::Reference:
        p.value = v.toString();
        break;
    default:
        break;
    }
    update();
}

bool TExInspector::refuse(TProp& p, const QString& message)
{
    kvx::dialogs().messageBox(message, QString(), kvx::MsgIcon::Warning, kvx::MbOk);
    readBack(p);
    m_editor->refill();
    return false;
}

bool TExInspector::applyName(TProp& p, const QString& text)
{
    QObject* o = m_object;
    if (text == o->objectName())
        return true;
    if (!elements::isValidComponentName(text))
        return refuse(p, QStringLiteral("\"%1\" не является допустимым именем компонента").arg(text));
    if (auto* window = qobject_cast<QWidget*>(o->parent())) {
        const elements::ComponentFactory names(window, nullptr);
        if (names.nameTaken(text, o))
            return refuse(p, QStringLiteral("Компонент с именем \"%1\" уже есть").arg(text));
    }
    o->setObjectName(text);
    return true;
}

bool TExInspector::ApplyValue(const QString& text)
{
    TProp* row = selectedProp();
    QObject* o = m_object;
    if (!row || !o)
        return false;
    TProp& p = *row;
    m_modified = true;
    const QString old = p.value;
    p.value = text;
    if (p.propertyIndex < 0) {
        if (!applyName(p, text))
            return false;
    } else {
        const QMetaProperty mp = o->metaObject()->property(p.propertyIndex);
        const PropKind kind = elements::propertyKind(mp);
        elements::TextValue value;
        bool write = true;
        switch (p.kind) {
        case TTypeKind::tkInteger: {
            qint64 n = 0;
            if (p.name.compare(QLatin1String("ShortCut"), Qt::CaseInsensitive) == 0) {
                const QKeySequence seq(text);
                n = text.isEmpty() ? 0 : seq.isEmpty() ? -1 : seq[0].toCombined();
                if (n < 0)
                    return refuse(p, QStringLiteral("\"%1\" не является сочетанием клавиш").arg(text));
            } else if (p.name == QLatin1String("ModalResult")) {
                n = p.pickList.indexOf(text);
                if (n < 0)
                    return refuse(p, QStringLiteral("\"%1\" не является значением %2").arg(text, p.name));
            } else if (!kvx::TryStrToInt(text.trimmed(), n)) {
                return refuse(p, QStringLiteral("\"%1\" не является целым числом").arg(text));
            }
            value = elements::TextValue::makeInteger(n);
            break;
        }
        case TTypeKind::tkEnumeration:
            if (!p.pickList.contains(text))
                return refuse(p, QStringLiteral("\"%1\" не является значением типа %2").arg(text, p.typeName));
            value = elements::TextValue::makeIdent(text);
            break;
        case TTypeKind::tkFloat: {
            double d = 0;
            if (!kvx::TryStrToFloat(text.trimmed(), d) || !std::isfinite(d))
                return refuse(p, QStringLiteral("\"%1\" не является числом").arg(text));
            value = elements::TextValue::makeReal(d);
            break;
        }
        case TTypeKind::tkClass: {
            if (kind != PropKind::Object || !mp.isWritable()) {
                write = false;
                break;
            }
            QObject* target = nullptr;
            if (!text.isEmpty()) {
                const int i = p.pickList.indexOf(text);
                if (i < 0)
                    return refuse(p, QStringLiteral("\"%1\" нет в списке").arg(text));
                target = p.pickObjects.value(i);
            }
            const QVariant before = mp.read(o);
            if (!mp.write(o, QVariant::fromValue(target)) && before != QVariant::fromValue(target))
                return refuse(p, QStringLiteral("Значение \"%1\" не принято").arg(text));
            write = false;
            break;
        }
        case TTypeKind::tkLString:
            value = kind == PropKind::Reference ? elements::TextValue::makeIdent(text) : elements::TextValue::makeString(text);
            break;
        default:
            write = false; // sets and short strings are not typed in
            break;
        }
        if (write) {
            QString why;
            if (!elements::assignProperty(o, mp, value, why))
                return refuse(p, QStringLiteral("Значение \"%1\" свойства %2 не принято").arg(text, p.name));
        }
    }
    if (p.name == QLatin1String("Name")) {
        for (const char* other : {"Caption", "Text"})
            if (TProp* r = prop(QLatin1String(other)))
                readBack(*r);
    }
    readBack(p);
    if (p.kind == TTypeKind::tkLString && TCollectionForm::instance()
        && qobject_cast<elements::TCollection*>(o->parent()))
        TCollectionForm::instance()->RefreshNames();
    m_editor->refill();
    if (OnGhangePropValue)
        OnGhangePropValue(&p, old);
    return true;
}

void TExInspector::OpenEditor()
{
    QObject* o = m_object;
    if (m_page == ipMethod) {
        if (OnMetodEditor && o && m_selected >= 0 && m_selected < m_events.size())
            OnMetodEditor(m_events[m_selected], o);
        return;
    }
    TProp* row = selectedProp();
    if (!row || !o)
        return;
    TProp& p = *row;
    if (OnGetEditor && OnGetEditor(&p, o)) {
        readBack(p);
        m_editor->refill();
        return;
    }
    const QMetaProperty mp = p.propertyIndex >= 0 ? o->metaObject()->property(p.propertyIndex) : QMetaProperty();
    bool edited = false;
    QObject* sub = p.kind == TTypeKind::tkClass && elements::propertyKind(mp) == PropKind::Object ? mp.read(o).value<QObject*>() : nullptr;
    if (p.kind == TTypeKind::tkClass) {
        if (p.typeName == QLatin1String("TFont")) {
            if (auto* f = qobject_cast<TFont*>(sub)) {
                kvx::FontChoice c;
                c.name = f->Name();
                c.size = f->Size();
                c.bold = f->Style().testFlag(TFont::fsBold);
                c.italic = f->Style().testFlag(TFont::fsItalic);
                c.underline = f->Style().testFlag(TFont::fsUnderline);
                c.strikeOut = f->Style().testFlag(TFont::fsStrikeOut);
                c.colour = f->Color();
                if (kvx::dialogs().fontQuery(c)) {
                    TFont::TFontStyles s;
                    s.setFlag(TFont::fsBold, c.bold);
                    s.setFlag(TFont::fsItalic, c.italic);
                    s.setFlag(TFont::fsUnderline, c.underline);
                    s.setFlag(TFont::fsStrikeOut, c.strikeOut);
                    f->setName(c.name);
                    if (c.size > 0)
                        f->setSize(c.size);
                    f->setStyle(s);
                    f->setColor(c.colour);
                    edited = true;
                }
            }
        } else if (p.typeName == QLatin1String("TPicture") || p.typeName == QLatin1String("TBitmap")
                   || p.typeName == QLatin1String("TIcon")) {
            if (sub) {
                const QString filter = kvx::fileFilter(p.typeName == QLatin1String("TPicture") ? QString::fromUtf8(kPictureFilter)
                                                       : p.typeName == QLatin1String("TBitmap")
                                                           ? QStringLiteral("Bitmaps (*.bmp)|*.bmp")
                                                           : QStringLiteral("Icons (*.ico)|*.ico"));
                const QString file = kvx::dialogs().openFileName(QString(), QString(), filter);
                if (!file.isEmpty()) {
                    bool loaded = false;
                    QString why;
                    if (auto* pic = qobject_cast<TPicture*>(sub)) {
                        loaded = pic->loadShownFile(file, &why);
                    } else if (auto* bmp = qobject_cast<TBitmap*>(sub)) {
                        const QImage img(file);
                        loaded = !img.isNull();
                        if (loaded)
                            bmp->setImage(img);
                    }
                    if (!loaded)
                        kvx::dialogs().messageBox(QStringLiteral("Рисунок не прочитан: ") + file
                                                      + (why.isEmpty() ? QString() : QStringLiteral(": ") + why),
                                                  QString(), kvx::MsgIcon::Warning, kvx::MbOk);
                    edited = loaded;
                }
            }
        } else if (p.typeName == QLatin1String("TTreeNodes")) {
            auto* nodes = qobject_cast<TTreeNodes*>(sub);
            QTreeWidget* tree = nodes ? nodes->tree() : qobject_cast<QTreeWidget*>(o);
            if (tree) {
                TTreeEdtr dlg(this);
                dlg.setTree(tree);
                if (kvx::dialogs().execDialog(dlg) == QDialog::Accepted) {
                    dlg.Apply();
                    edited = true;
                }
            }
        } else if (p.typeName == QLatin1String("TStrings")) {
            TStringsEditor dlg(this);
            dlg.Open(o, p.name);
            if (kvx::dialogs().execDialog(dlg) == QDialog::Accepted)
                edited = dlg.Apply();
        } else if (auto* coll = qobject_cast<elements::TCollection*>(sub)) {
            openCollectionEditor(coll);
            edited = true;
        } else if (sub) {
            InspectObject(sub);
            return;
        }
    } else if (p.kind == TTypeKind::tkSet) {
        TSetEditor dlg(this);
        dlg.Open(o, p.name);
        if (kvx::dialogs().execDialog(dlg) == QDialog::Accepted)
            edited = dlg.Apply();
    } else if (p.kind == TTypeKind::tkInteger && p.typeName == QLatin1String("TColor")) {
        qint32 c = qint32(mp.read(o).toLongLong());
        if (kvx::dialogs().colorQuery(c)) {
            QString why;
            if (elements::assignProperty(o, mp, elements::TextValue::makeInteger(c), why))
                edited = true;
            else
                refuse(p, QStringLiteral("Цвет не принят"));
        }
    } else if (p.kind == TTypeKind::tkInteger && p.name == QLatin1String("ImageIndex") && OnGetImageIndex) {
        QString why;
        const int next = OnGetImageIndex(mp.read(o).toInt());
        edited = elements::assignProperty(o, mp, elements::TextValue::makeInteger(next), why);
    }
    if (!m_object)
        return;
    if (edited) {
        m_modified = true;
        if (OnGhangePropValue) {
            const QString old = p.value;
            readBack(p);
            OnGhangePropValue(&p, old);
        }
    }
    readBack(p);
    m_editor->refill();
}

void TExInspector::openCollectionEditor(QObject* collection)
{
    auto* coll = qobject_cast<elements::TCollection*>(collection);
    TCollectionForm* form = TCollectionForm::instance();
    if (!form)
        form = new TCollectionForm(window());
    form->setOwnerComponent(m_object);
    form->setInspector(this);
    form->Open(coll);
    form->show();
    form->raise();
}

void TExInspector::setIndexProp(TIndexProp p)
{
    if (p == m_page)
        return;
    m_page = p;
    m_top = 0;
    m_selected = -1;
    updateScroll();
    if (Count() > 0)
        selectRow(0);
    else
        placeEditor();
    update();
}

// ---- Geometry and selection ----------------------------------------------------------------

int TExInspector::rowHeight() const { return fontMetrics().boundingRect(QLatin1Char('W')).height() + 5; }

int TExInspector::visibleRows() const
{
    const int rows = height() / qMax(1, rowHeight());
    return qMax(0, qMin(rows, Count() - m_top));
}

void TExInspector::setNameColumnWidth(int w)
{
    const int clientWidth = width() - m_scroll->width();
    if (w <= 20 || w >= clientWidth - 20)
        return;
    m_nameWidth = w;
    placeEditor();
    update();
}

void TExInspector::updateScroll()
{
    const int full = height() / qMax(1, rowHeight());
    QSignalBlocker block(m_scroll);
    m_scroll->setRange(0, qMax(0, Count() - 1));
    m_scroll->setPageStep(qMax(1, full));
    m_scroll->setValue(m_top);
}

void TExInspector::setTop(int top)
{
    const int full = height() / qMax(1, rowHeight());
    top = qBound(0, top, qMax(0, Count() - full));
    if (top == m_top)
        return;
    m_top = top;
    updateScroll();
    placeEditor();
    update();
}

void TExInspector::selectRow(int index)
{
    if (index < 0 || index >= Count())
        return;
    const int full = qMax(1, height() / qMax(1, rowHeight()));
    if (index != m_selected) {
        m_selected = index;
        if (index < m_top)
            m_top = qMax(0, index - full / 2);
        else if (index >= m_top + full) {
            m_top = index - full / 2;
            if (m_top + full > Count())
                m_top = qMax(0, Count() - full);
        }
        m_remembered = m_page == ipProp ? m_props[index]->name : m_events[index]->name;
        updateScroll();
    }
    placeEditor();
    update();
}

bool TExInspector::selectProp(const QString& name)
{
    for (int i = 0; i < m_props.size(); ++i)
        if (m_props[i]->name.compare(name, Qt::CaseInsensitive) == 0) {
            if (m_page != ipProp)
                setIndexProp(ipProp);
            selectRow(i);
            return true;
        }
    return false;
}

void TExInspector::placeEditor()
{
    if (m_selected < 0 || m_selected >= Count() || m_selected < m_top) {
        m_editor->hide();
        return;
    }
    const int h = rowHeight();
    const int clientWidth = width() - m_scroll->width();
    const int y = (m_selected - m_top) * h;
    if (y + h > height()) {
        m_editor->hide();
        return;
    }
    m_editor->setGeometry(m_nameWidth + 1, y + 1, qMax(10, clientWidth - m_nameWidth - 2), h - 2);
    m_editor->refill();
    m_editor->show();
}

int TExInspector::rowAt(int y) const
{
    const int r = m_top + y / qMax(1, rowHeight());
    return r >= 0 && r < Count() ? r : -1;
}

void TExInspector::moveSelection(int key)
{
    const int full = qMax(1, height() / qMax(1, rowHeight()));
    switch (key) {
    case Qt::Key_PageUp: selectRow(qMax(0, m_selected - full)); break;
    case Qt::Key_PageDown: selectRow(qMin(Count() - 1, m_selected + full)); break;
    case Qt::Key_Up: selectRow(m_selected - 1); break;
    case Qt::Key_Down: selectRow(m_selected + 1); break;
    default: break;
    }
}

// ---- Painting, mouse and keys ------------------------------------------------------------------

void TExInspector::paintEvent(QPaintEvent*)
{
    QPainter g(this);
    const int h = rowHeight();
    const int clientWidth = width() - m_scroll->width();
    const QColor face = buttonFace();
    int y = 0;
    int r = m_top;
    for (; r < Count() && y + h <= height(); ++r, y += h) {
        const QString name = m_page == ipProp ? m_props[r]->name : m_events[r]->name;
        const QString value = m_page == ipProp ? m_props[r]->value : m_events[r]->handler;
        const bool sel = r == m_selected;
        g.fillRect(0, y, m_nameWidth, h, sel ? face : windowColour());
        g.fillRect(m_nameWidth, y, clientWidth - m_nameWidth, h, windowColour());
        g.setPen(palette().color(QPalette::Text));
        g.drawText(QRect(sel ? 0 : 2, y, m_nameWidth - (sel ? 1 : 3), h), Qt::AlignVCenter | Qt::AlignLeft, name);
        const bool colour = m_page == ipProp && m_props[r]->typeName == QLatin1String("TColor");
        if (colour) {
            const qint32 c = value.toInt();
            g.fillRect(m_nameWidth + 1, y, clientWidth - m_nameWidth - 1, h, Qt::white);
            const QRect inner(m_nameWidth + 1 + 6, y + 3, qMax(4, clientWidth - m_nameWidth - 13), h - 7);
            g.fillRect(inner, colorToQColor(c));
            g.setPen(c == 0 ? Qt::yellow : Qt::black);
            g.drawRect(inner);
        } else {
            g.setPen(kNavy);
            // One line per row: a script's line breaks do not spill the
            // text over the rows around it.
            g.drawText(QRect(m_nameWidth + 3, y, clientWidth - m_nameWidth - 4, h),
                       Qt::AlignVCenter | Qt::AlignLeft | Qt::TextSingleLine, value);
        }
        if (!sel && r + 1 != m_selected) {
            for (int x = 0; x < clientWidth; ++x)
                if ((x / 4) % 2 == 0) {
                    g.setPen(kGrey);
                    g.drawPoint(x, y + h - 1);
                }
        } else if (r + 1 == m_selected) {
            g.setPen(Qt::black);
            g.drawLine(0, y + h - 1, clientWidth, y + h - 1);
        } else {
            // The selected row's sunken frame.
            g.setPen(kGrey);
            g.drawLine(0, y, clientWidth, y);
            g.drawLine(0, y, 0, y + h - 1);
            g.setPen(palette().color(QPalette::Light));
            g.drawLine(0, y + h - 2, clientWidth, y + h - 2);
            g.setPen(Qt::white);
            g.drawLine(0, y + h - 1, clientWidth, y + h - 1);
        }
    }
    // The splitter line.
    g.setPen(kGrey);
    g.drawLine(m_nameWidth - 1, 0, m_nameWidth - 1, y);
    g.setPen(Qt::white);
    g.drawLine(m_nameWidth, 0, m_nameWidth, y);
    if (y < height())
        g.fillRect(0, y, clientWidth, height() - y, face);
}

void TExInspector::mousePressEvent(QMouseEvent* e)
{
    setFocus();
    const int x = int(e->position().x());
    if (e->button() == Qt::LeftButton && qAbs(x - m_nameWidth) <= 2) {
        m_dragging = true;
        m_dragOffset = m_nameWidth - x;
        return;
    }
    const int r = rowAt(int(e->position().y()));
    if (r >= 0)
        selectRow(r);
}

void TExInspector::mouseMoveEvent(QMouseEvent* e)
{
    const int x = int(e->position().x());
    if (m_dragging) {
        setNameColumnWidth(x + m_dragOffset);
        return;
    }
    setCursor(qAbs(x - m_nameWidth) <= 2 ? Qt::SplitHCursor : Qt::ArrowCursor);
}

void TExInspector::mouseReleaseEvent(QMouseEvent*) { m_dragging = false; }

void TExInspector::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
    case Qt::Key_Up:
    case Qt::Key_Down:
        moveSelection(e->key());
        return;
    default:
        QWidget::keyPressEvent(e);
    }
}

void TExInspector::wheelEvent(QWheelEvent* e)
{
    setTop(m_top + (e->angleDelta().y() > 0 ? -1 : 1));
}

void TExInspector::resizeEvent(QResizeEvent*)
{
    const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_scroll->setGeometry(width() - w, 0, w, height());
    updateScroll();
    placeEditor();
}

// ---- TInplaceEditList -------------------------------------------------------------------

TInplaceEditList::TInplaceEditList(TExInspector* inspector) : QLineEdit(inspector), m_inspector(inspector)
{
    setObjectName(QStringLiteral("InplaceEdit"));
    setFrame(false);
    m_button = new QToolButton(this);
    m_button->setObjectName(QStringLiteral("EditButton"));
    m_button->setCursor(Qt::ArrowCursor);
    m_button->hide();
    connect(m_button, &QToolButton::clicked, this, [this] {
        if (m_style == esPickList) {
            if (listVisible())
                closeUp(false);
            else
                dropDown();
        } else if (m_style == esEllipsis || m_style == esColor) {
            m_inspector->OpenEditor();
        }
    });
    m_list = new QListWidget;
    m_list->setObjectName(QStringLiteral("PickList"));
    m_list->setWindowFlags(Qt::Popup);
    m_list->installEventFilter(this);
    m_list->viewport()->installEventFilter(this);
    connect(this, &QObject::destroyed, m_list, &QObject::deleteLater);
}

bool TInplaceEditList::listVisible() const { return m_list->isVisible(); }

void TInplaceEditList::refill()
{
    PProp p = m_inspector->selectedProp();
    const bool events = m_inspector->IndexProp() == TExInspector::ipMethod;
    m_style = esSimple;
    if (events) {
        m_style = esEllipsis;
    } else if (p) {
        switch (p->kind) {
        case TTypeKind::tkInteger:
            if (p->typeName == QLatin1String("TColor"))
                m_style = esColor;
            else if (p->name == QLatin1String("ImageIndex"))
                m_style = esEllipsis;
            else
                m_style = p->pickList.isEmpty() ? esSimple : esPickList;
            break;
        case TTypeKind::tkFloat: m_style = esSimple; break;
        case TTypeKind::tkSet:
        case TTypeKind::tkClass: m_style = p->pickList.isEmpty() ? esEllipsis : esPickList; break;
        case TTypeKind::tkLString:
            m_style = p->name == QLatin1String("LinkFields") ? esEllipsis : p->pickList.isEmpty() ? esSimple : esPickList;
            break;
        case TTypeKind::tkEnumeration: m_style = esPickList; break;
        default: m_style = p->pickList.isEmpty() ? esSimple : esPickList; break;
        }
    }
    setReadOnly(m_style == esEllipsis || m_style == esColor);
    QString text;
    if (events) {
        const int i = m_inspector->selectedIndex();
        (void)i;
    } else if (p) {
        text = p->value;
        m_colour = p->value.toInt();
    }
    setText(m_style == esColor ? QString() : text);
    m_button->setText(m_style == esPickList ? QStringLiteral("▾") : QStringLiteral("..."));
    m_button->setVisible(m_style != esSimple);
    placeButton();
    if (!isReadOnly())
        selectAll();
    m_selectAll = true;
    update();
}

void TInplaceEditList::placeButton()
{
    const int w = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_button->setGeometry(width() - w, 0, w, height());
    setTextMargins(0, 0, m_button->isVisible() ? w : 0, 0);
}

void TInplaceEditList::resizeEvent(QResizeEvent* e)
{
    QLineEdit::resizeEvent(e);
    placeButton();
}

void TInplaceEditList::paintEvent(QPaintEvent* e)
{
    if (m_style != esColor) {
        QLineEdit::paintEvent(e);
        return;
    }
    QPainter g(this);
    const int bw = m_button->isVisible() ? m_button->width() : 0;
    g.fillRect(0, 0, width() - bw, height(), Qt::white);
    const QRect inner(4, 2, qMax(4, width() - bw - 9), height() - 5);
    g.fillRect(inner, colorToQColor(m_colour));
    g.setPen(m_colour == 0 ? Qt::yellow : Qt::black);
    g.drawRect(inner);
}

void TInplaceEditList::dropDown()
{
    PProp p = m_inspector->selectedProp();
    if (!p || m_style != esPickList)
        return;
    m_list->clear();
    m_list->addItems(p->pickList);
    const int cur = p->pickList.indexOf(text());
    m_list->setCurrentRow(cur < 0 ? 0 : cur);
    const int itemHeight = qMax(11, m_list->sizeHintForRow(0));
    const int rows = qMin(10, int(p->pickList.size()));
    int w = width();
    for (int i = 0; i < m_list->count(); ++i)
        w = qMax(w, m_list->sizeHintForColumn(0) + 8);
    const int h = rows * itemHeight + 2 * m_list->frameWidth();
    QPoint at = mapToGlobal(QPoint(0, height()));
    const QScreen* scr = screen();
    if (scr && at.y() + h > scr->availableGeometry().bottom())
        at = mapToGlobal(QPoint(0, -h));
    m_list->setGeometry(at.x(), at.y(), w, h);
    m_search.clear();
    m_list->show();
    m_list->setFocus();
}

void TInplaceEditList::closeUp(bool accept)
{
    if (!m_list->isVisible())
        return;
    const int row = m_list->currentRow();
    m_list->hide();
    if (accept && row >= 0)
        takeEntry(row);
}

void TInplaceEditList::takeEntry(int i)
{
    PProp p = m_inspector->selectedProp();
    if (!p || i < 0 || i >= p->pickList.size())
        return;
    const QString entry = p->pickList[i];
    if (entry != text()) {
        setText(entry);
        m_inspector->ApplyValue(entry);
    }
}

void TInplaceEditList::doubleClicked()
{
    PProp p = m_inspector->selectedProp();
    if (m_style == esPickList && p && !p->pickList.isEmpty()) {
        const int i = p->pickList.indexOf(text());
        const QString next = p->pickList[(i + 1) % p->pickList.size()];
        setText(next);
        m_inspector->ApplyValue(next);
    } else if (m_style == esEllipsis) {
        m_inspector->OpenEditor();
    }
}

void TInplaceEditList::mouseDoubleClickEvent(QMouseEvent* e)
{
    if (m_style == esPickList || m_style == esEllipsis) {
        doubleClicked();
        return;
    }
    QLineEdit::mouseDoubleClickEvent(e);
}

void TInplaceEditList::keyPressEvent(QKeyEvent* e)
{
    const bool ctrl = e->modifiers() & Qt::ControlModifier;
    const bool alt = e->modifiers() & Qt::AltModifier;
    switch (e->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        if (ctrl && (m_style == esEllipsis || m_style == esColor)) {
            m_inspector->OpenEditor();
            return;
        }
        if (!isReadOnly())
            m_inspector->ApplyValue(text());
        // Each Enter toggles between all text selected and the caret at the end.
        m_selectAll = !m_selectAll;
        if (m_selectAll)
            selectAll();
        else
            end(false);
        return;
    case Qt::Key_Down:
        if (alt) {
            dropDown();
            return;
        }
        [[fallthrough]];
    case Qt::Key_Up:
        if (alt && e->key() == Qt::Key_Up) {
            closeUp(false);
            return;
        }
        [[fallthrough]];
    case Qt::Key_PageUp:
    case Qt::Key_PageDown:
        m_inspector->moveSelection(e->key());
        return;
    case Qt::Key_Tab:
        return;
    case Qt::Key_Escape: {
        // Escape takes back a typed text that was not applied; with nothing
        // to take back it goes on to the window (which closes on it).
        PProp p = m_inspector->selectedProp();
        if (!isReadOnly() && p && text() != p->value) {
            setText(p->value);
            selectAll();
            m_selectAll = true;
            return;
        }
        e->ignore();
        return;
    }
    default:
        QLineEdit::keyPressEvent(e);
    }
}

bool TInplaceEditList::eventFilter(QObject* o, QEvent* e)
{
    if (o == m_list && e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        switch (k->key()) {
        case Qt::Key_Return:
        case Qt::Key_Enter:
            closeUp(true);
            return true;
        case Qt::Key_Escape:
            if (!m_search.isEmpty()) {
                m_search.clear();
                return true;
            }
            closeUp(false);
            return true;
        case Qt::Key_Backspace:
            m_search.clear();
            return true;
        case Qt::Key_Up:
            if (k->modifiers() & Qt::AltModifier) {
                closeUp(false);
                return true;
            }
            return false;
        default:
            break;
        }
        const QString t = k->text();
        if (!t.isEmpty() && t[0].isPrint()) {
            // Characters typed within two seconds of each other build the search text.
            if (!m_searchClock.isValid() || m_searchClock.elapsed() > 2000)
                m_search.clear();
            m_searchClock.restart();
            if (m_search.size() < 32)
                m_search += t;
            for (int i = 0; i < m_list->count(); ++i)
                if (m_list->item(i)->text().startsWith(m_search, Qt::CaseInsensitive)) {
                    m_list->setCurrentRow(i);
                    break;
                }
            return true;
        }
    }
    if (o == m_list->viewport() && e->type() == QEvent::MouseButtonRelease) {
        auto* m = static_cast<QMouseEvent*>(e);
        if (QListWidgetItem* it = m_list->itemAt(m->position().toPoint())) {
            m_list->setCurrentItem(it);
            closeUp(true);
            return true;
        }
    }
    if (o == m_list && e->type() == QEvent::Hide)
        m_search.clear();
    return QLineEdit::eventFilter(o, e);
}
