// Keys and commands of the windows around the schemes: Escape in the object
// editor's cells, and the arranging commands after "Минимизировать".
#include "EditingSession.h"
#include "MainMenus.h"
#include "ObjectEditorWiring.h"

#include "Controledt.h"
#include "ExInspector.h"

#include <QMdiArea>
#include <QMdiSubWindow>
#include <gtest/gtest.h>

namespace {

void trigger(TMain& main, const char* handler)
{
    main.menus().action(QString::fromLatin1(handler))->trigger();
}

} // namespace

// Escape in a cell of the object editor takes back what was typed and not
// applied; Escape with nothing to take back closes the editor. An applied
// text stays.
TEST(WindowKeys, EscapeInAnObjectEditorCellCancelsTheEditThenClosesTheEditor)
{
    EditingSession s;
    trigger(*s.main, "N56Click"); // "Надпись"
    s.click(300, 120);
    QObject* label = s.w->currentComponent.data();
    ASSERT_NE(label, nullptr);
    const QString caption = label->property("Caption").toString();
    ASSERT_FALSE(caption.isEmpty());

    TControledt* ed = korvex::objectEditor(s.main.get());
    ASSERT_NE(ed, nullptr);
    auto open = [&] {
        trigger(*s.main, "edit1Click");
        EXPECT_TRUE(ed->isVisible());
        EXPECT_EQ(ed->ExInspector1->InspectedObject(), label);
        EXPECT_TRUE(ed->ExInspector1->selectProp(QStringLiteral("Caption")));
        QApplication::setActiveWindow(ed);
        TInplaceEditList* cell = ed->ExInspector1->editor();
        cell->setFocus();
        return cell;
    };
    const struct Step {
        const char* what;
        QString typed;  // typed into the cell (replacing its text; keys of Latin letters); empty: nothing
        bool enter;     // Enter after typing
        bool open;      // the editor is still open after one Escape
        QString shown;  // the cell's text after that Escape
        QString stored; // the label's caption
    } steps[] = {
        {"typed, not applied", QStringLiteral("Input 10 kV"), false, true, caption, caption},
        {"nothing typed", QString(), false, false, caption, caption},
        {"typed and applied", QStringLiteral("Input 10 kV"), true, false, QStringLiteral("Input 10 kV"),
         QStringLiteral("Input 10 kV")},
    };
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        TInplaceEditList* cell = open();
        ASSERT_TRUE(cell->isVisible());
        if (!st.typed.isEmpty()) {
            cell->selectAll();
            QTest::keyClicks(cell, st.typed);
            ASSERT_EQ(cell->text(), st.typed);
            if (st.enter)
                QTest::keyClick(cell, Qt::Key_Return);
        }
        QTest::keyClick(cell, Qt::Key_Escape);
        EXPECT_EQ(ed->isVisible(), st.open);
        EXPECT_EQ(cell->text(), st.shown);
        EXPECT_EQ(label->property("Caption").toString(), st.stored);
        if (ed->isVisible()) {
            // The second Escape: nothing left to take back.
            QTest::keyClick(cell, Qt::Key_Escape);
            EXPECT_FALSE(ed->isVisible());
            EXPECT_EQ(label->property("Caption").toString(), st.stored);
        }
    }
}

// "Минимизировать" minimizes every window, the maximized one too; after it
// "Каскадом" and "Мозаикой" bring every window back to a usable size inside
// the area.
TEST(WindowKeys, ArrangingAfterMinimizeRestoresTheWindows)
{
    for (const char* command : {"CascadeClick", "TileClick"}) {
        SCOPED_TRACE(command);
        EditingSession s;
        for (int i = 0; i < 3; ++i)
            trigger(*s.main, "NewSchemeClick");
        QApplication::processEvents();
        QMdiArea* area = s.main->mdiArea();
        ASSERT_EQ(area->subWindowList().size(), 4);
        trigger(*s.main, "MinimizeClick");
        for (QMdiSubWindow* sub : area->subWindowList())
            EXPECT_TRUE(sub->isMinimized()) << sub->widget()->windowTitle().toStdString() << " not minimized";
        trigger(*s.main, command);
        QApplication::processEvents();
        const QRect room = area->viewport()->rect();
        QList<QPoint> corners;
        for (QMdiSubWindow* sub : area->subWindowList()) {
            SCOPED_TRACE(sub->widget()->windowTitle().toStdString());
            EXPECT_FALSE(sub->isMinimized());
            EXPECT_GE(sub->width(), room.width() / 3);
            EXPECT_GE(sub->height(), room.height() / 3);
            EXPECT_TRUE(room.contains(sub->geometry())) << sub->x() << "," << sub->y();
            EXPECT_FALSE(corners.contains(sub->pos()));
            corners << sub->pos();
        }
    }
}
