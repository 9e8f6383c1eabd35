// Editing a scheme as an engineer does: placing, dragging and resizing with
// the mouse, the clipboard, binding controls by name, the element dialogs and
// the popup menus, on the main window as the program wires it.
#include "KorvexWiring.h"

#include "Dialogs.h"
#include "NameRandom.h"
#include "SchemeControls.h"
#include "SchemeEditingCommands.h"
#include "SchemeForms.h"
#include "TForm1.h"
#include "TMain.h"
#include "TestPaths.h"

#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QFile>
#include <QLineEdit>
#include <QMenu>
#include <QMdiArea>
#include <QMdiSubWindow>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QRegularExpression>
#include <QSlider>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>

namespace {

struct Session {
    kvx::ScopedDialogs dialogs;
    std::unique_ptr<TMain> main{korvex::createMainWindow()};
    TForm1* w = nullptr;
    Session()
    {
        main->resize(1000, 700);
        main->show();
        w = qobject_cast<TForm1*>(main->firstSchemeWindow());
        if (auto* sub = qobject_cast<QMdiSubWindow*>(w->parentWidget()))
            sub->showMaximized();
    }
    Runtime& rt() { return main->runtime(); }
    VariableTable& vars() { return main->runtime().vars(); }
    QList<QObject*> controls() const { return w->placedControls()->components(); }
    // A point of the scheme (units) as the window shows it at its zoom.
    QPoint at(int x, int y) const
    {
        const int z = w->model().zoomPercent;
        return QPoint(x * z / 100, y * z / 100);
    }
    void press(int x, int y, Qt::MouseButton b = Qt::LeftButton) { QTest::mousePress(w->Image1, b, {}, at(x, y)); }
    void move(int x, int y) { QTest::mouseMove(w->Image1, at(x, y)); }
    void release(int x, int y) { QTest::mouseRelease(w->Image1, Qt::LeftButton, {}, at(x, y)); }
    void drag(QPoint from, QPoint to)
    {
        press(from.x(), from.y());
        move((from.x() + to.x()) / 2, (from.y() + to.y()) / 2);
        move(to.x(), to.y());
        release(to.x(), to.y());
    }
};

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
        ASSERT_EQ(s.w->grabbed.size(), 2);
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

        // The element is selected by a click and deleted with "Удалить".
        s.press(145, 135);
        s.release(145, 135);
        EXPECT_EQ(s.w->model().selectedElement, 1);
        korvex::DeleteCommand(s.main.get());
        EXPECT_EQ(s.w->model().elementCount, 0);
        EXPECT_FALSE(b) << "the current control went with the command";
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
        ASSERT_FALSE(s.dialogs.fake.asked.isEmpty());
        EXPECT_TRUE(s.dialogs.fake.asked.last().text.contains(QString::fromUtf8(b.reason)));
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
        {{107, 108}, s.w->Redt, "a label on an element offers the label menu"},
        {{307, 108}, s.w->Rsl10, "a set-point label"},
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
