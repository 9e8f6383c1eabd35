// Element controls: streaming of every registered class, the reader over a
// hand-checked record, the factory's tool codes, a scheme saved and opened
// again, and the binding of controls to variables.
#include "OneSchemeWindow.h"
#include "StreamTestObjects.h"

#include <ComponentFactory.h>
#include <ElementBinding.h>
#include <ElementClasses.h>
#include <ElementRegistry.h>
#include <SchemeControls.h>
#include <SchemeFile.h>
#include <StdControls.h>
#include <TStaticTextVs.h>
#include <TForm1.h>

#include <Dialogs.h>
#include <Runtime.h>
#include <VariableTable.h>

#include <QDir>
#include <QFile>
#include <QMetaProperty>
#include <QSlider>
#include <QTemporaryDir>

#include <gtest/gtest.h>
#include <iostream>

using namespace elements;

namespace {

QImage solid(QColor c, int w = 8, int h = 8)
{
    QImage img(w, h, QImage::Format_RGB32);
    img.fill(c);
    return img;
}

// Gives every published property a value other than the one it has.
void mutate(QObject* o, int seed)
{
    // Only the properties from firstStreamedProperty onward are visited, so properties before that
    // index are left alone. A negative index means the class has nothing streamed, and then the
    // object is returned unchanged.
    const QMetaObject* mo = o->metaObject();
    const int first = firstStreamedProperty(mo);
    if (first < 0)
        return;
    for (int i = first; i < mo->propertyCount(); ++i) {
        const QMetaProperty p = mo->property(i);
        // Properties that are not stored are never written to the text, so changing them could not
        // show up in a round trip.
        if (!p.isStored())
            continue;
        const QByteArray name = p.name();
        // A picture property gets a new solid image instead of a recursive visit. Its red channel
        // depends on the seed: seed 13 gives 260 % 256 = 4.
        if (auto* pic = qobject_cast<TPicture*>(p.read(o).value<QObject*>())) {
            pic->setImage(solid(QColor(seed * 20 % 256, 40, 200)));
            continue;
        }
        // Any other object-valued property, such as a font or a brush, is changed in place through
        // its own published properties. The seed goes up by one so that nested values differ from
        // the owner's.
        if (QObject* sub = p.read(o).value<QObject*>()) {
            mutate(sub, seed + 1);
            continue;
        }
        // Object-valued properties are handled above even when they are read-only. Plain values
        // can only be changed through a setter.
        if (!p.isWritable())
            continue;
        const QVariant cur = p.read(o);
        if (p.isFlagType()) {
            // A flag set gets the union of its first and last enumerator values, so more than one
            // flag is set.
            p.write(o, p.enumerator().value(0) | p.enumerator().value(p.enumerator().keyCount() - 1));
        } else if (p.isEnumType()) {
            const QMetaEnum e = p.enumerator();
            // An enum switches between its first and last values, so the new value always differs
            // from the current one when the enum has at least two keys.
            p.write(o, cur.toInt() == e.value(0) ? e.value(e.keyCount() - 1) : e.value(0));
        } else if (name == "Left" || name == "Top") {
            // Geometry gets small fixed values derived from the seed rather than an increment, so
            // the control stays a sane size. Seed 2 gives Left = Top = 13 and Width = Height = 42.
            p.write(o, 11 + seed);
        } else if (name == "Width" || name == "Height") {
            p.write(o, 40 + seed);
        } else if (name == "Cursor") {
            p.write(o, -21);
        } else {
            switch (p.metaType().id()) {
            // Each integer moves by 3 + seed, for example 5 becomes 10 with seed 2, so it always
            // differs from the current value.
            case QMetaType::Int: p.write(o, cur.toInt() + 3 + seed); break;
            case QMetaType::Bool: p.write(o, !cur.toBool()); break;
            case QMetaType::Double: p.write(o, 12.25 + seed); break;
            case QMetaType::Float: p.write(o, 0.5f); break;
            case QMetaType::QString:
                // The string mixes Cyrillic letters, an apostrophe, double quotes, CR LF and over
                // 70 extra characters, so the writer's quoting, escaping and splitting of long
                // text all take part. The property name makes each string unique.
                p.write(o, QStringLiteral("Тест 'x', \"y\"\r\n") + QString::fromLatin1(name)
                               + QString(70, QLatin1Char('z')));
                break;
            case QMetaType::QStringList: p.write(o, QStringList{QStringLiteral("a b"), QStringLiteral("Б")}); break;
            default: break;
            }
        }
    }
}

QString roundTrip(QObject* original, QWidget* scratch, QStringList* skipped)
{
    // Writes the object to text and parses that text. It then creates a fresh object of the same
    // registered class and applies the parsed text to it. It returns that object's text, or a
    // parse error, so the caller can compare it with the first text.
    const QString a = componentText(original);
    TextObject t;
    QString err;
    if (!parseObject(a, t, &err))
        return QStringLiteral("parse failed: ") + err;
    QObject* b = ElementRegistry::instance().create(QString::fromLatin1(original->metaObject()->className()), scratch);
    ReadReport report;
    // Properties that applyText could not set are returned to the caller through skipped, which
    // lets a test tell a lossy read apart from a text that merely differs.
    applyText(b, t, &report, true);
    *skipped = report.skipped;
    return componentText(b);
}

// Minimal host for a scheme window: it has its own variable table, is never in process mode,
// remembers the first-window flag, and hands out scheme numbers 1, 2, 3 and so on through a
// post-increment.
struct FakeHost : ISchemeHost {
    VariableTable vars;
    VariableTable& variables() override { return vars; }
    bool processMode() const override { return false; }
    bool firstWindowUsed() const override { return used; }
    void setFirstWindowUsed(bool u) override { used = u; }
    int takeNewSchemeNumber() override { return n++; }
    bool used = false;
    int n = 1;
};

struct Snapshot {
    QString className, name, text;
    // The defaulted comparison covers class, name and text together.
    bool operator==(const Snapshot&) const = default;
};

QList<Snapshot> snapshot(SchemeControls& sc)
{
    QList<Snapshot> out;
    // Keeps the order of storedControls, so two snapshots can be compared element by element.
    for (QObject* c : sc.storedControls())
        out.append({QString::fromLatin1(c->metaObject()->className()), c->objectName(), componentText(c)});
    return out;
}


// Resident memory of this process in kB (VmRSS of /proc/self/status).
qint64 residentKb()
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    // A line looks like "VmRSS:   12345 kB". Dropping the six-character label, trimming and taking
    // the first space-separated field gives 12345. When the file cannot be opened, or has no such
    // line, the result is -1.
    for (const QByteArray& line : f.readAll().split('\n'))
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toLongLong();
    return -1;
}

quint32 crc32Of(const QByteArray& bytes)
{
    // Bitwise CRC-32 as used in PNG chunks, with the reflected polynomial 0xEDB88320, a start
    // value of all ones and a final inversion.
    quint32 c = 0xFFFFFFFFu;
    for (const char ch : bytes) {
        c ^= quint8(ch);
        // The term 0u - (c & 1u) is all ones when the low bit is set and zero otherwise, so the
        // polynomial is XORed in without a branch.
        for (int k = 0; k < 8; ++k)
            c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1u)));
    }
    return ~c;
}

// A PNG file of a black RGB picture of w x h: small as a file, large decoded.
QByteArray blackPng(int w, int h)
{
    // PNG stores lengths, sizes and CRCs big-endian, most significant byte first.
    auto be32 = [](quint32 v) {
        QByteArray b(4, 0);
        for (int i = 0; i < 4; ++i)
            b[i] = char(v >> (24 - 8 * i));
        return b;
    };
    auto chunk = [&](const char* type, const QByteArray& data) {
        const QByteArray body = QByteArray(type, 4) + data;
        // Each chunk is its length, then its type and data, then a CRC over the type and data but
        // not over the length.
        return be32(quint32(data.size())) + body + be32(crc32Of(body));
    };
    QByteArray header = be32(quint32(w)) + be32(quint32(h));
    header += QByteArray("\x08\x02\x00\x00\x00", 5); // 8 bits, RGB
    // Each row is one filter byte (0, none) followed by 3 bytes per pixel, all zero. For 6000 x
    // 6000 that is 18001 * 6000 = 108,006,000 bytes before compression.
    const QByteArray rows(qsizetype(3 * w + 1) * h, '\0');
    // qCompress puts a 4-byte big-endian length before the zlib stream, so mid(4) leaves exactly
    // the zlib data that IDAT expects.
    return QByteArray("\x89PNG\r\n\x1A\n", 8) + chunk("IHDR", header) + chunk("IDAT", qCompress(rows, 9).mid(4))
           + chunk("IEND", QByteArray());
}
} // namespace

TEST(ElementClassesTest, EveryRegisteredClassWritesReadsAndWritesTheSameText)
{
    // Registration runs before the registry is asked for class names, and every test repeats it so
    // that each one works run alone.
    registerElementClasses();
    QWidget scratch;
    int tested = 0;
    for (const QString& cls : ElementRegistry::instance().classNames()) {
        QObject* c = ElementRegistry::instance().create(cls, &scratch);
        // create returns null for a name whose class cannot be built here. The test skips it
        // without counting it.
        if (!c)
            continue; // registered by name only; its library is not linked here
        ++tested;
        c->setObjectName(QStringLiteral("Ctl") + QString::number(tested));
        const QString plain = componentText(c);
        // The text after the change must differ from the default text. Otherwise the round trip
        // below would only show that defaults survive.
        mutate(c, tested);
        const QString a = componentText(c);
        EXPECT_NE(a, plain) << cls.toStdString();
        QStringList skipped;
        EXPECT_EQ(roundTrip(c, &scratch, &skipped), a) << cls.toStdString();
        // skipped is reused by the second round trip below and is not checked again after it.
        EXPECT_TRUE(skipped.isEmpty()) << cls.toStdString() << ": " << skipped.join(QLatin1Char(';')).toStdString();
        // The class's default object reads back too.
        auto* fresh = ElementRegistry::instance().create(cls, &scratch);
        fresh->setObjectName(QStringLiteral("Fresh"));
        EXPECT_EQ(roundTrip(fresh, &scratch, &skipped), componentText(fresh)) << cls.toStdString();
    }
    // At least 13 classes must have been built and checked, so a registry that lost its classes
    // cannot pass by checking none.
    EXPECT_GE(tested, 13);
}

TEST(ElementClassesTest, HandCheckedRecordReadsIntoTheExpectedProperties)
{
    registerElementClasses();
    QWidget window;
    SchemeControls sc(&window, nullptr);
    // Block 8 record as the scheme file holds it: class, name, one-line text.
    const QString line = QStringLiteral(
        "object,\"SttxVs77: TStaticTextVs\",\"  Left = 120\",\"  Top = 48\",\"  Width = 80\",\"  Height = 21\","
        "\"  Cursor = crHandPoint\",\"  HelpKeyword = 'Звук(\"\"1\"\",\"\"a.wav\"\")'#13#10'x'\","
        "\"  Caption = '12.50'\",\"  Color = clLime\",\"  Font.Charset = RUSSIAN_CHARSET\","
        "\"  Font.Color = clWindowText\",\"  Font.Height = -16\",\"  Font.Name = 'Arial'\","
        "\"  Font.Style = [fsBold]\",\"  ParentFont = False\",\"  Alignment = taCenter\","
        "\"  NamePerem = 'U_10кВ'\",\"  HiHiLevel = 11.000000000000000000\",\"  LoLevel = -0.500000000000000000\","
        "\"  Decnimal = 3\",\"  SetDecim = False\",\"  PredLevelColor = 65535\",\"  AlarmColor = 255\","
        "\"  NormalColor = 783372\",\"  TextRegim = False\",\"  Ustavka = True\",\"  Blink = True\",end");
    // The record is one line of quoted, comma-separated fields. Inside a field "" stands for one
    // double quote, and in the value text '...'#13#10'...' joins pieces around a CR LF. These two
    // layers together give the HelpKeyword expected below. The two empty lists are passed as
    // nothing to restore.
    sc.restoreFromLoad(QDir::tempPath(), {}, {}, {{QStringLiteral("TStaticTextVs"), QStringLiteral("SttxVs77"), line}});
    ASSERT_EQ(sc.storedControls().size(), 1);
    auto* t = qobject_cast<TStaticTextVs*>(sc.storedControls().first());
    ASSERT_TRUE(t);
    EXPECT_EQ(t->objectName(), QStringLiteral("SttxVs77"));
    EXPECT_EQ(t->geometry(), QRect(120, 48, 80, 21));
    // The symbolic cursor name crHandPoint is read as the number -21.
    EXPECT_EQ(t->Cursor(), -21);
    EXPECT_EQ(t->HelpKeyword(), QStringLiteral("Звук(\"1\",\"a.wav\")\r\nx"));
    EXPECT_EQ(t->Caption(), QStringLiteral("12.50"));
    // The colour name clLime is read as 0x00FF00, and RUSSIAN_CHARSET as 204.
    EXPECT_EQ(t->Color(), 0x00FF00);
    EXPECT_EQ(t->Font()->Charset(), 204);
    EXPECT_EQ(t->Font()->Height(), -16);
    EXPECT_EQ(t->Font()->Name(), QStringLiteral("Arial"));
    EXPECT_EQ(t->Font()->Style(), TFont::TFontStyles(TFont::fsBold));
    EXPECT_FALSE(t->ParentFont());
    EXPECT_EQ(t->Alignment(), TStaticText::taCenter);
    EXPECT_EQ(t->NamePerem(), QStringLiteral("U_10кВ"));
    EXPECT_EQ(t->HiHiLevel(), 11.0);
    EXPECT_EQ(t->LoLevel(), -0.5);
    EXPECT_EQ(t->Decnimal(), 3);
    EXPECT_FALSE(t->SetDecim());
    EXPECT_TRUE(t->Ustavka());
    // The decimal 783372 in the record is 0x0BF40C. TextRegim, PredLevelColor and AlarmColor are
    // read but not checked here.
    EXPECT_EQ(t->NormalColor(), 0x0BF40C);
    // "Blink" is not a property of the class: reported, the rest applied.
    ASSERT_EQ(sc.messages().size(), 1);
    // An unknown property does not reject the record. The other properties are still applied and
    // one message names the property.
    EXPECT_TRUE(sc.messages().first().contains(QStringLiteral("Blink")));
}

TEST(ElementClassesTest, OnlyRegisteredClassesComeFromTexts)
{
    registerElementClasses();
    QWidget window;
    SchemeControls sc(&window, nullptr);
    const QString evil = QStringLiteral("object,\"X1: TEvilThing\",\"  Left = 1\",end");
    const QString listBox = QStringLiteral("object,\"Lb5: TListBox\",\"  Left = 1\",end");
    const QString broken = QStringLiteral("object,\"B1: TButton\",\"  Left = \",end");
    sc.restoreFromLoad(QDir::tempPath(), {}, {},
                       {{QStringLiteral("TEvilThing"), QStringLiteral("X1"), evil},
                        {QStringLiteral("TListBox"), QStringLiteral("Lb5"), listBox},
                        {QStringLiteral("TButton"), QStringLiteral("B1"), broken}});
    // The string list of "Список строк" comes back as stored; the unknown
    // class and the unreadable text are told.
    ASSERT_EQ(sc.storedControls().size(), 1);
    // Of the three records only the list box is built. The unregistered class is refused, and so
    // is the button whose Left has no value; each gives one message.
    EXPECT_STREQ(sc.storedControls().first()->metaObject()->className(), "TListBox");
    EXPECT_EQ(sc.storedControls().first()->objectName(), QStringLiteral("Lb5"));
    EXPECT_EQ(sc.storedControls().first()->property("Left").toInt(), 1);
    EXPECT_EQ(sc.messages().size(), 2);
    // A pasted registered class comes under a new name, 20 units up and left.
    QObject* p = sc.PasteComponents(QStringLiteral("object bt5: TButton\r\n  Left = 100\r\n  Top = 50\r\n"
                                                   "  Caption = 'Пуск'\r\nend"));
    // Pasted text uses CR LF lines rather than the comma form of a stored record. The paste moves
    // the control by -20 on both axes, so 100, 50 becomes 80, 30, and gives it a new name
    // beginning with bt5.
    ASSERT_TRUE(p);
    EXPECT_TRUE(p->objectName().startsWith(QStringLiteral("bt5")));
    EXPECT_EQ(p->property("Left").toInt(), 80);
    EXPECT_EQ(p->property("Top").toInt(), 30);
    EXPECT_EQ(p->property("Caption").toString(), QStringLiteral("Пуск"));
}

TEST(ComponentFactoryTest, ToolCodesPlaceTheirControls)
{
    registerElementClasses();
    // ScopedDialogs swaps in a fake whose queued answers take the place of the user's input, here
    // for codes 135 and 134.
    kvx::ScopedDialogs dialogs;
    QWidget window;
    ComponentFactory f(&window, nullptr);
    struct Case { int code; const char* cls; const char* prefix; };
    // Each row gives a tool code, the class it must build and the name prefix of that class.
    // Several codes share a class and differ only in the initial settings checked afterwards.
    const Case cases[] = {
        {105, "TButton", "bt"}, {113, "TLabel", "Lb"}, {114, "TStaticText", "Sttxt"}, {116, "TImage", "Img"},
        {117, "TShape", "Shp"}, {127, "TTrackBarVs", "Trbr"}, {128, "TProgressBarVs", "Pb"},
        {129, "TStaticTextVs", "SttxVs"}, {130, "TimageVS", "ImgVS"}, {132, "TimageVS", "ImgVS"},
        {133, "TStaticTextVs", "SttxVs"}, {134, "TImage", "Img"}, {135, "TStaticText", "Sttxt"},
        {136, "TimageVS", "ImgVS"}, {137, "TStaticTextVs", "SttxVs"}, {140, "TStaticTextVs", "SttxVs"},
        {141, "TimageVS", "ImgVS"}, {142, "TimageVS", "ImgVS"}, {155, "TImagePic", "ImgPic"},
        {157, "TImageVS2", "ImgVS2"}, {158, "TImageVS2", "ImgVS2"}, {159, "TImageVS2", "ImgVS2"},
        {160, "TImageVS2", "ImgVS2"}, {191, "TAlarmListBox", "AlarmLstBx"},
    };
    QStringList names;
    for (const Case& c : cases) {
        QObject* o = f.CreateSchemeComponent(c.code, 30, 40);
        ASSERT_TRUE(o) << c.code;
        EXPECT_STREQ(o->metaObject()->className(), c.cls) << c.code;
        EXPECT_TRUE(o->objectName().startsWith(QLatin1String(c.prefix))) << c.code;
        EXPECT_TRUE(isValidComponentName(o->objectName()));
        // Names are compared without regard to letter case, so two controls that differ only in
        // case count as a clash.
        EXPECT_FALSE(names.contains(o->objectName(), Qt::CaseInsensitive));
        names << o->objectName();
        auto* w = qobject_cast<TControl*>(o);
        EXPECT_EQ(w->pos(), QPoint(30, 40)) << c.code;
        EXPECT_EQ(w->DragKind(), TControl::dkDock);
        EXPECT_EQ(w->DragMode(), TControl::dmAutomatic);
        // A control that is still hidden means the step after creation did not run.
        EXPECT_FALSE(w->isHidden()) << c.code; // the finishing step ran
        EXPECT_EQ(f.lastCreated(QString::fromLatin1(c.cls)), o);
    }
    // Row settings.
    EXPECT_EQ(f.CreateSchemeComponent(105, 1, 1)->property("Caption").toString().left(3), QStringLiteral("Кн "));
    // Code 136 builds a TimageVS like 130, but with Switch on and the cursor set to -21. Code 137
    // builds a TStaticTextVs set up as a setpoint.
    QObject* sw = f.CreateSchemeComponent(136, 1, 1);
    EXPECT_TRUE(sw->property("Switch").toBool());
    EXPECT_EQ(sw->property("Cursor").toInt(), -21);
    QObject* sp = f.CreateSchemeComponent(137, 1, 1);
    EXPECT_EQ(sp->property("Caption").toString(), QStringLiteral("Уставка"));
    EXPECT_TRUE(sp->property("Ustavka").toBool());
    EXPECT_EQ(f.CreateSchemeComponent(129, 1, 1)->property("Caption").toString(), QStringLiteral("0000"));
    // The text box of code 135 and the picture dialog of code 134.
    dialogs.fake.inputAnswers << QStringLiteral("Подстанция");
    // Code 135 asks for its caption. The answer queued just before becomes the Caption.
    EXPECT_EQ(f.CreateSchemeComponent(135, 1, 1)->property("Caption").toString(), QStringLiteral("Подстанция"));
    // Codes without a row, code 110 and classes not linked here place nothing.
    const int before = int(f.components().size());
    // Each of these codes must return false from PlaceTool and add no component, whether the code
    // has no row, is 110, belongs to a class not linked here, or lies outside the table (0, 99,
    // 100, 192).
    for (int code : {110, 118, 119, 120, 125, 143, 149, 152, 161, 169, 0, 99, 100, 192})
        EXPECT_FALSE(f.PlaceTool(5, 5, code)) << code;
    EXPECT_EQ(f.components().size(), before);
    // A stored name that is taken or not an identifier gets a fresh one.
    QObject* l1 = f.createForLoad(113, QStringLiteral("LbSame"));
    // "lbsame" clashes with "LbSame" when case is ignored, so it gets a fresh name with the class
    // prefix. A path-like name is replaced by a valid identifier.
    QObject* l2 = f.createForLoad(113, QStringLiteral("lbsame"));
    QObject* l3 = f.createForLoad(113, QStringLiteral("../../etc/passwd"));
    EXPECT_EQ(l1->objectName(), QStringLiteral("LbSame"));
    EXPECT_TRUE(l2->objectName().startsWith(QStringLiteral("Lb")));
    EXPECT_NE(l2->objectName().toLower(), QStringLiteral("lbsame"));
    EXPECT_TRUE(isValidComponentName(l3->objectName()));
}

TEST(SchemeControlsTest, SavedSchemeOpensWithTheSameControls)
{
    registerElementClasses();
    // Installed before any TForm1 is built, so that the form's placedControls is a SchemeControls
    // and the dynamic_cast below succeeds.
    installSchemeControls();
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Picture files for the picture controls.
    const QString jpg = dir.filePath(QStringLiteral("src.jpg"));
    const QString bmp = dir.filePath(QStringLiteral("src.bmp"));
    const QString ico = dir.filePath(QStringLiteral("src.ico"));
    ASSERT_TRUE(solid(Qt::red, 40, 40).save(jpg, "JPG", 95));
    ASSERT_TRUE(solid(Qt::green, 16, 16).save(bmp, "BMP"));
    ASSERT_TRUE(solid(Qt::blue, 16, 16).save(ico, "ICO"));

    FakeHost host;
    const QString path = dir.filePath(QStringLiteral("s1.shm"));
    QList<Snapshot> before;
    QString picName, vs2Name;
    {
        // The first form lives only inside this block. It is destroyed before the file is opened
        // again, so nothing carries over from it except the saved file.
        TForm1 form(&host);
        auto* sc = dynamic_cast<SchemeControls*>(form.placedControls());
        ASSERT_TRUE(sc);
        ComponentFactory& f = sc->factory();
        ASSERT_TRUE(f.PlaceTool(10, 10, 105));
        ASSERT_TRUE(f.PlaceTool(100, 10, 117));
        auto* shape = qobject_cast<TShape*>(f.lastCreated(QStringLiteral("TShape")));
        shape->Brush()->setColor(0x0000FF); // red
        shape->setShape(TShape::stRectangle);
        ASSERT_TRUE(f.PlaceTool(200, 10, 129));
        f.lastCreated(QStringLiteral("TStaticTextVs"))->setProperty("NamePerem", QStringLiteral("U1"));
        // Setting an empty caption makes the round trip show whether an empty stored caption comes
        // back empty rather than as the default text.
        f.lastCreated(QStringLiteral("TStaticTextVs"))->setProperty("Caption", QString()); // no drift back to "0000"
        ASSERT_TRUE(f.PlaceTool(10, 100, 127));
        f.lastCreated(QStringLiteral("TTrackBarVs"))->setProperty("Max", 50);
        f.lastCreated(QStringLiteral("TTrackBarVs"))->setProperty("Position", 30);
        ASSERT_TRUE(f.PlaceTool(200, 100, 128));
        ASSERT_TRUE(f.PlaceTool(300, 100, 136));
        // The file name is queued before code 155 is placed, because placing that tool asks for a
        // picture file.
        dialogs.fake.fileAnswers << jpg;
        ASSERT_TRUE(f.PlaceTool(300, 200, 155));
        auto* pic = qobject_cast<TImagePic*>(f.lastCreated(QStringLiteral("TImagePic")));
        picName = pic->objectName();
        EXPECT_EQ(pic->Picture()->graphicClass(), QStringLiteral("TJPEGImage"));
        ASSERT_TRUE(f.PlaceTool(10, 200, 159));
        auto* vs2 = qobject_cast<TImageVS2*>(f.lastCreated(QStringLiteral("TImageVS2")));
        vs2Name = vs2->objectName();
        vs2->PicOn()->loadFromFile(bmp);
        vs2->PicOFF()->loadFromFile(ico);
        auto* align = qobject_cast<TControl*>(f.CreateSchemeComponent(113, 400, 300));
        // alClient is set before the save. The checks after it expect Align to read alNone.
        align->setAlign(TControl::alClient);

        // The tag values and the restored picture below are checked only after SaveSchemeFile,
        // which is where they are expected to be set.
        form.model().fileName = path;
        ASSERT_TRUE(form.SaveSchemeFile());
        before = snapshot(*sc);
        EXPECT_EQ(align->Align(), TControl::alNone);
        EXPECT_EQ(pic->Tag(), 1);
        EXPECT_EQ(vs2->TagOn(), 3);
        EXPECT_EQ(vs2->TagOFF(), 4);
        EXPECT_FALSE(pic->Picture()->isEmpty()); // the control has its picture back
    }
    // Picture files go into img/ and ivs2/ folders beside the scheme file. They are named after
    // the control, with "on" or "off" for the two pictures of a TImageVS2.
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("img/") + picName + QStringLiteral(".jpg"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("ivs2/") + vs2Name + QStringLiteral("on.bmp"))));
    EXPECT_TRUE(QFile::exists(dir.filePath(QStringLiteral("ivs2/") + vs2Name + QStringLiteral("off.ico"))));
    // Nine controls: the eight tools placed through PlaceTool plus the label made directly through
    // CreateSchemeComponent.
    ASSERT_EQ(before.size(), 9);

    // The same host is used, so its variable table and scheme counter carry over from the first
    // form.
    TForm1 form2(&host);
    form2.model().loadPath = path;
    ASSERT_TRUE(form2.LoadSchemeFile());
    auto* sc2 = dynamic_cast<SchemeControls*>(form2.placedControls());
    ASSERT_TRUE(sc2);
    // The controls are compared one by one, with the index in each failure, so that the first
    // differing control is named instead of just showing that two lists differ.
    EXPECT_TRUE(sc2->messages().isEmpty()) << sc2->messages().join(QLatin1Char('\n')).toStdString();
    const QList<Snapshot> after = snapshot(*sc2);
    ASSERT_EQ(after.size(), before.size());
    for (qsizetype i = 0; i < before.size(); ++i) {
        EXPECT_EQ(after[i].className, before[i].className) << i;
        EXPECT_EQ(after[i].name, before[i].name) << i;
        EXPECT_EQ(after[i].text, before[i].text) << i;
    }
    auto* pic2 = qobject_cast<TImagePic*>(sc2->factory().lastCreated(QStringLiteral("TImagePic")));
    EXPECT_EQ(pic2->Picture()->graphicClass(), QStringLiteral("TJPEGImage"));

    // A second save writes the same file.
    form2.model().fileName = dir.filePath(QStringLiteral("s2.shm"));
    // Saving the reopened scheme to another file must give the same bytes, so nothing in a load
    // and save drifts.
    ASSERT_TRUE(form2.SaveSchemeFile());
    QFile a(path), b(dir.filePath(QStringLiteral("s2.shm")));
    ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
    EXPECT_EQ(a.readAll(), b.readAll());

    // What the window shows: the red shape and the JPEG picture.
    form2.resize(640, 480);
    // The shape was placed at (100, 10) and the picture at (300, 200). Both probes lie 30 and 20
    // pixels inside them.
    form2.show();
    const QImage shot = form2.grab().toImage();
    const QColor shapeInside = shot.pixelColor(100 + 30, 10 + 30);
    EXPECT_EQ(shapeInside, QColor(Qt::red));
    const QColor picInside = shot.pixelColor(300 + 20, 200 + 20);
    // JPEG is lossy, so the red picture is checked against thresholds rather than an exact colour.
    EXPECT_GT(picInside.red(), 200);
    EXPECT_LT(picInside.green(), 60);
}


// A record whose class line names one class and whose text another (a file
// edited by hand, or written by something else) is neither: no control is
// made of it, the load says so, and the next save writes it back as read,
// in its place among the others.
TEST(SchemeControlsTest, RecordOfAnotherClassThanItsTextIsKeptAsRead)
{
    // Each record has a class field and a name, and its text names a class in its first line.
    // Mixed1 and Mixed2 disagree between the two. Lb3 and bt1 agree.
    registerElementClasses();
    installSchemeControls();
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QList<scheme::PlacedControlRecord> records = {
        {QStringLiteral("TButton"), QStringLiteral("bt1"),
         QStringLiteral("object,\"bt1: TButton\",\"  Left = 200\",\"  Top = 60\",\"  Caption = 'Стоп'\",end")},
        {QStringLiteral("TFoo"), QStringLiteral("Mixed1"),
         QStringLiteral("object,\"Mixed1: TButton\",\"  Left = 100\",\"  Top = 60\",\"  Caption = 'Пуск'\",end")},
        {QStringLiteral("TLabel"), QStringLiteral("Mixed2"),
         QStringLiteral("object,\"Mixed2: TButton\",\"  Left = 10\",\"  Top = 90\",\"  Caption = 'Метка'\",end")},
        {QStringLiteral("TLabel"), QStringLiteral("Lb3"),
         QStringLiteral("object,\"Lb3: TLabel\",\"  Left = 10\",\"  Top = 40\",\"  Caption = 'Метка 3'\",end")},
    };
    // The file is built directly by the writer from the records, so the load below sees the
    // mismatched records exactly as given.
    scheme::SchemeModel model;
    model.schemeName = QStringLiteral("Смешанная");
    const QByteArray file = scheme::writeSchemeText(model, {}, {}, records);
    const QString path = dir.filePath(QStringLiteral("mixed.shm"));
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(file);
    }

    FakeHost host;
    TForm1 form(&host);
    form.model().loadPath = path;
    ASSERT_TRUE(form.LoadSchemeFile());
    auto* sc = dynamic_cast<SchemeControls*>(form.placedControls());
    ASSERT_TRUE(sc);
    // Only the two records that are what they say became controls.
    QStringList made;
    // The names are sorted so that the check does not depend on the order in which controls come
    // back.
    for (QObject* c : sc->storedControls())
        made << QString::fromLatin1(c->metaObject()->className()) + QLatin1Char(' ') + c->objectName();
    made.sort();
    EXPECT_EQ(made, QStringList({QStringLiteral("TButton bt1"), QStringLiteral("TLabel Lb3")}));
    // The load's message names the other two, with the classes they claim and hold.
    ASSERT_EQ(dialogs.fake.asked.size(), 1);
    // Exactly one dialog is shown for the whole load. Its text must list each refused record with
    // its class field and the class in its text.
    const QString said = dialogs.fake.asked[0].text;
    EXPECT_TRUE(said.contains(QStringLiteral("Mixed1 (TFoo, в тексте TButton)"))) << said.toStdString();
    EXPECT_TRUE(said.contains(QStringLiteral("Mixed2 (TLabel, в тексте TButton)"))) << said.toStdString();

    // Saved again: the same bytes, the kept records in their places.
    form.model().fileName = dir.filePath(QStringLiteral("again.shm"));
    // The new file is compared with the bytes written at the start, so the refused records must
    // come back unchanged and in their original order.
    ASSERT_TRUE(form.SaveSchemeFile());
    QFile again(form.model().fileName);
    ASSERT_TRUE(again.open(QIODevice::ReadOnly));
    EXPECT_EQ(again.readAll(), file);
}

// A picture far larger than it is shown (a 6000 x 4000 bitmap: 72 MB as a
// file, 96 MB decoded) costs the window the file's bytes, kept for the next
// save, and a decode at the size it is shown; not a decode at its own size.
TEST(SchemeControlsTest, BigPictureIsDecodedNoLargerThanItIsShown)
{
    registerElementClasses();
    installSchemeControls();
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bmp = dir.filePath(QStringLiteral("big.bmp"));
    {
        // A 24-bit bitmap file, grey (64, 64, 64) all over.
        auto le32 = [](qint32 v) {
            // BMP stores its header numbers little-endian, least significant byte first.
            QByteArray b(4, 0);
            for (int i = 0; i < 4; ++i)
                b[i] = char(v >> (8 * i));
            return b;
        };
        // 6000 * 3 * 4000 = 72,000,000 bytes of pixels. A row of 18000 bytes is already a multiple
        // of 4, so no row padding is needed.
        const qint32 w = 6000, h = 4000, pixels = w * 3 * h;
        // A 14-byte file header plus a 40-byte info header give the 54 bytes checked below, with
        // the pixel data starting at offset 54. The bytes 01 00 18 00 are one plane at 24 bits per
        // pixel.
        QByteArray file = QByteArray("BM") + le32(54 + pixels) + le32(0) + le32(54) + le32(40) + le32(w) + le32(h)
                          + QByteArray("\x01\x00\x18\x00", 4) + le32(0) + le32(pixels) + le32(2835) + le32(2835)
                          + le32(0) + le32(0);
        ASSERT_EQ(file.size(), 54);
        // Every byte is 64, so each pixel is grey (64, 64, 64) whatever the channel order.
        file.append(QByteArray(pixels, char(64)));
        QFile out(bmp);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        ASSERT_EQ(out.write(file), file.size());
    }
    FakeHost host;
    const QString path = dir.filePath(QStringLiteral("big.shm"));
    QString name;
    {
        TForm1 form(&host);
        auto* sc = dynamic_cast<SchemeControls*>(form.placedControls());
        ASSERT_TRUE(sc);
        dialogs.fake.fileAnswers << bmp;
        ASSERT_TRUE(sc->factory().PlaceTool(10, 10, 155));
        auto* pic = qobject_cast<TImagePic*>(sc->factory().lastCreated(QStringLiteral("TImagePic")));
        ASSERT_TRUE(pic);
        name = pic->objectName();
        form.model().fileName = path;
        ASSERT_TRUE(form.SaveSchemeFile());
    }
    // The saved copy must equal the source byte for byte. The saved file is not made by decoding
    // and encoding the picture again.
    const QString saved = dir.filePath(QStringLiteral("img/") + name + QStringLiteral(".bmp"));
    QFile original(bmp), written(saved);
    ASSERT_TRUE(original.open(QIODevice::ReadOnly) && written.open(QIODevice::ReadOnly));
    ASSERT_TRUE(original.readAll() == written.readAll()) << "the file's bytes are written as they came";
    original.close();
    written.close();

    // Opened again and shown, as every start does.
    const qint64 before = residentKb();
    // Memory is measured from before the form is built until after it is shown and grabbed, so
    // loading, layout and painting all count.
    TForm1 form(&host);
    form.model().loadPath = path;
    ASSERT_TRUE(form.LoadSchemeFile());
    form.resize(640, 480);
    form.show();
    const QImage shot = form.grab().toImage();
    const qint64 grown = residentKb() - before;
    std::cout << "resident memory grew by " << grown / 1024 << " MB with the picture open and shown\n";
    EXPECT_EQ(shot.pixelColor(10 + 50, 10 + 30), QColor(64, 64, 64));
    // Its bytes (72 MB) and a small decode; at its own size it would be 96 MB more.
    EXPECT_LT(grown, 120 * 1024);
    auto* pic = qobject_cast<TImagePic*>(form.findChild<TImagePic*>(name));
    ASSERT_TRUE(pic);
    EXPECT_LE(pic->Picture()->shownDrawingSize().width(), pic->width());
    // The picture still reports its full size even though what is drawn is no larger than the
    // control.
    EXPECT_EQ(pic->Picture()->size(), QSize(6000, 4000));
}

// A picture chosen for a new picture control is refused, and nothing is
// placed, when it cannot be shown; the message names the file. A picture
// too large to decode at its own size is shown at the size it is placed at.
TEST(ComponentFactoryTest, PictureThatCannotBeShownPlacesNothing)
{
    registerElementClasses();
    kvx::ScopedDialogs dialogs;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QByteArray damaged = blackPng(40, 30);
    // Cutting 40 bytes removes the 12-byte IEND chunk and the end of the IDAT chunk before it, so
    // the stream is incomplete.
    damaged.chop(40); // the picture data is cut off
    struct Case { const char* file; QByteArray bytes; };
    // A truncated PNG, a text file with a picture extension and an empty file must each be
    // refused.
    const Case cases[] = {
        {"damaged.png", damaged},
        {"notes.png", QByteArray("not a picture at all\r\n")},
        {"empty.bmp", QByteArray()},
    };
    // The window is sized so that the factory has a real area to place the control in.
    QWidget window;
    window.resize(400, 300);
    ComponentFactory f(&window, nullptr);
    for (const Case& c : cases) {
        const QString file = dir.filePath(QString::fromLatin1(c.file));
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(c.bytes);
        out.close();
        // Earlier dialogs are cleared so that the one message counted belongs to this file alone.
        dialogs.fake.asked.clear();
        dialogs.fake.fileAnswers << file;
        const qsizetype before = f.components().size();
        EXPECT_FALSE(f.PlaceTool(10, 10, 155)) << c.file;
        EXPECT_EQ(f.components().size(), before) << c.file;
        // Only dialogs of the "message" kind are counted, and the file name must appear with
        // native separators.
        const QStringList said = dialogs.fake.askedTexts(QStringLiteral("message"));
        ASSERT_EQ(said.size(), 1) << c.file;
        EXPECT_TRUE(said[0].contains(QDir::toNativeSeparators(file))) << said[0].toStdString();
    }
    // 6000 x 6000 RGB: past Qt's allocation limit decoded at its own size.
    const QString big = dir.filePath(QStringLiteral("big.png"));
    // Decoded at 32 bits this picture would take 6000 * 6000 * 4 = 144,000,000 bytes.
    const QByteArray bigBytes = blackPng(6000, 6000);
    {
        QFile out(big);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly));
        out.write(bigBytes);
    }
    dialogs.fake.asked.clear();
    dialogs.fake.fileAnswers << big;
    // Placing it must succeed without any message. The picture keeps the exact file bytes and is
    // drawn at the placed size.
    ASSERT_TRUE(f.PlaceTool(10, 10, 155));
    EXPECT_TRUE(dialogs.fake.askedTexts(QStringLiteral("message")).isEmpty());
    auto* pic = qobject_cast<TImagePic*>(f.lastCreated(QStringLiteral("TImagePic")));
    ASSERT_TRUE(pic);
    EXPECT_EQ(pic->Picture()->fileBytes(), bigBytes);
    window.show();
    const QImage shot = pic->grab().toImage();
    EXPECT_EQ(shot.pixelColor(20, 20), QColor(Qt::black));
}

TEST(ElementBindingTest, ValuesReachExactlyTheBoundControlsAndOperatorInputWritesBack)
{
    registerElementClasses();
    QWidget window;
    ComponentFactory f(&window, nullptr);
    // Codes 127 and 128 give the track bar and the progress bars, and code 140 gives a value text.
    auto* tb = qobject_cast<TTrackBarVs*>(f.CreateSchemeComponent(127, 1, 1));
    auto* pb = qobject_cast<TProgressBarVs*>(f.CreateSchemeComponent(128, 1, 1));
    auto* other = qobject_cast<TProgressBarVs*>(f.CreateSchemeComponent(128, 1, 1));
    auto* lower = qobject_cast<TProgressBarVs*>(f.CreateSchemeComponent(128, 1, 1));
    auto* txt = qobject_cast<TStaticTextVs*>(f.CreateSchemeComponent(140, 1, 1));
    tb->setNamePerem(QStringLiteral("P1"));
    tb->setMax(100);
    pb->setNamePerem(QStringLiteral("P1"));
    other->setNamePerem(QStringLiteral("P2"));
    lower->setNamePerem(QStringLiteral("p1")); // letter case differs: not bound
    // Three controls share P1, so that name's binding list must hold 3 entries.
    txt->SetNamePerem(QStringLiteral("P1"));

    Runtime rt;
    // Two constant variables. add returns a positive value on success.
    Tx2 v1;
    v1.Perem = QStringLiteral("P1");
    v1.slot = VarType::Constant;
    Tx2 v2 = v1;
    v2.Perem = QStringLiteral("P2");
    ASSERT_GT(rt.vars().add(v1), 0);
    ASSERT_GT(rt.vars().add(v2), 0);
    // BuildBindingLists finds the controls through the windows registered with the runtime, so the
    // factory's window has to be attached first.
    OneSchemeWindow wb;
    wb.window = &window;
    rt.setSchemeWindows(&wb);
    // Each written value is pushed to the controls in the variable's binding list. This handler is
    // what carries values from the runtime to the controls.
    rt.setChangeHandler([&rt](const QString& name, int index, const QString&, const QString&, const QString& value) {
        UpdateBoundComponents(rt.vars().at(index).BoundList, name, value);
    });
    int writes = 0;
    // writes counts only the Change signals that SendControlValue accepted, so every echo of a
    // pushed value would show up as a write.
    QObject::connect(tb, &TControl::Change, tb, [&](QObject* s) {
        if (SendControlValue(s, rt))
            ++writes;
    });
    // The lists are built after all names are set and the handler is installed. Names changed
    // later would not be picked up.
    rt.BuildBindingLists();
    const Tx2& bound = rt.vars().at(rt.vars().indexOf(QStringLiteral("P1")));
    EXPECT_EQ(bound.BoundList.size(), 3);

    // 57.5 becomes position 58 on both bars, while the value text shows it with two decimals.
    rt.WriteVariableByName(QStringLiteral("P1"), QStringLiteral("57.5"));
    EXPECT_EQ(tb->Position(), 58);
    EXPECT_EQ(pb->Position(), 58);
    EXPECT_EQ(txt->Caption(), QStringLiteral("57.50"));
    EXPECT_EQ(other->Position(), 0);
    EXPECT_EQ(lower->Position(), 0);
    // Tag stays 0, and the pushed value causes no write back.
    EXPECT_EQ(writes, 0); // the pushed value is not written back
    EXPECT_EQ(tb->Tag(), 0);

    // A text that is not a number gives position 0 on both bars.
    rt.WriteVariableByName(QStringLiteral("P1"), QStringLiteral("abc"));
    EXPECT_EQ(tb->Position(), 0);
    EXPECT_EQ(pb->Position(), 0);
    EXPECT_EQ(writes, 0);

    // The operator moves the track bar: its position goes to the variable and on.
    tb->slider()->setValue(42);
    // The operator's move goes through Change and SendControlValue into the variable. The handler
    // then passes the value on to the progress bar.
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(bound.ValueStr, QStringLiteral("42"));
    EXPECT_EQ(pb->Position(), 42);
    EXPECT_EQ(tb->Tag(), 0);

    // Without the operator's right nothing is written.
    rt.setControlCheck([](bool) { return false; });
    // With setControlCheck returning false, SendControlValue writes nothing, so the count and the
    // stored value stay as before.
    tb->slider()->setValue(7);
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(bound.ValueStr, QStringLiteral("42"));
}

// The window bevel of static texts: the lines the older program wrote for a
// value text (soft kind, lowered inner cut) are read, written back and drawn;
// a new value text starts with that bevel.
TEST(ElementClassesTest, StaticTextBevelsAreReadWrittenAndDrawn)
{
    registerElementClasses();
    QWidget window;
    SchemeControls sc(&window, nullptr);
    struct Case {
        const char* cls;
        const char* lines;
        TStaticText::TBevelKind kind;
        TStaticText::TBevelCut inner, outer;
    };
    // Each case gives record lines and the expected kind, inner cut and outer cut. Cuts left out
    // of the lines take the class default: bvLowered outer for TStaticTextVs and bvRaised inner
    // for TStaticText.
    const Case cases[] = {
        {"TStaticTextVs", "\"  BevelInner = bvLowered\",\"  BevelKind = bkSoft\"", TStaticText::bkSoft,
         TStaticText::bvLowered, TStaticText::bvLowered},
        {"TStaticTextVs", "\"  BevelInner = bvSpace\",\"  BevelKind = bkFlat\",\"  BevelOuter = bvRaised\"",
         TStaticText::bkFlat, TStaticText::bvSpace, TStaticText::bvRaised},
        {"TStaticText", "\"  BevelKind = bkTile\",\"  BevelOuter = bvNone\"", TStaticText::bkTile,
         TStaticText::bvRaised, TStaticText::bvNone},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lines);
        const QString name = QStringLiteral("T%1").arg(++n);
        // %3 places the bevel lines inside the record as further quoted, comma-separated fields.
        const QString line = QStringLiteral("object,\"%1: %2\",\"  Left = 10\",%3,end")
                                 .arg(name, QLatin1String(c.cls), QLatin1String(c.lines));
        // Messages are cleared for each case, because sc is reused and would still hold messages
        // from earlier cases.
        sc.clearMessages();
        sc.restoreFromLoad(QDir::tempPath(), {}, {}, {{QLatin1String(c.cls), name, line}});
        EXPECT_TRUE(sc.messages().isEmpty()) << sc.messages().join(QLatin1Char('\n')).toStdString();
        auto* t = qobject_cast<TStaticText*>(sc.storedControls().last());
        ASSERT_TRUE(t);
        EXPECT_EQ(t->BevelKind(), c.kind);
        EXPECT_EQ(t->BevelInner(), c.inner);
        EXPECT_EQ(t->BevelOuter(), c.outer);
        // Written back, read into a fresh control: the same bevel.
        const QString text = sc.componentText(t);
        // The written text is split into its CR LF lines and joined back into the comma form of a
        // record. It is then read into a separate SchemeControls, so nothing is shared with the
        // first one.
        EXPECT_TRUE(text.contains(QStringLiteral("BevelKind = "))) << text.toStdString();
        QWidget other;
        SchemeControls again(&other, nullptr);
        again.restoreFromLoad(QDir::tempPath(), {}, {},
                              {{QLatin1String(c.cls), name, scheme::joinCommaText(text.split(QStringLiteral("\r\n")))}});
        auto* back = qobject_cast<TStaticText*>(again.storedControls().value(0));
        ASSERT_TRUE(back);
        EXPECT_EQ(back->BevelKind(), c.kind);
        EXPECT_EQ(back->BevelInner(), c.inner);
        EXPECT_EQ(back->BevelOuter(), c.outer);
    }

    // A new value text: the soft lowered bevel, written as the older program wrote it.
    TStaticTextVs fresh;
    // A new value text starts with a soft kind, lowered inner and outer cuts and a bevel width of
    // 2.
    EXPECT_EQ(fresh.BevelKind(), TStaticText::bkSoft);
    EXPECT_EQ(fresh.BevelInner(), TStaticText::bvLowered);
    EXPECT_EQ(fresh.BevelOuter(), TStaticText::bvLowered);
    EXPECT_EQ(fresh.bevelWidth(), 2);
    const QString text = componentText(&fresh);
    EXPECT_TRUE(text.contains(QStringLiteral("BevelKind = bkSoft")));
    EXPECT_TRUE(text.contains(QStringLiteral("BevelInner = bvLowered")));
    // Drawn: the outer ring dark above and left, light below and right; the
    // inner ring in the shadow and light colours; the face inside.
    fresh.resize(65, 17);
    // TColor 0x00FFFF appears as qRgb(255, 255, 0), so its low byte is the red channel.
    fresh.setColor(TColor(0x00FFFF));
    const QImage shot = fresh.grab().toImage();
    // Rows 0 and 16 and columns 0 and 64 are the outer ring at the edges of the 65 x 17 control.
    // Rows 1 and 15 belong to the inner ring, and (3, 8) lies inside both rings, on the face.
    EXPECT_EQ(shot.pixel(30, 0), colorToQColor(TColor(0xFF000015)).rgb());
    EXPECT_EQ(shot.pixel(0, 8), colorToQColor(TColor(0xFF000015)).rgb());
    EXPECT_EQ(shot.pixel(30, 16), colorToQColor(TColor(0xFF000014)).rgb());
    EXPECT_EQ(shot.pixel(64, 8), colorToQColor(TColor(0xFF000014)).rgb());
    EXPECT_EQ(shot.pixel(30, 1), colorToQColor(TColor(0xFF000010)).rgb());
    EXPECT_EQ(shot.pixel(30, 15), colorToQColor(TColor(0xFF000016)).rgb());
    EXPECT_EQ(shot.pixel(3, 8), qRgb(255, 255, 0));
    // Without a bevel kind the face reaches the edge.
    fresh.setBevelKind(TStaticText::bkNone);
    // With bkNone no ring is drawn, so the face colour reaches column 0.
    EXPECT_EQ(fresh.grab().toImage().pixel(0, 8), qRgb(255, 255, 0));
}
