/*
 * Builds scheme controls from numeric tool codes. Each code's row gives a class name, a name
 * prefix, two bounds for the name's random number, and a list of steps. `create` looks up the row
 * and, for some rows, asks for a picture file first. It then makes the object through the element
 * registry as a child of the window, names it uniquely, stamps it with a creation sequence number,
 * connects its signals to the host and applies the row's steps in order. Placing by the engineer
 * and reading from a file share this path; `placing` decides which interactive steps run.
 */
#include "ComponentFactory.h"
#include "ElementClasses.h"
#include "TControl.h"

#include <Dialogs.h>
#include <ElementRegistry.h>

#include <QDir>
#include <QFontMetrics>
#include <QMetaProperty>
#include <QPainter>
#include "NameRandom.h"
#include <algorithm>

namespace elements {

namespace {

using S = FactoryRow::Step;

// Dynamic property holding each control's creation sequence number; only children carrying it
// count as components, and `components()` orders them by it.
const char* const kSeqProperty = "kvxCreationSeq";

// The factory rows. Several codes share one class and differ only in steps or name bounds, e.g.
// 130, 132, 136, 141 and 142 are all "TimageVS". Row 110 has no class name, so `create` places
// nothing for it.
const QList<FactoryRow>& table()
{
    // A function-local static is built once, on first use, and C++ makes that first initialisation
    // thread-safe; the rows then live until program exit.
    static const QList<FactoryRow> rows = {
        {105, "TButton", "bt", 6988, 1788, {S::Caption, S::Click, S::NoMouseDown}},
        {106, "TChart", "Ch", 6988, 1788, {S::Click, S::ChartNoZoom}},
        {110, nullptr, "", 6988, 1788, {}},
        {111, "TStringGrid", "table", 6988, 1788, {}},
        {112, "TDateTimePicker", "Dtp", 6988, 1788, {S::Click, S::NoMouseDown}},
        {113, "TLabel", "Lb", 6988, 1788, {S::Caption, S::Visible, S::Click}},
        {114, "TStaticText", "Sttxt", 6988, 1788, {S::Caption, S::Click}},
        {115, "TListBox", "LstBx", 6988, 1788, {S::Click}},
        {116, "TImage", "Img", 6988, 1788, {S::Transparent, S::Stretch, S::Picture, S::Click, S::Visible, S::Front}},
        {117, "TShape", "Shp", 6988, 1788, {S::NoPopup}},
        {121, "TRxSwitch", "swtch", 6988, 1788, {S::Caption, S::Click}},
        {122, "TBitBtn", "bt", 6988, 1788, {S::Caption, S::Click}},
        {123, "TOrImage", "Img", 6988, 1788, {S::Click, S::Front}},
        {124, "TRxClock", "cl", 6988, 1788, {S::Click}},
        {126, "TChartTimer", "Trend", 6988, 1788, {S::Click, S::TimerChart}},
        {127, "TTrackBarVs", "Trbr", 6988, 1788, {S::Change, S::NoMouseDown}},
        {128, "TProgressBarVs", "Pb", 6988, 1788, {}},
        {129, "TStaticTextVs", "SttxVs", 6988, 1788, {S::Text0000, S::Click, S::Hover}},
        {130, "TimageVS", "ImgVS", 6988, 1788,
         {S::Transparent, S::Stretch, S::ProportionalTrue, S::Picture, S::Click, S::Visible, S::Front, S::Hover}},
        {131, "TProgressCyl", "Pb", 6988, 1788, {S::NoContextPopup}},
        {132, "TimageVS", "ImgVS", 69880, 17880,
         {S::Transparent, S::Stretch, S::Prop, S::Picture, S::Click, S::Visible, S::Front, S::Inspect, S::Current,
          S::Hover, S::VariableStep, S::LampPictures}},
        {133, "TStaticTextVs", "SttxVs", 6988, 1788,
         {S::Text0000, S::Click, S::Inspect, S::Current, S::Hover, S::VariableStep}},
        {134, "TImage", "Img", 6988, 1788,
         {S::Transparent, S::Stretch, S::Prop, S::Picture, S::Click, S::Visible, S::Front, S::OpenPicture}},
        {135, "TStaticText", "Sttxt", 6988, 1788, {S::Click, S::Hover, S::AskText}},
        {136, "TimageVS", "ImgVS", 6988, 1788,
         {S::Transparent, S::Stretch, S::Prop, S::Picture, S::Click, S::Visible, S::Front, S::Inspect, S::Current,
          S::Hover, S::SwitchOn, S::Hand, S::VariableStep, S::SwitchPictures}},
        {137, "TStaticTextVs", "SttxVs", 6988, 1788,
         {S::TextUstavka, S::Ustavka, S::Hand, S::Click, S::Inspect, S::Current, S::VariableStep, S::Hover}},
        {140, "TStaticTextVs", "SttxVs", 6988, 1788, {S::Text0000, S::Click, S::Inspect, S::Current, S::Hover}},
        {141, "TimageVS", "ImgVS", 6988, 1788,
         {S::Transparent, S::Stretch, S::Prop, S::Picture, S::Click, S::Visible, S::Front, S::Inspect, S::Current,
          S::Hover, S::SwitchOn, S::SwitchLook}},
        {142, "TimageVS", "ImgVS", 69880, 17880,
         {S::Transparent, S::Stretch, S::Prop, S::Picture, S::Click, S::Visible, S::Front, S::Inspect, S::Current,
          S::Hover, S::LampLook}},
        {150, "TPTrackBarVs", "PTrckBr", 6988, 1788, {S::Hand, S::Inspect, S::Current, S::Change, S::Hover}},
        {151, "TPTrackBarVs", "PTrckBr", 6988, 1788,
         {S::Hand, S::Inspect, S::Current, S::Change, S::Hover, S::VariableStep}},
        {155, "TImagePic", "ImgPic", 69880, 170088,
         {S::Transparent, S::Stretch, S::ProportionalTrue, S::Picture, S::Click, S::Visible, S::Front, S::Inspect,
          S::Current, S::Hover, S::OpenPicture}},
        {156, "TImagePic", "ImgPic", 69880, 170088,
         {S::Transparent, S::Stretch, S::Picture, S::Click, S::Visible, S::Front, S::Inspect, S::Current, S::Hover}},
        {157, "TImageVS2", "ImgVS2", 69880, 17880,
         {S::Transparent, S::Stretch, S::Prop, S::Picture, S::Click, S::Visible, S::Front, S::Inspect, S::Current,
          S::Hover, S::VariableStep, S::LampLook}},
        {158, "TImageVS2", "ImgVS2", 69882, 17882,
         {S::Transparent, S::Stretch, S::Prop, S::Picture, S::Click, S::Visible, S::Front, S::Inspect, S::Current,
          S::Hover, S::SwitchOn, S::VariableStep, S::SwitchLook}},
        {159, "TImageVS2", "ImgVS2", 69880, 17880,
         {S::Transparent, S::Stretch, S::Prop, S::Picture, S::Click, S::Visible, S::Front, S::Inspect, S::Current,
          S::Hover, S::LampLook}},
        {160, "TImageVS2", "ImgVS2", 69882, 17882,
         {S::Transparent, S::Stretch, S::Prop, S::Picture, S::Click, S::Visible, S::Front, S::Inspect, S::Current,
          S::Hover, S::SwitchOn, S::SwitchLook}},
        {170, "TAbValueInd", "ValI", 6988, 1788, {S::AutoSizeOff, S::Hover, S::Current, S::Signal}},
        {171, "TAbBar", "vsBar", 6988, 1788, {S::Visible, S::Current, S::Signal}},
        {172, "TAbVBar", "vsvBar", 6988, 1788, {S::AutoSizeOff, S::Visible, S::Current, S::Signal}},
        {173, "TAbHBar", "vsHBar", 6988, 1788, {S::AutoSizeOff, S::Visible, S::Current, S::Signal}},
        {174, "TAbThermometer", "vsThermometer", 6988, 1788, {S::AutoSizeOff, S::Visible, S::Current, S::Signal}},
        {175, "TAbTank", "vsTank", 6988, 1788, {S::Hover, S::Visible, S::Signal, S::Current}},
        {176, "TAbVMeter", "vsThermometer", 6988, 1788, {S::AutoSizeOff, S::Visible, S::Current, S::Signal}},
        {177, "TAbHMeter", "vsThermometer", 6988, 1788, {S::AutoSizeOff, S::Visible, S::Current, S::Signal}},
        {178, "TAb120Meter", "vs120Meter", 6988, 1788, {S::AutoSizeOff, S::Visible, S::Current, S::Signal}},
        {179, "TAb180Meter", "vs180Meter", 6988, 1788, {S::AutoSizeOff, S::Visible, S::Current, S::Signal}},
        {180, "TAb270Meter", "vs270Meter", 6988, 1788, {S::AutoSizeOff, S::Visible, S::Current, S::Signal}},
        {181, "TAbMiniTrend", "mtrend", 6988, 1788, {S::Visible}},
        {182, "TAbTrend", "vsTrend", 6988, 1788, {S::TrendChannels, S::Visible, S::Current}},
        {183, "TAbDial", "vsDial", 6988, 1788, {S::Visible, S::Current, S::Signal, S::Change, S::Hover}},
        {184, "TAbGearDial", "vsGearDial", 6988, 1788, {S::Visible, S::Current, S::Signal, S::Change, S::Hover}},
        {185, "TAbHSlider", "vsHSlider", 6988, 1788, {S::Visible, S::Current, S::SignalEmpty, S::Change, S::Hover}},
        {186, "TAbVSlider", "vsVSlider", 6988, 1788, {S::Visible, S::Current, S::SignalEmpty, S::Change, S::Hover}},
        {187, "TAbLED", "vsLED", 6988, 1788, {S::Visible, S::Current}},
        {188, "TAbColBitBtn", "vsVSlider", 6988, 1788, {S::Visible, S::ColBitTexts, S::Click, S::Current}},
        {189, "TAbRockerSwitch", "vsVSlider", 6988, 1788, {S::Visible, S::Current}},
        {190, "TAbToggleSwitch", "vsToggleSwitch", 6988, 1788, {S::Visible, S::Current}},
        {191, "TAlarmListBox", "AlarmLstBx", 988, 9788, {S::Click}},
    };
    // Returned by reference, so the row pointers handed out by `factoryRow` stay valid for the
    // whole run.
    return rows;
}

// Class name to code when reading a file; a class with several codes maps to only one of them,
// e.g. "TimageVS" to 130 and "TImageVS2" to 159. "TOrImage" is absent, so `classCode` gives 0 for
// it.
const QHash<QString, int>& readerCodes()
{
    static const QHash<QString, int> codes = {
        {QStringLiteral("TButton"), 105}, {QStringLiteral("TChart"), 106}, {QStringLiteral("THTSDEForm2"), 110},
        {QStringLiteral("TStringGrid"), 111}, {QStringLiteral("TDateTimePicker"), 112},
        {QStringLiteral("TLabel"), 113}, {QStringLiteral("TStaticText"), 114}, {QStringLiteral("TListBox"), 115},
        {QStringLiteral("TImage"), 116},
        {QStringLiteral("TShape"), 117}, {QStringLiteral("TRxSwitch"), 121}, {QStringLiteral("TBitBtn"), 122},
        {QStringLiteral("TRxClock"), 124}, {QStringLiteral("TChartTimer"), 126},
        {QStringLiteral("TTrackBarVs"), 127}, {QStringLiteral("TProgressBarVs"), 128},
        {QStringLiteral("TStaticTextVs"), 129}, {QStringLiteral("TimageVS"), 130},
        {QStringLiteral("TProgressCyl"), 131}, {QStringLiteral("TPTrackBarVs"), 150},
        {QStringLiteral("TImagePic"), 156}, {QStringLiteral("TImageVS2"), 159},
        {QStringLiteral("TAbValueInd"), 170}, {QStringLiteral("TAbBar"), 171}, {QStringLiteral("TAbVBar"), 172},
        {QStringLiteral("TAbHBar"), 173}, {QStringLiteral("TAbThermometer"), 174}, {QStringLiteral("TAbTank"), 175},
        {QStringLiteral("TAbVMeter"), 176}, {QStringLiteral("TAbHMeter"), 177},
        {QStringLiteral("TAb120Meter"), 178}, {QStringLiteral("TAb180Meter"), 179},
        {QStringLiteral("TAb270Meter"), 180}, {QStringLiteral("TAbMiniTrend"), 181},
        {QStringLiteral("TAbTrend"), 182}, {QStringLiteral("TAbDial"), 183}, {QStringLiteral("TAbGearDial"), 184},
        {QStringLiteral("TAbHSlider"), 185}, {QStringLiteral("TAbVSlider"), 186}, {QStringLiteral("TAbLED"), 187},
        {QStringLiteral("TAbColBitBtn"), 188}, {QStringLiteral("TAbRockerSwitch"), 189},
        {QStringLiteral("TAbToggleSwitch"), 190}, {QStringLiteral("TAlarmListBox"), 191},
    };
    return codes;
}

// Prefix plus the sum of two random draws bounded by the row's two numbers, e.g. "Lb" followed by
// a number for row 113; the result may clash, which `uniqueName` checks.
QString randomName(const FactoryRow& row)
{
    auto* g = &kvx::nameRandom();
    return QString::fromLatin1(row.prefix) + QString::number(g->bounded(row.a) + g->bounded(row.b));
}

// The pictures a new discrete input (kind 1, a lamp) or switch (kind 2)
// starts with, so that it shows on the scheme before its own are chosen:
// red when on, green when off.
QImage statePicture(int kind, bool on)
{
    // A lamp is a 40x40 square and a switch a taller 40x60 one.
    QImage img(kind == 2 ? QSize(40, 60) : QSize(40, 40), QImage::Format_RGB32);
    img.fill(Qt::white);
    QPainter p(&img);
    // Antialiasing only for the lamp's ellipse; the switch's axis-aligned rectangle needs none.
    p.setRenderHint(QPainter::Antialiasing, kind == 1);
    p.setPen(QPen(Qt::black, 2));
    p.setBrush(on ? QColor(Qt::red) : QColor(Qt::green));
    // Inset by 2 so the 2-pixel pen's outline is not clipped at the image edge.
    const QRect r = img.rect().adjusted(2, 2, -2, -2);
    if (kind == 1)
        p.drawEllipse(r);
    else
        p.drawRect(r);
    return img;
}

// A new plain text or label is as wide as its text, as its AutoSize asks,
// so that neither its first caption nor a longer typed one is cut.
void fitNewTextToCaption(QObject* c)
{
    // Only widgets whose exact class is TStaticText or TLabel (subclasses have another class name)
    // with AutoSize on are resized.
    auto* w = qobject_cast<QWidget*>(c);
    const QByteArray cls = c->metaObject()->className();
    if (!w || (cls != "TStaticText" && cls != "TLabel") || !c->property("AutoSize").toBool())
        return;
    const QFontMetrics fm(w->font());
    // Width is the caption's advance plus 4; height grows to the font height plus 2 only if the
    // widget is shorter.
    w->resize(fm.horizontalAdvance(c->property("Caption").toString()) + 4, qMax(w->height(), fm.height() + 2));
}

// The "on" picture goes to both PicOn and Picture, the "off" one to PicOFF; a control lacking a
// property yields a null cast and that picture is skipped.
void presetStatePictures(QObject* c, int kind)
{
    const auto picture = [c](const char* name) { return qobject_cast<TPicture*>(c->property(name).value<QObject*>()); };
    for (const char* name : {"PicOn", "Picture"})
        if (TPicture* pic = picture(name))
            pic->setImage(statePicture(kind, true));
    if (TPicture* pic = picture("PicOFF"))
        pic->setImage(statePicture(kind, false));
}

} // namespace

// Linear search; an unknown code gives nullptr, and so does 0 from `classCode`, since no row uses
// it.
const FactoryRow* factoryRow(int code)
{
    for (const FactoryRow& r : table())
        if (r.code == code)
            return &r;
    return nullptr;
}

// Returns 0 for a class name the reader does not know.
int classCode(const QString& className)
{
    return readerCodes().value(className, 0);
}

// Accepts 1 to 255 characters: an ASCII letter or underscore first, then ASCII letters, digits or
// underscores. "_a9" passes, "9a" and any non-ASCII letter fail.
bool isValidComponentName(const QString& name)
{
    if (name.isEmpty() || name.size() > 255)
        return false;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const QChar c = name[i];
        const bool letter = (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
                         || c == QLatin1Char('_');
        const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
        if (!(letter || (i > 0 && digit)))
            return false;
    }
    return true;
}

// Walks a dotted path through QObject-valued properties. For "SignalSettings.Name1" it reads
// SignalSettings as an object, then sets Name1 on it. A missing link, or a last name not declared
// in the meta-object, returns false, so no dynamic property is created.
bool setPropertyPath(QObject* o, const QString& path, const QVariant& value)
{
    const QStringList parts = path.split(QLatin1Char('.'));
    for (qsizetype i = 0; o && i + 1 < parts.size(); ++i)
        o = o->property(parts[i].toLatin1().constData()).value<QObject*>();
    if (!o || o->metaObject()->indexOfProperty(parts.last().toLatin1().constData()) < 0)
        return false;
    return o->setProperty(parts.last().toLatin1().constData(), value);
}

// Without a host the built-in `m_noHost` stands in, so `m_host` is never null.
ComponentFactory::ComponentFactory(QWidget* window, IComponentHost* host)
    : m_window(window), m_host(host ? host : &m_noHost)
{
}

// Compares case-insensitively against every direct child of the window, factory-made or not;
// `except` lets a control keep its own name when renamed. An empty name is never taken.
bool ComponentFactory::nameTaken(const QString& name, const QObject* except) const
{
    if (name.isEmpty())
        return false;
    for (const QObject* c : m_window->children())
        if (c != except && c->objectName().compare(name, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

// Keeps `wanted` if it is a valid, free name; otherwise tries up to 1000 random names. After that
// it counts prefix_1, prefix_2 and so on. This last loop ends because the window has finitely many
// children. Loading "Lb1" while "lb1" exists falls through to a random name.
QString ComponentFactory::uniqueName(const QString& wanted, const FactoryRow& row) const
{
    if (isValidComponentName(wanted) && !nameTaken(wanted))
        return wanted;
    for (int i = 0; i < 1000; ++i) {
        const QString n = randomName(row);
        if (!nameTaken(n))
            return n;
    }
    for (quint64 k = 1;; ++k) {
        const QString n = QString::fromLatin1(row.prefix) + QStringLiteral("_") + QString::number(k);
        if (!nameTaken(n))
            return n;
    }
}

// Only children stamped with the sequence property, sorted by it; stable sort keeps child order
// for equal numbers.
QList<QObject*> ComponentFactory::components() const
{
    QList<QObject*> out;
    for (QObject* c : m_window->children())
        if (c->property(kSeqProperty).isValid())
            out << c;
    std::stable_sort(out.begin(), out.end(), [](QObject* a, QObject* b) {
        return a->property(kSeqProperty).toULongLong() < b->property(kSeqProperty).toULongLong();
    });
    return out;
}

// Gives an unstamped control one more than the larger of all children's numbers and `m_seq`. With
// children at 3 and 7 and `m_seq` 5, the new one gets 8. Because `m_seq` remembers the top,
// numbers keep rising after the newest control is deleted. Already stamped objects are left alone.
void ComponentFactory::adopt(QObject* c)
{
    if (c && !c->property(kSeqProperty).isValid()) {
        quint64 top = 0;
        for (QObject* o : m_window->children())
            top = std::max(top, o->property(kSeqProperty).toULongLong());
        c->setProperty(kSeqProperty, QVariant::fromValue<quint64>(std::max(top, m_seq) + 1));
        m_seq = std::max(top, m_seq) + 1;
    }
}

// The placing path: interactive steps run, then the control gets the loaded-control finishing
// step.
QObject* ComponentFactory::CreateSchemeComponent(int code, int x, int y)
{
    QObject* c = create(code, x, y, nullptr);
    if (c)
        finishLoading(c); // the same finishing step a loaded control gets
    return c;
}

// The reading path: created at (0,0) with the file's name, passed through `uniqueName`;
// placing-only steps are skipped and `finishLoading` is not called here.
QObject* ComponentFactory::createForLoad(int code, const QString& name)
{
    return create(code, 0, 0, &name);
}

// Codes of 100 or less, and any code outside edit mode, place nothing.
bool ComponentFactory::PlaceTool(int x, int y, int code)
{
    if (code <= 100 || !m_host->editMode())
        return false;
    return CreateSchemeComponent(code, x, y) != nullptr;
}

QObject* ComponentFactory::create(int code, int x, int y, const QString* loadName)
{
    const FactoryRow* row = factoryRow(code);
    if (!row || !row->className)
        return nullptr;
    // The picture of a picture control is chosen before the control is made:
    // a file that cannot be shown places nothing.
    TPicture chosen;
    const TPicture* chosenPicture = nullptr;
    // Only when placing a row with OpenPicture (codes 134 and 155). Cancelling the dialog gives an
    // empty file name and the control is still placed, with the default picture.
    if (loadName == nullptr && row->steps.contains(S::OpenPicture)) {
        const QString file = kvx::dialogs().openFileName(QString(), QString(),
            QStringLiteral("Рисунки (*.bmp *.jpg *.jpeg *.ico *.wmf *.emf *.png)"));
        if (!file.isEmpty()) {
            QString why;
            if (!chosen.loadShownFile(file, &why)) {
                kvx::dialogs().messageBox(QStringLiteral("Рисунок %1 не может быть показан: %2\nЭлемент не размещён.")
                                              .arg(QDir::toNativeSeparators(file), why),
                                          QString(), kvx::MsgIcon::Warning, kvx::MbOk);
                return nullptr;
            }
            chosenPicture = &chosen;
        }
    }
    // The registry makes the object with the window as parent; a class it does not know yields
    // null and nothing is placed.
    QObject* c = ElementRegistry::instance().create(QString::fromLatin1(row->className), m_window);
    if (!c)
        return nullptr;
    const bool placing = loadName == nullptr;
    // When placing, a random name is the candidate; when reading, the stored name is, and either
    // is replaced if invalid or taken.
    c->setObjectName(uniqueName(placing ? randomName(*row) : *loadName, *row));
    if (auto* w = qobject_cast<QWidget*>(c)) {
        // Also sets the widget parent in case the registry's object parent did not make the widget
        // a child of the window.
        if (w->parentWidget() != m_window)
            w->setParent(m_window);
        w->move(x, y);
    }
    // Stamped before wiring and steps, so the control already counts in `components()` when the
    // host is called from a step.
    adopt(c);
    if (auto* tc = qobject_cast<TControl*>(c)) {
        tc->setDragKind(TControl::dkDock);
        tc->setDragMode(TControl::dmAutomatic);
    }
    // Handlers are connected before the steps run; the TimerChart step adds one more connection of
    // its own.
    wire(c, *row);
    m_chosenPicture = chosenPicture;
    for (FactoryRow::Step s : row->steps)
        applyStep(c, s, placing);
    // Cleared so a later step run cannot reach the destroyed local picture.
    m_chosenPicture = nullptr;
    // Records the newest control of each class name, replacing the previous one.
    m_last.insert(QString::fromLatin1(row->className), c);
    return c;
}

void ComponentFactory::wire(QObject* c, const FactoryRow& row)
{
    // Controls that are not TControl get no handlers.
    auto* tc = qobject_cast<TControl*>(c);
    if (!tc)
        return;
    IComponentHost* h = m_host;
    // Each connection uses the control as context, so it is dropped when the control is destroyed;
    // the host pointer is captured by value.
    const auto has = [&](S s) { return row.steps.contains(s); };
    if (!has(S::NoMouseDown))
        QObject::connect(tc, &TControl::MouseDown, tc, [h](QObject* s, Qt::MouseButton b, QPoint p) {
            h->componentMouseDown(s, b, p);
        });
    // The context popup is on unless the row has NoPopup or NoContextPopup.
    if (!has(S::NoPopup) && !has(S::NoContextPopup))
        QObject::connect(tc, &TControl::ContextPopup, tc, [h, tc](QObject* s, QPoint p) {
            // The popup point arrives in control coordinates and is mapped to screen coordinates
            // for the host.
            h->componentContextPopup(s, tc->mapToGlobal(p));
        });
    // End of docking is reported for every TControl, whatever its row says.
    QObject::connect(tc, &TControl::EndDock, tc, [h](QObject* s) { h->componentEndDock(s); });
    if (has(S::Click))
        QObject::connect(tc, &TControl::Click, tc, [h](QObject* s) { h->componentClick(s); });
    if (has(S::Hover))
        QObject::connect(tc, &TControl::MouseMove, tc, [h](QObject* s) { h->showComponentStatusText(s); });
    if (has(S::Change))
        QObject::connect(tc, &TControl::Change, tc, [h](QObject* s) { h->controlChanged(s); });
}

void ComponentFactory::applyStep(QObject* c, FactoryRow::Step s, bool placing)
{
    // Caption-like steps prefix the control's name with this text.
    const QString knPrefix = QStringLiteral("Кн ");
    switch (s) {
    case S::Caption:
        // The caption is built from the name given in `create`, so names and captions match.
        c->setProperty("Caption", knPrefix + c->objectName());
        if (placing)
            fitNewTextToCaption(c);
        break;
    case S::Transparent:
        c->setProperty("Transparent", true);
        break;
    case S::Stretch:
        c->setProperty("Stretch", true);
        break;
    case S::Visible:
        c->setProperty("Visible", true);
        break;
    case S::ProportionalTrue:
        c->setProperty("Proportional", true);
        break;
    // Proportional is set only when the host's pending tool orientation is 1; otherwise the
    // control's own value stays.
    case S::Prop:
        if (m_host->pendingToolOrientation() == 1)
            c->setProperty("Proportional", true);
        break;
    case S::Picture: {
        // A null default picture leaves the control's picture untouched.
        const QImage img = m_host->defaultPicture();
        auto* pic = qobject_cast<TPicture*>(c->property("Picture").value<QObject*>());
        if (pic && !img.isNull())
            pic->setImage(img);
        break;
    }
    case S::Front:
        if (auto* w = qobject_cast<QWidget*>(c))
            w->raise();
        break;
    case S::Inspect:
        if (placing)
            m_host->inspect(c);
        break;
    case S::Current:
        // Only a control the engineer places; reading a file selects nothing.
        if (placing)
            m_host->setCurrentComponent(c);
        break;
    case S::VariableStep:
        if (placing)
            m_host->editObjectVariable(c);
        break;
    case S::Hand:
        c->setProperty("Cursor", -21); // crHandPoint
        break;
    case S::Text0000:
        c->setProperty("Caption", QStringLiteral("0000"));
        break;
    case S::TextUstavka:
        c->setProperty("Caption", QStringLiteral("Уставка"));
        break;
    case S::Ustavka:
        c->setProperty("Ustavka", true);
        break;
    case S::SwitchOn:
        c->setProperty("Switch", true);
        break;
    case S::LampPictures:
    case S::SwitchPictures:
        if (placing) {
            // Kind 1 is a lamp, kind 2 a switch. The placed control first gets the red and green
            // pictures, then the host opens the editor for the pair.
            const int kind = s == S::LampPictures ? 1 : 2;
            presetStatePictures(c, kind);
            m_host->editPicturePair(c, kind);
        }
        break;
    case S::LampLook:
    case S::SwitchLook:
        // Same preset pictures, but no editor is opened.
        if (placing)
            presetStatePictures(c, s == S::LampLook ? 1 : 2);
        break;
    case S::OpenPicture:
        // Chosen (and read) before the control was made; none chosen keeps the default picture.
        if (placing && m_chosenPicture) {
            if (auto* pic = qobject_cast<TPicture*>(c->property("Picture").value<QObject*>()))
                pic->assign(*m_chosenPicture);
        }
        break;
    case S::AskText:
        if (placing) {
            // The default text is "Текст" with the host's next text number; `inputQuery` edits
            // `text` in place.
            QString text = QStringLiteral("Текст") + QString::number(m_host->newTextNumber());
            kvx::dialogs().inputQuery(QStringLiteral("Введите текст"), QString(), text);
            // An emptied text keeps the previous caption, but the width is still fitted to
            // whatever caption remains.
            if (!text.isEmpty())
                c->setProperty("Caption", text);
            fitNewTextToCaption(c);
        }
        break;
    case S::AutoSizeOff:
        c->setProperty("AutoSize", false);
        break;
    case S::Signal:
        setPropertyPath(c, QStringLiteral("SignalSettings.Name1"), QStringLiteral("Имя1"));
        setPropertyPath(c, QStringLiteral("SignalSettings.Name2"), QString());
        break;
    case S::SignalEmpty:
        setPropertyPath(c, QStringLiteral("SignalSettings.Name1"), QString());
        setPropertyPath(c, QStringLiteral("SignalSettings.Name2"), QString());
        break;
    case S::TrendChannels:
        // Clears both names of channels 1 to 8; a control lacking a channel property silently
        // skips it.
        for (int i = 1; i <= 8; ++i) {
            setPropertyPath(c, QStringLiteral("Channel%1.Name1").arg(i), QString());
            setPropertyPath(c, QStringLiteral("Channel%1.Name2").arg(i), QString());
        }
        applyText(c, objectToText(c), nullptr, false); // the text pass runs its Loaded step
        break;
    case S::ColBitTexts:
        c->setProperty("TextOff", knPrefix + c->objectName());
        c->setProperty("TextOn", knPrefix + c->objectName());
        break;
    case S::ChartNoZoom:
        // The results of `setPropertyPath` are ignored, so a chart without these properties keeps
        // its own values.
        setPropertyPath(c, QStringLiteral("AllowPanning"), QStringLiteral("pmNone"));
        setPropertyPath(c, QStringLiteral("AllowZoom"), false);
        break;
    case S::TimerChart:
        setPropertyPath(c, QStringLiteral("AllowZoom"), false);
        setPropertyPath(c, QStringLiteral("Interval"), 1000);
        setPropertyPath(c, QStringLiteral("BottomAxis.LabelsSeparation"), 0);
        if (auto* tc = qobject_cast<TControl*>(c)) {
            IComponentHost* h = m_host;
            // The double-click handler is connected here, not in `wire`, because only rows with
            // this step need it.
            QObject::connect(tc, &TControl::DoubleClick, tc, [h](QObject* s) { h->specialProperties(s); });
        }
        break;
    // These steps only decide connections in `wire`; nothing is done to the control here.
    case S::Click: case S::Hover: case S::Change: case S::NoMouseDown: case S::NoPopup: case S::NoContextPopup:
        break; // handlers: see wire()
    }
}

} // namespace elements
