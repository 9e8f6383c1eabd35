// Editing a scheme as an engineer does: placing, dragging and resizing with
// the mouse, the clipboard, binding controls by name, the element dialogs and
// the popup menus, on the main window as the program wires it.
#include "OpcConnectionDialog.h"
#include "KorvexWiring.h"
#include "EditingSession.h"
#include "JournalLines.h"
#include "ObjectEditorWiring.h"

#include "ChartElements.h"
#include "Controledt.h"
#include "Dialogs.h"
#include "NameRandom.h"
#include "ElementRegistry.h"
#include "ExInspector.h"
#include "TimageVS.h"
#include "ModbusMasterTables.h"
#include "OpcTestServer.h"
#include "ScriptDialogs.h"
#include "ScriptMemo.h"
#include "SchemeControls.h"
#include "SchemeEditingCommands.h"
#include "SchemeForms.h"
#include "TForm1.h"
#include "StretchHandle.h"
#include "MainMenus.h"
#include "TMain.h"
#include "TestPaths.h"
#include "WaitFor.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

using Session = EditingSession;

QString picture(const QTemporaryDir& dir, const char* name, Qt::GlobalColor c)
{
    QImage img(16, 16, QImage::Format_RGB32);
    img.fill(c);
    const QString path = dir.filePath(QLatin1String(name));
    img.save(path, "BMP");
    return path;
}

int answerAccepted(QDialog&) { return QDialog::Accepted; }

QByteArray readAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool askedContains(const kvx::ScriptedDialogs& d, const QString& part)
{
    for (const auto& q : d.asked)
        if (q.text.contains(part))
            return true;
    return false;
}

} // namespace

// Placing, dragging, resizing, the band, the clipboard and dropping a
// control past the window's edge, at two zooms.
TEST(SchemeEditing, PlaceDragResizeBandCopyPasteAndDrop)
{
    for (int zoom : {100, 150}) {
        SCOPED_TRACE(zoom);
        kvx::ScopedNameSeed seed(20261214); // the same control names every run
        Session s;
        QTemporaryDir dir;
        const QString on = picture(dir, "on.bmp", Qt::red), off = picture(dir, "off.bmp", Qt::green);
        korvex::SetZoom(s.main.get(), zoom);
        ASSERT_EQ(s.w->model().zoomPercent, zoom);

        // A switch picture: "Выключатель", then a click; its dialog is answered.
        s.rt().PendingToolCode = 4;
        s.rt().PendingToolOrientation = 1;
        s.rt().PendingPictureKind = 2;
        s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
            auto* r = qobject_cast<TRedImage*>(&d);
            EXPECT_NE(r, nullptr);
            if (!r)
                return int(QDialog::Rejected);
            EXPECT_EQ(r->windowTitle(), QStringLiteral("Дискретный вход"));
            EXPECT_FALSE(r->FromFile->isVisibleTo(r)) << "a switch reads no file";
            r->Vkl->setText(on);
            r->vikl->setText(off);
            r->DNom->setText(QStringLiteral("Q1"));
            r->OPC->setChecked(true);
            return int(QDialog::Accepted);
        };
        s.press(100, 100);
        s.release(100, 100);
        ASSERT_EQ(s.w->model().elementCount, 1);
        scheme::ret e = s.w->model().element(1);
        EXPECT_EQ(e.kind, scheme::Kind::Picture);
        EXPECT_EQ(e.role, scheme::Role::Switch);
        EXPECT_EQ(e.name, QStringLiteral("Q1"));
        EXPECT_EQ(e.sourceKind, 14);
        EXPECT_EQ(QPoint(e.x1, e.y1), QPoint(110, 110));
        EXPECT_FALSE(s.w->pictures().on[e.pictureNo].isNull());
        EXPECT_EQ(s.rt().PendingToolCode, 0);

        // Dragged by (+30, +20): the pins follow.
        s.drag({120, 120}, {150, 140});
        const scheme::ret moved = s.w->model().element(1);
        EXPECT_EQ(QPoint(moved.x1, moved.y1), QPoint(140, 130));
        EXPECT_EQ(moved.pin1X, e.pin1X + 30);
        EXPECT_EQ(moved.pin2Y, e.pin2Y + 20);

        // Handle 3 to width 9 is taken; to 8 it is not.
        s.press(moved.x2, moved.y2);
        s.move(moved.x1 + 9, moved.y2 + 10);
        EXPECT_EQ(s.w->model().element(1).x2, moved.x1 + 9);
        s.move(moved.x1 + 8, moved.y2 + 20);
        EXPECT_EQ(s.w->model().element(1).x2, moved.x1 + 9);
        s.release(moved.x1 + 8, moved.y2 + 20);

        // A value text bound to a new variable, and a button.
        s.rt().PendingToolCode = 133;
        s.dialogs.fake.inputAnswers << QStringLiteral("U1");
        s.dialogs.fake.dialogAnswers << answerAccepted; // its variable's editor
        s.press(300, 50);
        s.release(300, 50);
        s.rt().PendingToolCode = 105;
        s.press(300, 120);
        s.release(300, 120);
        ASSERT_EQ(s.controls().size(), 2);
        QObject* text = s.controls()[0];
        QObject* button = s.controls()[1];
        EXPECT_TRUE(text->inherits("TStaticTextVs"));
        EXPECT_EQ(text->property("NamePerem").toString(), QStringLiteral("U1"));
        EXPECT_GT(s.vars().indexOf(QStringLiteral("U1")), 0);
        EXPECT_EQ(text->property("Left").toInt(), 300);

        // A band around both controls picks both; copy gives two blocks.
        s.drag({250, 20}, {480, 200});
        ASSERT_EQ(s.w->StretchHandle1->AttachedCount(), 2);
        // Each picked control shows its grab handles just outside its frame.
        {
            const QImage shot = s.w->grab().toImage();
            for (QObject* c : {text, button}) {
                const QRect g = qobject_cast<QWidget*>(c)->geometry();
                EXPECT_EQ(shot.pixelColor(g.topLeft() - QPoint(3, 3)), QColor(Qt::black)) << g.x() << "," << g.y();
                EXPECT_EQ(shot.pixelColor(g.bottomRight() + QPoint(3, 3)), QColor(Qt::black));
            }
        }
        korvex::N71Click(s.main.get());
        const QString clip = QGuiApplication::clipboard()->text();
        EXPECT_EQ(clip.count(QStringLiteral("////------------")), 2);
        korvex::N72Click(s.main.get());
        ASSERT_EQ(s.controls().size(), 4);
        for (int i = 0; i < 2; ++i) {
            QObject* orig = s.controls()[i];
            QObject* copy = s.controls()[i + 2];
            EXPECT_TRUE(copy->objectName().startsWith(orig->objectName()));
            EXPECT_NE(copy->objectName(), orig->objectName());
            EXPECT_EQ(copy->property("Left").toInt(), orig->property("Left").toInt() - 20);
            EXPECT_EQ(copy->property("Top").toInt(), orig->property("Top").toInt() - 20);
        }
        EXPECT_EQ(s.controls()[2]->property("NamePerem").toString(), QStringLiteral("U1"));
        // The pasted copies are the selection now; run mode drops it.
        EXPECT_EQ(s.w->StretchHandle1->controls(), (QList<QObject*>{s.controls()[2], s.controls()[3]}));
        s.w->DisableComponentDragging();
        EXPECT_EQ(s.w->StretchHandle1->AttachedCount(), 0);
        EXPECT_FALSE(s.w->StretchHandle1->isVisible());
        s.w->EnableComponentDragging();

        // What the session drew and placed is saved as the golden file holds
        // it, the picture folder aside; loaded and saved again, the same bytes.
        if (zoom == 100) {
            s.w->model().fileName = dir.filePath(QStringLiteral("Сеанс правки"));
            QString error;
            ASSERT_TRUE(s.w->saveSchemeFileQuiet(&error)) << error.toStdString();
            const QString saved = s.w->model().fileName;
            const QByteArray bytes = readAll(saved);
            QByteArray portable = bytes;
            portable.replace(QFile::encodeName(dir.path()), "<folder>");
            const QString golden = korvexSourceDir() + QStringLiteral("/tests/apps/data/golden/editing_session.shm");
            if (qEnvironmentVariableIsSet("KORVEX_WRITE_GOLDEN")) {
                QFile g(golden);
                ASSERT_TRUE(g.open(QIODevice::WriteOnly));
                g.write(portable);
            }
            EXPECT_EQ(portable, readAll(golden));

            Session again;
            again.w->model().loadPath = saved;
            ASSERT_TRUE(again.w->loadSchemeFileQuiet(&error)) << error.toStdString();
            again.w->model().fileName = dir.filePath(QStringLiteral("Снова"));
            ASSERT_TRUE(again.w->saveSchemeFileQuiet(&error)) << error.toStdString();
            EXPECT_EQ(readAll(again.w->model().fileName), bytes);
        }

        // A button carrying action number 1, dropped past the window's edge,
        // lands inside the window and keeps its number.
        QPointer<QWidget> b = qobject_cast<QWidget*>(button);
        b->setProperty("Tag", 1);
        QTest::mousePress(b, Qt::LeftButton, {}, QPoint(5, 5));
        QTest::mouseMove(b, QPoint(40, 40));
        QTest::mouseMove(b, QPoint(5 + 3000, 5 + 2000));
        QTest::mouseRelease(b, Qt::LeftButton, {}, QPoint(5 + 3000, 5 + 2000));
        EXPECT_EQ(b->property("Tag").toInt(), 1);
        EXPECT_TRUE(s.w->rect().contains(b->geometry())) << b->x() << "," << b->y();
        EXPECT_EQ(s.w->currentComponent.data(), b.data());

        // The element is selected by a click and deleted with "Удалить";
        // the control dropped before that click is not selected any more and stays.
        s.press(145, 135);
        s.release(145, 135);
        EXPECT_EQ(s.w->model().selectedElement, 1);
        korvex::DeleteCommand(s.main.get());
        EXPECT_EQ(s.w->model().elementCount, 0);
        EXPECT_TRUE(b) << "a control chosen before the click stays";
    }
}

// Clipboard text that is no component text, or names a class the program
// does not know, pastes nothing and says so.
TEST(SchemeEditing, BadClipboardTextPastesNothing)
{
    Session s;
    const struct { const char* text; const char* why; } cases[] = {
        {"hello\r\n////------------", "no component text"},
        {"object X1: TNoSuchClass\r\nend\r\n////------------", "unregistered class"},
        {"object B1: TButton\r\n  Left = 5\r\nend", "no separator after the block"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(korvex::PasteText(s.main.get(), QString::fromUtf8(c.text)), 0) << c.why;
        EXPECT_FALSE(korvex::statusPanelText(s.main.get()).isEmpty()) << c.why;
    }
    EXPECT_TRUE(s.controls().isEmpty());
    // An unknown property is skipped, the rest pasted.
    EXPECT_EQ(korvex::PasteText(s.main.get(), "object B1: TButton\r\n  Left = 50\r\n  Wobble = 3\r\nend\r\n////------------"), 1);
    ASSERT_EQ(s.controls().size(), 1);
    EXPECT_EQ(s.controls()[0]->property("Left").toInt(), 30);
}

// Renaming a variable renames every binding in every window.
TEST(SchemeEditing, RenamingAVariableMovesEveryBinding)
{
    Session s;
    QList<TForm1*> windows{s.w};
    // Two more windows.
    for (int i = 0; i < 2; ++i) {
        auto* w = new TForm1(s.w->host());
        s.main->addSchemeWindow(w)->show();
        windows << w;
    }
    QList<QPointer<QObject>> bound;
    for (TForm1* w : windows) {
        auto* sc = dynamic_cast<elements::SchemeControls*>(w->placedControls());
        ASSERT_NE(sc, nullptr);
        QObject* t = sc->factory().CreateSchemeComponent(140, 10, 10);
        t->setProperty("NamePerem", "U1");
        QObject* sw = sc->factory().CreateSchemeComponent(141, 60, 10);
        sw->setProperty("NamePerem", "S1");
        sw->setProperty("NamePeremTU", "U1");
        bound << t << sw;
    }
    Tx2 v;
    v.Perem = QStringLiteral("U1");
    const int n = s.vars().add(v);
    s.w->CreateLabel(20, 300, QStringLiteral("0"), 0, n);
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        qobject_cast<TRedTxtDlg*>(&d)->Peremennaia->setText(QStringLiteral("U2"));
        return int(QDialog::Accepted);
    };
    s.w->EditVariable(n);
    EXPECT_EQ(s.vars().at(n).Perem, QStringLiteral("U2"));
    for (int i = 0; i < bound.size(); i += 2) {
        EXPECT_EQ(bound[i]->property("NamePerem").toString(), QStringLiteral("U2"));
        EXPECT_EQ(bound[i + 1]->property("NamePeremTU").toString(), QStringLiteral("U2"));
        EXPECT_EQ(bound[i + 1]->property("NamePerem").toString(), QStringLiteral("S1"));
    }
}

// The variable editor and the set-point window: what is applied, and what
// a bad field keeps from being applied.
TEST(SchemeEditing, VariableEditorAndSetPointWindow)
{
    Session s;
    const auto label = [&](const char* name, quint8 type, const char* value, int lo, int hi) {
        Tx2 v;
        v.Perem = QString::fromUtf8(name);
        v.slot = type;
        v.ValueStr = QString::fromUtf8(value);
        v.RangeLow = lo;
        v.RangeHigh = hi;
        const int n = s.vars().add(v);
        s.w->CreateLabel(10, 10 + 30 * n, v.ValueStr, 0, n);
        s.vars().at(n).slot = type;
        return n;
    };

    // Set points: only the set-point window opens, its bar at
    // high + low - value; a value between whole numbers is rounded, one past
    // a bound is taken to it, and a value that is no number opens nothing.
    struct SetPoint { const char* value; int position; bool shown; };
    const SetPoint points[] = {{"30", 70, true}, {"30.5", 70, true}, {"31.5", 68, true}, {"150", 0, true},
                               {"???", 0, false}, {"??", 0, false}};
    auto* forms = dynamic_cast<elements::SchemeDialogForms*>(TForm1::schemeDialogs());
    ASSERT_NE(forms, nullptr);
    for (const SetPoint& p : points) {
        SCOPED_TRACE(p.value);
        forms->setPointWindow()->hide();
        s.dialogs.fake.asked.clear();
        const int n = label("SP", VarType::SetPoint, p.value, 0, 100);
        s.w->EditVariable(n);
        Tpoten* pw = forms->setPointWindow();
        EXPECT_EQ(pw->isVisible(), p.shown);
        EXPECT_EQ(s.dialogs.fake.asked.isEmpty(), p.shown) << "a value that is no number is explained";
        if (p.shown) {
            EXPECT_EQ(pw->TB->value(), p.position);
            EXPECT_EQ(pw->perem->text(), QStringLiteral("SP"));
        }
        s.vars().remove(n);
    }
    forms->setPointWindow()->hide();

    // "Ветвь" 3, 5, 2 of a calculation result are stored.
    const int calc = label("C1", VarType::Constant, "0", 0, 0);
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* r = qobject_cast<TRedTxtDlg*>(&d);
        r->Izmer->setChecked(true);
        r->vetv->setChecked(true);
        r->SpinEdit1->setValue(3);
        r->SpinEdit2->setValue(5);
        r->SpinEdit3->setValue(2);
        return int(QDialog::Accepted);
    };
    s.w->EditVariable(calc);
    const Tx2& c = s.vars().at(calc);
    EXPECT_EQ(c.slot, VarType::CalcResult);
    EXPECT_EQ(c.LineNo, 2);
    EXPECT_EQ(c.RangeLow, 3);
    EXPECT_EQ(c.RangeHigh, 5);
    EXPECT_EQ(c.PosNo, 2);

    // A bad field is named and nothing is applied.
    const int other = label("Taken", VarType::Constant, "1", 0, 0);
    struct Bad { const char* line; const char* name; const char* reason; };
    const Bad bads[] = {{"abc", "X", "номер строки"}, {"1", "Taken", "уже есть"}};
    for (const Bad& b : bads) {
        s.dialogs.fake.asked.clear();
        s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
            auto* r = qobject_cast<TRedTxtDlg*>(&d);
            r->strinfile->setEditText(QString::fromUtf8(b.line));
            r->Peremennaia->setText(QString::fromUtf8(b.name));
            r->Edt->setText(QStringLiteral("новый текст"));
            r->OPC->setChecked(true);
            return int(QDialog::Accepted);
        };
        s.w->EditVariable(calc);
        EXPECT_EQ(s.vars().at(calc).Perem, QStringLiteral("C1")) << b.reason;
        EXPECT_EQ(s.vars().at(calc).ValueStr, QStringLiteral("0")) << b.reason;
        EXPECT_EQ(s.vars().at(calc).slot, VarType::CalcResult) << b.reason;
        // The reason is named (the dialog then stays open until cancelled).
        EXPECT_TRUE(askedContains(s.dialogs.fake, QString::fromUtf8(b.reason))) << b.reason;
    }
    EXPECT_EQ(s.vars().at(other).Perem, QStringLiteral("Taken"));

    // "OPC" with an empty name gets a generated free name.
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* r = qobject_cast<TRedTxtDlg*>(&d);
        r->Peremennaia->clear();
        r->OPC->setChecked(true);
        return int(QDialog::Accepted);
    };
    s.w->EditVariable(calc);
    EXPECT_TRUE(s.vars().at(calc).Perem.startsWith(QStringLiteral("OPC")));
    EXPECT_EQ(s.vars().at(calc).slot, VarType::Opc);
}

// The drawing surface's menus follow what the press hit; the control menu's
// commands act once.
TEST(SchemeEditing, PopupMenusAndTheirCommands)
{
    Session s;
    scheme::SchemeModel& m = s.w->model();
    const int e = m.allocateElementSlot();
    m.setElementGeometry(e, 100, 100, 1, scheme::Kind::Picture);
    const int sub = m.allocateElementSlot();
    m.setElementGeometry(sub, 300, 100, 1, scheme::Kind::Substation);
    Tx2 v;
    const int text = s.vars().add(v);
    s.w->CreateLabel(105, 105, QStringLiteral("Элемент"), 0, text);
    const int sp = s.vars().add(v);
    s.w->CreateLabel(305, 105, QStringLiteral("0"), 0, sp);
    s.vars().at(sp).slot = VarType::SetPoint;

    struct Case { QPoint at; QMenu* menu; const char* what; };
    const Case cases[] = {
        // Labels show in edit mode, above what lies under them: a press picks the label.
        {{107, 108}, s.w->Redt, "a label on an element: the label's menu"},
        {{307, 108}, s.w->Rsl10, "a set-point label on a substation: the set-point label's menu"},
        {{140, 125}, s.w->PopElem, "a drawn element"},
        {{320, 118}, s.w->Pogst, "a substation"},
        {{600, 500}, s.w->ObjPr, "the bare surface"},
    };
    for (const Case& c : cases) {
        s.press(c.at.x(), c.at.y(), Qt::RightButton);
        EXPECT_EQ(s.w->imagePopup(), c.menu) << c.what;
        if (QMenu* open = s.w->imagePopup())
            open->hide();
    }
    ASSERT_NE(TForm1::menuItem(s.w->PopElem, QStringLiteral("Cвойст&ва Элемента")), nullptr);
    ASSERT_NE(TForm1::menuItem(s.w->PopupMenu1, QStringLiteral("Это  линия")), nullptr);
    EXPECT_FALSE(TForm1::menuItem(s.w->ObjPr, QStringLiteral("Редактор действий и сценариев"))->isVisible());

    // "Удалить" twice deletes one control.
    auto* sc = dynamic_cast<elements::SchemeControls*>(s.w->placedControls());
    QPointer<QObject> a = sc->factory().CreateSchemeComponent(105, 10, 300);
    QPointer<QObject> b = sc->factory().CreateSchemeComponent(105, 100, 300);
    s.w->TrackBar1ContextPopup(a, QPoint());
    QAction* del = TForm1::menuItem(s.w->ObjPr, QStringLiteral("Удалить"));
    del->trigger();
    del->trigger();
    EXPECT_FALSE(a);
    EXPECT_TRUE(b);

    // "Общие свойства" with a text that does not read changes nothing; a
    // good one is applied.
    s.w->TrackBar1ContextPopup(b, QPoint());
    const int left = b->property("Left").toInt();
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* memo = d.findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
        memo->setPlainText(memo->toPlainText().replace(QStringLiteral("Left = "), QStringLiteral("Left = 7\r\n  Top = ((")));
        return int(QDialog::Accepted);
    };
    TForm1::menuItem(s.w->ObjPr, QStringLiteral("Общие свойства"))->trigger();
    EXPECT_EQ(b->property("Left").toInt(), left);
    EXPECT_FALSE(korvex::statusPanelText(s.main.get()).isEmpty());
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* memo = d.findChild<QPlainTextEdit*>(QStringLiteral("Memo"));
        QString t = memo->toPlainText();
        t.replace(QRegularExpression(QStringLiteral("Left = \\d+")), QStringLiteral("Left = 77"));
        memo->setPlainText(t);
        return int(QDialog::Accepted);
    };
    TForm1::menuItem(s.w->ObjPr, QStringLiteral("Общие свойства"))->trigger();
    EXPECT_EQ(b->property("Left").toInt(), 77);
}

// ---- Element dialogs completed: the variable editor's kinds and sources,
// the set-point window, the component text dialog, the picture dialogs and
// the object editor on the main window.

namespace {
const QString kLabelsOf[][4] = {
    // radio, file label, source labels 1..3
    {QStringLiteral("FromFile"), QStringLiteral("Путь к файлу с данными"), QStringLiteral("DDE сервер"), QStringLiteral("DDE TopicName")},
    {QStringLiteral("OPC"), QStringLiteral("Имя компьютера"), QStringLiteral("OPC сервер"), QStringLiteral("OPC Group+Name")},
    {QStringLiteral("RB_ModBus_New"), QStringLiteral("Путь к файлу с данными"), QStringLiteral("Имя устройства"), QStringLiteral("Название тэга")},
    {QStringLiteral("Modbus"), QStringLiteral("Путь к файлу с данными"), QString(), QStringLiteral("Тип регистра")},
};
} // namespace

TEST(ElementDialogs, VariableEditorKindsTagsServersAndScript)
{
    Session s;
    // A Modbus window device: coils from 0, three of them; two-register
    // holding values from 10, four registers.
    ModbusDeviceCount = 1;
    TModBus_dev& dev = ModbusDevices[1];
    dev = TModBus_dev();
    dev.name = QStringLiteral("Dev1");
    dev.groupCount = 2;
    dev.groups[1].name = QStringLiteral("DO");
    dev.groups[1].regType = 0;
    dev.groups[1].start = 0;
    dev.groups[1].length = 3;
    dev.groups[2].name = QStringLiteral("P");
    dev.groups[2].regType = 4;
    dev.groups[2].dataType = 5;
    dev.groups[2].start = 10;
    dev.groups[2].length = 4;
    s.rt().OpcServerCount = 1;
    s.rt().OpcServers[1].ObjectName = QStringLiteral("OPC1");
    ScopedOpcServer opc;
    opc.server.servers[QStringLiteral("Test.Server.1")].classId = QStringLiteral("{1}");

    Tx2 v;
    v.Perem = QStringLiteral("V1");
    v.Script = QStringLiteral("\"old\"");
    const int n = s.vars().add(v);
    s.w->CreateLabel(10, 10, QStringLiteral("0"), 0, n);

    s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto* r = qobject_cast<TRedTxtDlg*>(&d);
        EXPECT_EQ(r->perem_ce6850->count(), 46);
        EXPECT_EQ(r->strinfile->count(), 10);
        EXPECT_EQ(r->Arch_Zn_period->count(), 11);
        for (const auto& row : kLabelsOf) {
            auto* radio = r->findChild<QRadioButton*>(row[0]);
            radio->setChecked(true);
            EXPECT_EQ(r->LabelFile->text(), row[1]) << row[0].toStdString();
            EXPECT_EQ(r->LabelSource1->text(), row[2]) << row[0].toStdString();
            EXPECT_EQ(r->LabelSource2->text(), row[3]) << row[0].toStdString();
        }
        // Kind 23: the device list, the tags of the device, "Ошибка!" for an unknown one.
        r->RB_ModBus_New->setChecked(true);
        EXPECT_EQ(r->Appname->count(), 1);
        r->Appname->setEditText(QStringLiteral("Dev1"));
        r->TagDropDown();
        QStringList tags;
        for (int i = 0; i < r->TopicName->count(); ++i)
            tags << r->TopicName->itemText(i);
        EXPECT_EQ(tags, (QStringList{QStringLiteral("Alarm"), QStringLiteral("DO_00000"), QStringLiteral("DO_00001"),
                                     QStringLiteral("DO_00002"), QStringLiteral("P_400010_400011"),
                                     QStringLiteral("P_400012_400013")}));
        r->Appname->setEditText(QStringLiteral("Nobody"));
        r->TagDropDown();
        EXPECT_EQ(r->TopicName->count(), 1);
        EXPECT_EQ(r->TopicName->itemText(0), QStringLiteral("Ошибка!"));
        // OPC: the computer's servers, then the project's connections; a
        // computer that does not answer is named; the browse warning is
        // shown once per run.
        r->OPC->setChecked(true);
        r->Appname->clear();
        r->fromfil->setText(QString());
        r->ServerDropDown();
        QStringList servers;
        for (int i = 0; i < r->Appname->count(); ++i)
            servers << r->Appname->itemText(i);
        EXPECT_EQ(servers, (QStringList{QStringLiteral("Test.Server.1"), QStringLiteral("OPC1")}));
        r->Appname->clear();
        r->fromfil->setText(QStringLiteral("far"));
        r->ServerDropDown();
        EXPECT_TRUE(askedContains(s.dialogs.fake, QStringLiteral("Не найден компьютер far")));
        const qsizetype before = s.dialogs.fake.asked.size();
        r->ObzorClick();
        r->ObzorClick();
        int warnings = 0;
        for (qsizetype i = before; i < s.dialogs.fake.asked.size(); ++i)
            warnings += s.dialogs.fake.asked[i].text.startsWith(QStringLiteral("Внимание! Если вы используете Windows 7"));
        EXPECT_EQ(warnings, 1);
        r->adjustSize();
        r->grab().save(qEnvironmentVariable("KORVEX_BINARY_DIR", QStringLiteral(".")) + QStringLiteral("/variable_editor.png"));
        // The on-change script is stored at once, even though the dialog is then cancelled.
        r->ScriptClick();
        return int(QDialog::Rejected);
    };
    // "Обзор" for an OPC source opens the program's own OPC connection
    // editor, twice: both are cancelled.
    for (int i = 0; i < 2; ++i)
        s.dialogs.fake.dialogAnswers << [](QDialog& d) {
            EXPECT_NE(dynamic_cast<TOpcConnectionDialog*>(&d), nullptr);
            return int(QDialog::Rejected);
        };
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* f = dynamic_cast<TRedScriptTX*>(&d);
        EXPECT_NE(f, nullptr);
        if (f)
            f->ScriptMemo1->setLines({QStringLiteral("Звук(\"a.wav\")")});
        return int(QDialog::Accepted);
    };
    s.w->EditVariable(n);
    EXPECT_EQ(s.vars().at(n).Script, QStringLiteral("\"Звук(\"\"a.wav\"\")\""));
    EXPECT_EQ(s.vars().at(n).Perem, QStringLiteral("V1"));

    // A taken name keeps the dialog open; the engineer mends it and OK stores.
    Tx2 other;
    other.Perem = QStringLiteral("Taken");
    s.vars().add(other);
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* r = qobject_cast<TRedTxtDlg*>(&d);
        r->Peremennaia->setText(QStringLiteral("Taken"));
        r->Arch_Zn_period->setEditText(QStringLiteral("abc"));
        return int(QDialog::Accepted);
    };
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* r = qobject_cast<TRedTxtDlg*>(&d);
        EXPECT_EQ(r->Peremennaia->text(), QStringLiteral("Taken")); // the same dialog, the edits kept
        r->Peremennaia->setText(QStringLiteral("V2"));
        return int(QDialog::Accepted);
    };
    s.w->EditVariable(n);
    EXPECT_EQ(s.vars().at(n).Perem, QStringLiteral("V2"));
    EXPECT_EQ(s.rt().MeasurePeriod, 10); // "abc" as archive interval gives 10
    ModbusDeviceCount = 0;
}

// The set-point window as the engineer and the operator reach it: opened in
// edit mode from the variable list of the main menu, it stays open into run
// mode (started as the program starts it), where a move of the bar is a
// change of the variable that the scan hands to the change operation (its
// journal line).
TEST(ElementDialogs, SetPointWindow)
{
    Session s;
    Tx2 v;
    v.Perem = QStringLiteral("SP1");
    v.ValueStr = QStringLiteral("40");
    v.RangeLow = 0;
    v.RangeHigh = 100;
    v.ArchGhurnal = true;
    const int n = s.vars().add(v);
    s.w->CreateLabel(10, 10, v.ValueStr, 0, n);
    s.vars().at(n).slot = VarType::SetPoint;
    auto* text = s.w->placedControls()->placeTool(200, 200, 128);
    (void)text;
    auto shownWindow = [] {
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* p = qobject_cast<Tpoten*>(w); p && p->isVisible())
                return p;
        return static_cast<Tpoten*>(nullptr);
    };
    // Edit mode: a changed upper limit changes the bar, not the variable, before "OK".
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* list = qobject_cast<TSearch_perem*>(&d);
        if (!list)
            return int(QDialog::Rejected);
        const auto items = list->ListBoxPerems->findItems(QStringLiteral("SP1"), Qt::MatchExactly);
        if (items.isEmpty())
            return int(QDialog::Rejected);
        list->ListBoxPerems->setCurrentItem(items.first());
        return int(QDialog::Accepted);
    };
    s.main->menus().action(QStringLiteral("N68Click"))->trigger();
    Tpoten* pw = shownWindow();
    ASSERT_NE(pw, nullptr) << "chosen from the variable list";
    pw->max->setValue(200);
    EXPECT_EQ(pw->TB->maximum(), 200);
    EXPECT_EQ(s.vars().at(n).RangeHigh, 100);
    pw->max->setValue(100);
    pw->TB->setValue(pw->TB->minimum()); // moving in edit mode writes nothing
    EXPECT_EQ(s.vars().at(n).ValueStr, QStringLiteral("40"));

    // Run mode: the top gives the upper limit, the bottom the lower, and the
    // scan journals each change.
    JournalLines journal(s.rt());
    s.main->N19Click();
    ASSERT_TRUE(s.rt().ProcessMode);
    ASSERT_EQ(shownWindow(), pw);
    // The first scan takes the value the variable has.
    ASSERT_TRUE(waitFor([&] { return s.vars().prevValue(n) == QStringLiteral("40"); }, 10000));
    auto journalled = [&] { return journal.lines.filter(QStringLiteral("SP1")).size(); };
    qsizetype before = journalled();
    pw->TB->setValue(pw->TB->maximum());
    EXPECT_EQ(s.vars().at(n).ValueStr, QStringLiteral("0"));
    EXPECT_TRUE(waitFor([&] { return journalled() > before; }, 10000)) << "the scan takes the change";
    before = journalled();
    pw->TB->setValue(pw->TB->minimum());
    EXPECT_EQ(s.vars().at(n).ValueStr, QStringLiteral("100"));
    EXPECT_TRUE(waitFor([&] { return journalled() > before; }, 10000));
    // Without the right to act a move writes nothing and asks no log-in.
    s.rt().ForbidControlWithoutLogin = true;
    s.rt().CurrentOperator.clear();
    s.dialogs.fake.asked.clear();
    pw->TB->setValue(50);
    EXPECT_EQ(s.vars().at(n).ValueStr, QStringLiteral("100"));
    EXPECT_TRUE(s.dialogs.fake.asked.isEmpty());
    s.rt().ForbidControlWithoutLogin = false;
    s.main->N20Click();
    ASSERT_FALSE(s.rt().ProcessMode);

    // A rename in "perem" follows the variable editor's rules and the bound controls follow.
    QObject* bound = s.controls().isEmpty() ? nullptr : s.controls().last();
    if (bound && bound->metaObject()->indexOfProperty("NamePerem") >= 0)
        bound->setProperty("NamePerem", "SP1");
    Tx2 other;
    other.Perem = QStringLiteral("Busy");
    s.vars().add(other);
    pw->perem->setText(QStringLiteral("Busy"));
    pw->SpeedButton1Click();
    EXPECT_EQ(s.vars().at(n).Perem, QStringLiteral("SP1"));
    EXPECT_TRUE(pw->isVisible());
    pw->perem->setText(QStringLiteral("SP2"));
    pw->SpeedButton1Click();
    EXPECT_EQ(s.vars().at(n).Perem, QStringLiteral("SP2"));
    EXPECT_FALSE(pw->isVisible());
    if (bound && bound->metaObject()->indexOfProperty("NamePerem") >= 0) {
        EXPECT_EQ(bound->property("NamePerem").toString(), QStringLiteral("SP2"));
    }
}

// The window holds its variable by name: once the variable is deleted (and
// the last one moved into its slot) OK changes nothing and says why.
TEST(ElementDialogs, SetPointWindowOnADeletedVariable)
{
    Session s;
    Tx2 v;
    v.Perem = QStringLiteral("SP1");
    v.ValueStr = QStringLiteral("40");
    v.RangeHigh = 100;
    v.slot = VarType::SetPoint;
    const int n = s.vars().add(v);
    Tx2 last;
    last.Perem = QStringLiteral("Last");
    last.ValueStr = QStringLiteral("7");
    last.RangeHigh = 10;
    s.vars().add(last);
    s.w->CreateLabel(10, 10, v.ValueStr, 0, n);
    auto* forms = dynamic_cast<elements::SchemeDialogForms*>(TForm1::schemeDialogs());
    Tpoten* pw = forms->setPointWindow();
    s.w->ShowSetPoint(n);
    ASSERT_TRUE(pw->isVisible());

    s.vars().remove(n);
    ASSERT_EQ(s.vars().at(n).Perem, QStringLiteral("Last"));
    s.dialogs.fake.asked.clear();
    pw->max->setValue(500);
    pw->SpeedButton1Click();
    EXPECT_EQ(s.vars().at(n).Perem, QStringLiteral("Last"));
    EXPECT_EQ(s.vars().at(n).RangeHigh, 10);
    EXPECT_EQ(s.vars().at(n).ValueStr, QStringLiteral("7"));
    ASSERT_EQ(s.dialogs.fake.asked.size(), 1);
    EXPECT_TRUE(s.dialogs.fake.asked[0].text.contains(QStringLiteral("SP1"))) << s.dialogs.fake.asked[0].text.toStdString();
    EXPECT_EQ(pw->variable(), 0);
    pw->hide();
}

TEST(ElementDialogs, ComponentTextDialog)
{
    Session s;
    QObject* c = s.w->placedControls()->placeTool(100, 100, 128);
    ASSERT_NE(c, nullptr);
    s.w->currentComponent = c;
    // An accepted text is read back into the control.
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* p = qobject_cast<TObj_Prop*>(&d);
        QString text = p->Memo->toPlainText();
        text.replace(QRegularExpression(QStringLiteral("Left = \\d+")), QStringLiteral("Left = 333"));
        p->Memo->setPlainText(text);
        return int(QDialog::Accepted);
    };
    s.w->N14Click();
    EXPECT_EQ(c->property("Left").toInt(), 333);
    // Garbage after an accepted edit changes nothing.
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        qobject_cast<TObj_Prop*>(&d)->Memo->setPlainText(QStringLiteral("object X: TBogus\n  Left = ("));
        return int(QDialog::Accepted);
    };
    s.w->N14Click();
    EXPECT_EQ(c->property("Left").toInt(), 333);
    // "OK" on text that does not read keeps the dialog open with the reader's message.
    TObj_Prop dlg;
    dlg.Memo->setPlainText(QStringLiteral("object X: TBogus\n  Left = ("));
    dlg.show();
    s.dialogs.fake.asked.clear();
    dlg.accept();
    EXPECT_TRUE(dlg.isVisible());
    EXPECT_EQ(dlg.AcceptedObjectText(), 0);
    EXPECT_EQ(s.dialogs.fake.asked.size(), 1);
    dlg.Memo->setPlainText(s.w->placedControls()->componentText(c));
    dlg.accept();
    EXPECT_FALSE(dlg.isVisible());
    EXPECT_EQ(dlg.AcceptedObjectText(), 1);
}

TEST(ElementDialogs, PictureElementChecksFilesFirst)
{
    Session s;
    QTemporaryDir dir;
    const QString on = picture(dir, "on.bmp", Qt::red);
    scheme::SchemeModel& m = s.w->model();
    const int e = m.allocateElementSlot();
    m.setElementGeometry(e, 100, 100, 1, scheme::Kind::Picture);
    m.element(e).role = 0;
    m.element(e).sourceKind = 1;
    // A missing file: the dialog stays open; cancelled, nothing changed.
    s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto* r = qobject_cast<TRedImage*>(&d);
        r->Vkl->setText(dir.filePath(QStringLiteral("missing.bmp")));
        r->DNom->setText(QStringLiteral("Img9"));
        return int(QDialog::Accepted);
    };
    s.dialogs.fake.dialogAnswers << [](QDialog&) { return int(QDialog::Rejected); };
    s.w->EditElement(e);
    EXPECT_TRUE(m.element(e).pictureOn.isEmpty());
    EXPECT_NE(m.element(e).name, QStringLiteral("Img9"));
    EXPECT_TRUE(askedContains(s.dialogs.fake, QStringLiteral("missing.bmp")));
    // Only the ON picture: both pictures; a plain picture keeps its source kind.
    s.dialogs.fake.dialogAnswers << [&](QDialog& d) {
        auto* r = qobject_cast<TRedImage*>(&d);
        r->Vkl->setText(on);
        r->OPC->setChecked(true);
        return int(QDialog::Accepted);
    };
    s.w->EditElement(e);
    EXPECT_EQ(m.element(e).pictureOn, on);
    EXPECT_EQ(m.element(e).pictureOff, on);
    EXPECT_EQ(m.element(e).sourceKind, 1);
}

TEST(ElementDialogs, ObjectEditorOnThePlacedControl)
{
    Session s;
    QObject* c = s.w->placedControls()->placeTool(100, 100, 128);
    ASSERT_NE(c, nullptr);
    s.w->currentComponent = c;
    s.w->N15Click(); // "Редактор свойств"
    TControledt* ed = korvex::objectEditor(s.main.get());
    ASSERT_NE(ed, nullptr);
    EXPECT_TRUE(ed->isVisible());
    EXPECT_EQ(ed->ExInspector1->InspectedObject(), c);
    ASSERT_TRUE(ed->ExInspector1->selectProp(QStringLiteral("Left")));
    s.w->model().modified = false;
    EXPECT_TRUE(ed->ExInspector1->ApplyValue(QStringLiteral("250")));
    EXPECT_EQ(c->property("Left").toInt(), 250);
    EXPECT_TRUE(s.w->model().modified);
    // "Удалить объект": in edit mode, the inspector and the window let go first.
    QPointer<QObject> guard(c);
    ed->DeleteObjectClick();
    EXPECT_TRUE(guard.isNull());
    EXPECT_EQ(ed->ExInspector1->InspectedObject(), nullptr);
    EXPECT_TRUE(s.w->currentComponent.isNull());
}

// The lines of a trend chart in the object editor: the chooser lists them
// and a chosen line is inspected; "Добавить" and "Удалить" (the last line)
// keep one expression per line; any other control hides the chooser.
TEST(ElementDialogs, ObjectEditorOnTheLinesOfATrendChart)
{
    Session s;
    auto* chart = qobject_cast<TChartTimer*>(ElementRegistry::instance().create(QStringLiteral("TChartTimer"), s.w));
    ASSERT_NE(chart, nullptr);
    chart->AddSeries(kvx::SeriesStyle::Line)->setTitle(QStringLiteral("Ток"));
    chart->AddSeries(kvx::SeriesStyle::Line); // untitled
    chart->setPeremens({QStringLiteral("I1"), QStringLiteral("U1")});
    s.w->currentComponent = chart;
    s.w->N15Click(); // "Редактор свойств"
    TControledt* ed = korvex::objectEditor(s.main.get());
    ASSERT_NE(ed, nullptr);
    const auto chooser = [ed] {
        QStringList t;
        for (int i = 0; i < ed->ComboBox1->count(); ++i)
            t << ed->ComboBox1->itemText(i);
        return t;
    };
    EXPECT_TRUE(ed->ComboBox1->isVisible());
    EXPECT_EQ(chooser(), QStringList({QStringLiteral("Ток"), QStringLiteral("Series2")}));
    EXPECT_TRUE(ed->AddLine->isEnabled());
    EXPECT_TRUE(ed->DeleteLine->isEnabled());

    // Choosing the second line shows it; its title is edited like any row.
    ed->ComboBox1->setCurrentIndex(1); // as a pick in the list does
    emit ed->ComboBox1->activated(1);
    EXPECT_EQ(TControledt::ChosenSeries, 1);
    ASSERT_EQ(ed->ExInspector1->InspectedObject(), chart->seriesObject(1));
    ASSERT_TRUE(ed->ExInspector1->selectProp(QStringLiteral("Title")));
    s.w->model().modified = false;
    EXPECT_TRUE(ed->ExInspector1->ApplyValue(QStringLiteral("Напряжение")));
    EXPECT_EQ(chart->seriesObject(1)->Title(), QStringLiteral("Напряжение"));
    EXPECT_EQ(ed->ExInspector1->selectedProp()->value, QStringLiteral("Напряжение"));
    EXPECT_TRUE(s.w->model().modified);
    EXPECT_TRUE(ed->ComboBox1->isVisible());
    EXPECT_EQ(chooser(), QStringList({QStringLiteral("Ток"), QStringLiteral("Напряжение")}));
    EXPECT_EQ(ed->ComboBox1->currentIndex(), 1);

    // Back on the chart: add a line, then remove lines down to none.
    ed->BackMenuClick();
    ASSERT_EQ(ed->ExInspector1->InspectedObject(), chart);
    s.w->model().modified = false;
    ed->AddLine->click();
    EXPECT_EQ(chart->seriesCount(), 3);
    EXPECT_EQ(chart->Peremens(), QStringList({QStringLiteral("I1"), QStringLiteral("U1"), QString()}));
    EXPECT_EQ(chooser(), QStringList({QStringLiteral("Ток"), QStringLiteral("Напряжение"), QStringLiteral("Series3")}));
    EXPECT_TRUE(s.w->model().modified);
    ed->DeleteLine->click();
    EXPECT_EQ(chart->seriesCount(), 2);
    EXPECT_EQ(chart->Peremens(), QStringList({QStringLiteral("I1"), QStringLiteral("U1")}));
    EXPECT_EQ(chooser(), QStringList({QStringLiteral("Ток"), QStringLiteral("Напряжение")}));
    // A line added after a removal plots nothing until given an expression.
    ed->DeleteLine->click();
    ed->AddLine->click();
    EXPECT_EQ(chart->Peremens(), QStringList({QStringLiteral("I1"), QString()}));
    for (int i = 0; i < 3; ++i) // the third press finds no line and changes nothing
        ed->DeleteLine->click();
    EXPECT_EQ(chart->seriesCount(), 0);
    EXPECT_TRUE(chart->Peremens().isEmpty());
    EXPECT_TRUE(chooser().isEmpty());
    EXPECT_TRUE(s.dialogs.fake.asked.isEmpty());

    // Choosing another control hides the chooser and the line buttons.
    QObject* text = ElementRegistry::instance().create(QStringLiteral("TStaticTextVs"), s.w);
    s.w->host()->inspectObject(text);
    EXPECT_EQ(ed->ExInspector1->InspectedObject(), text);
    EXPECT_FALSE(ed->ComboBox1->isVisible());
    EXPECT_FALSE(ed->AddLine->isEnabled());
    EXPECT_FALSE(ed->DeleteLine->isEnabled());
}

TEST(ElementDialogs, PicturePairDialogKeepsTheOffPictureWhenOnlyOnIsChosen)
{
    Session s;
    QTemporaryDir dir;
    const QString red = picture(dir, "red.bmp", Qt::red), green = picture(dir, "green.bmp", Qt::green),
                  blue = picture(dir, "blue.bmp", Qt::blue);
    auto* img = qobject_cast<TimageVS*>(ElementRegistry::instance().create(QStringLiteral("TimageVS"), s.w));
    ASSERT_NE(img, nullptr);
    ASSERT_TRUE(img->PicOn()->loadFromFile(red));
    ASSERT_TRUE(img->PicOFF()->loadFromFile(green));
    const QByteArray offBefore = img->PicOFF()->fileBytes();
    s.dialogs.fake.fileAnswers = {blue};
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        auto* p = qobject_cast<TPicImageVSEditDlg*>(&d);
        p->ButtonON->click();
        return int(QDialog::Accepted);
    };
    ASSERT_TRUE(s.w->placedControls()->specialProperties(img));
    EXPECT_EQ(img->PicOn()->image().pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(img->Picture()->image().pixelColor(1, 1), QColor(Qt::blue));
    EXPECT_EQ(img->PicOFF()->fileBytes(), offBefore);
    // A picture file that does not read changes nothing.
    s.dialogs.fake.fileAnswers = {dir.filePath(QStringLiteral("missing.bmp"))};
    s.dialogs.fake.dialogAnswers << [](QDialog& d) {
        qobject_cast<TPicImageVSEditDlg*>(&d)->ButtonOFF->click();
        return int(QDialog::Accepted);
    };
    s.w->placedControls()->specialProperties(img);
    EXPECT_EQ(img->PicOFF()->fileBytes(), offBefore);
}

// "Связать с переменной" binds the control the engineer right-clicked, from
// the main menu and from the object editor's own button, while the object
// editor is the active window.
TEST(SchemeEditing, LinkingTheCurrentControlToAVariable)
{
    Session s;
    Tx2 v;
    v.Perem = QStringLiteral("T_trans");
    s.vars().add(v);
    auto* sc = dynamic_cast<elements::SchemeControls*>(s.w->placedControls());
    ASSERT_NE(sc, nullptr);
    auto choose = [](QDialog& d) {
        auto* dlg = qobject_cast<TSearch_perem*>(&d);
        dlg->ListBoxPerems->setCurrentRow(0);
        return int(QDialog::Accepted);
    };
    QObject* tank = sc->factory().CreateSchemeComponent(175, 100, 100);
    s.w->TrackBar1ContextPopup(tank, QPoint());
    s.dialogs.fake.dialogAnswers << choose;
    QAction* link = nullptr;
    for (QAction* a : s.main->menuBar()->actions())
        if (a->menu())
            for (QAction* i : a->menu()->actions())
                if (i->text() == QStringLiteral("Связать с переменной"))
                    link = i;
    ASSERT_NE(link, nullptr);
    link->trigger();
    EXPECT_EQ(tank->property("NamePerem").toString(), QStringLiteral("T_trans"));

    QObject* led = sc->factory().CreateSchemeComponent(187, 300, 100);
    s.w->TrackBar1ContextPopup(led, QPoint());
    TForm1::menuItem(s.w->ObjPr, QStringLiteral("Редактор свойств"))->trigger();
    TControledt* ed = korvex::objectEditor(s.main.get());
    ASSERT_NE(ed, nullptr);
    QApplication::setActiveWindow(ed);
    s.dialogs.fake.dialogAnswers << choose;
    ed->LinkClick();
    EXPECT_EQ(led->property("NamePerem").toString(), QStringLiteral("T_trans"));
    // The editor shows the new binding at once.
    ASSERT_NE(ed->ExInspector1->prop(QStringLiteral("NamePerem")), nullptr);
    EXPECT_EQ(ed->ExInspector1->prop(QStringLiteral("NamePerem"))->value, QStringLiteral("T_trans"));
    EXPECT_EQ(ed->Lab_Name_Perem->text(), QStringLiteral("T_trans"));
    // "Назад" on the same control shows what it holds now.
    led->setProperty("Left", 321);
    ed->BackClick();
    EXPECT_EQ(ed->ExInspector1->prop(QStringLiteral("Left"))->value, QStringLiteral("321"));
}

// A new "Дискретный вход" or "Выключатель" asks for its variable, then for
// its two pictures, offering red (on) and green (off) ones to start with;
// it takes the pictures chosen, and keeps the offered ones on a cancel, so
// it never stands invisible on the scheme.
TEST(SchemeEditing, NewDiscreteInputAndSwitchAskForTheirPictures)
{
    for (int code : {132, 136})
        for (bool choose : {true, false}) {
            SCOPED_TRACE(code);
            SCOPED_TRACE(choose);
            Session s;
            QTemporaryDir dir;
            const QString blue = picture(dir, "blue.bmp", Qt::blue), yellow = picture(dir, "yellow.bmp", Qt::yellow);
            s.dialogs.fake.inputAnswers = {QStringLiteral("Q7")};
            s.dialogs.fake.fileAnswers = {blue, yellow};
            s.dialogs.fake.dialogAnswers << [](QDialog& d) {
                EXPECT_NE(qobject_cast<TRedTxtDlg*>(&d), nullptr);
                return int(QDialog::Accepted);
            };
            QColor offeredOn, offeredOff;
            s.dialogs.fake.dialogAnswers << [&, choose](QDialog& d) {
                auto* p = qobject_cast<TPicImageVSEditDlg*>(&d);
                EXPECT_NE(p, nullptr);
                if (!p)
                    return int(QDialog::Rejected);
                offeredOn = p->ImageON->image().pixelColor(p->ImageON->image().rect().center());
                offeredOff = p->ImageOFF->image().pixelColor(p->ImageOFF->image().rect().center());
                if (!choose)
                    return int(QDialog::Rejected);
                p->ButtonON->click();
                p->ButtonOFF->click();
                return int(QDialog::Accepted);
            };
            auto* img = qobject_cast<TimageVS*>(s.w->placedControls()->placeTool(300, 200, code));
            ASSERT_NE(img, nullptr);
            EXPECT_TRUE(s.dialogs.fake.dialogAnswers.isEmpty());
            EXPECT_EQ(offeredOn, QColor(Qt::red));
            EXPECT_EQ(offeredOff, QColor(Qt::green));
            EXPECT_EQ(img->property("NamePerem").toString(), QStringLiteral("Q7"));
            const QImage on = img->PicOn()->image(), off = img->PicOFF()->image(), shown = img->Picture()->image();
            EXPECT_EQ(on.pixelColor(on.rect().center()), choose ? QColor(Qt::blue) : QColor(Qt::red));
            EXPECT_EQ(off.pixelColor(off.rect().center()), choose ? QColor(Qt::yellow) : QColor(Qt::green));
            EXPECT_EQ(shown.pixelColor(shown.rect().center()), choose ? QColor(Qt::blue) : QColor(Qt::red));
        }
}

// A new text ("Текст" of both menus) shows its whole caption: the default
// one and a longer one typed in.
TEST(SchemeEditing, NewTextShowsItsWholeCaption)
{
    Session s;
    struct Case { int code; QString typed; };
    const Case cases[] = {
        {114, QString()},
        {135, QStringLiteral("Напряжение шин 10 кВ, секция 2")},
        {135, QStringLiteral("A")},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.code);
        if (!k.typed.isEmpty())
            s.dialogs.fake.inputAnswers = {k.typed};
        auto* t = qobject_cast<QWidget*>(s.w->placedControls()->placeTool(50, 50, k.code));
        ASSERT_NE(t, nullptr);
        const QString caption = t->property("Caption").toString();
        if (!k.typed.isEmpty())
            EXPECT_EQ(caption, k.typed);
        const QFontMetrics fm(t->font());
        EXPECT_GE(t->width(), fm.horizontalAdvance(caption));
        EXPECT_LE(t->width(), fm.horizontalAdvance(caption) + 8);
        EXPECT_GE(t->height(), fm.height());
    }
}
