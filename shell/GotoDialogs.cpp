/*
 * Gives the operator two dialogs over the runtime's navigation pairs, each pair a typed dispatcher
 * name and a scheme name. EditGotoPairs loads the pairs into the Tnabor_naimen grid through
 * setRows and, on OK, reads them back with rows and stores them; the grid can also be refilled
 * from a file through loadCsv. ShowGotoDialog fills the TDlg_perehod combo with the typed names,
 * looks up the entered text with FindGotoPair and hands the matching scheme name to the caller's
 * callback.
 */
#include "GotoDialogs.h"

#include "Dialogs.h"
#include "GotoNavigation.h"
#include "Runtime.h"
#include "TextFile.h"

#include <QComboBox>
#include <QCompleter>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {

QToolButton* toolButton(const QString& text, const char* name)
{
    auto* b = new QToolButton;
    b->setText(text);
    b->setToolTip(text);
    b->setObjectName(QLatin1String(name));
    b->setToolButtonStyle(Qt::ToolButtonTextOnly);
    return b;
}

// Gives empty text for a cell that was never given an item, so reading an untouched cell is
// harmless.
QString cellText(const QTableWidget* grid, int row, int column)
{
    const QTableWidgetItem* item = grid->item(row, column);
    return item ? item->text() : QString();
}

void setCell(QTableWidget* grid, int row, int column, const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    // The heading row and the narrow first column get only the enabled flag, so they cannot be
    // edited or selected, and they take the button colour so they look like headers.
    if (column == 0 || row == 0) {
        item->setFlags(Qt::ItemIsEnabled);
        item->setBackground(grid->palette().button());
    }
    grid->setItem(row, column, item);
}

} // namespace

Tnabor_naimen::Tnabor_naimen(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("nabor_naimen"));
    setWindowTitle(QStringLiteral("Переход в окно набором наименования"));
    auto* top = new QVBoxLayout(this);
    auto* tools = new QHBoxLayout;
    AddRowButton = toolButton(QStringLiteral("Добавить строку"), "AddRowButton");
    DeleteRowButton = toolButton(QStringLiteral("Удалить строку"), "DeleteRowButton");
    LoadCsvButton = toolButton(QStringLiteral("Загрузить из csv-файла"), "LoadCsvButton");
    tools->addWidget(AddRowButton);
    tools->addWidget(DeleteRowButton);
    tools->addWidget(LoadCsvButton);
    tools->addStretch();
    top->addLayout(tools);

    // Starts with the heading row plus one blank row; the setRows call at the end of the
    // constructor resizes the grid.
    StringGrid_nabor = new QTableWidget(2, 3);
    StringGrid_nabor->setObjectName(QStringLiteral("StringGrid_nabor"));
    StringGrid_nabor->horizontalHeader()->hide();
    StringGrid_nabor->verticalHeader()->hide();
    StringGrid_nabor->horizontalHeader()->setSectionsMovable(true);
    StringGrid_nabor->verticalHeader()->setSectionsMovable(true);
    StringGrid_nabor->setColumnWidth(0, 14);
    StringGrid_nabor->setColumnWidth(1, 200);
    StringGrid_nabor->setColumnWidth(2, 260);
    top->addWidget(StringGrid_nabor);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(buttons);
    resize(520, 420);

    connect(AddRowButton, &QToolButton::clicked, this, [this] {
        const int r = StringGrid_nabor->rowCount();
        StringGrid_nabor->insertRow(r);
        // The new row gets its locked first-column cell like the other rows; its name cells stay
        // without items until typed into.
        setCell(StringGrid_nabor, r, 0, QString());
    });
    connect(DeleteRowButton, &QToolButton::clicked, this, [this] {
        const int r = StringGrid_nabor->currentRow();
        // Row 0 is the heading and cannot be deleted; with no current row, currentRow gives -1 and
        // nothing happens.
        if (r >= 1)
            StringGrid_nabor->removeRow(r);
    });
    connect(LoadCsvButton, &QToolButton::clicked, this, &Tnabor_naimen::loadCsv);
    setRows({});
}

void Tnabor_naimen::setRows(const QList<TNames_Goto>& pairs)
{
    QTableWidget* g = StringGrid_nabor;
    g->clearContents();
    // Two rows beyond the pairs: for 3 pairs the grid has 5 rows, with row 0 the heading, rows 1
    // to 3 the pairs and row 4 blank, because there r - 1 runs past the list and an empty pair is
    // written.
    g->setRowCount(int(pairs.size()) + 2);
    setCell(g, 0, 0, QString());
    setCell(g, 0, 1, QStringLiteral("Вводимый параметр"));
    setCell(g, 0, 2, QStringLiteral("Название схемы"));
    for (int r = 1; r < g->rowCount(); ++r) {
        setCell(g, r, 0, QString());
        const TNames_Goto p = r <= pairs.size() ? pairs.at(r - 1) : TNames_Goto{};
        setCell(g, r, 1, p.TypedName);
        setCell(g, r, 2, p.SchemeName);
    }
}

QList<TNames_Goto> Tnabor_naimen::rows() const
{
    QList<TNames_Goto> out;
    // Every row after the heading is returned, the trailing blank one included, as a pair of empty
    // texts.
    for (int r = 1; r < StringGrid_nabor->rowCount(); ++r)
        out << TNames_Goto{cellText(StringGrid_nabor, r, 1), cellText(StringGrid_nabor, r, 2)};
    return out;
}

void Tnabor_naimen::loadCsv()
{
    // An empty name means the operator cancelled the file dialog.
    const QString file = kvx::dialogs().openFileName(QString(), QString(), QString());
    if (file.isEmpty())
        return;
    QStringList lines;
    QString error;
    if (!kvx::readTextLines(file, lines, &error)) {
        kvx::dialogs().messageBox(error, QString(), kvx::MsgIcon::Error, kvx::MbOk);
        return;
    }
    // One grid row per file line: the heading's line leaves the last row empty.
    QList<TNames_Goto> rows = GotoRowsFromLines(lines);
    if (!rows.isEmpty())
        rows.removeLast();
    setRows(rows);
}

TDlg_perehod::TDlg_perehod(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Dlg_perehod"));
    setWindowTitle(QStringLiteral("Переход на схему"));
    auto* top = new QVBoxLayout(this);
    Label1 = new QLabel(QStringLiteral("Введите диспетчерское наименование"));
    top->addWidget(Label1);
    CB_Names = new QComboBox;
    CB_Names->setObjectName(QStringLiteral("CB_Names"));
    CB_Names->setEditable(true);
    CB_Names->setInsertPolicy(QComboBox::NoInsert);
    CB_Names->setMaxVisibleItems(22);
    CB_Names->setMinimumWidth(300);
    // The names that begin with what is typed drop down at once.
    auto* completer = new QCompleter(CB_Names->model(), CB_Names);
    completer->setCaseSensitivity(Qt::CaseInsensitive);
    completer->setCompletionMode(QCompleter::PopupCompletion);
    completer->setMaxVisibleItems(22);
    CB_Names->setCompleter(completer);
    QLineEdit* edit = CB_Names->lineEdit();
    // textEdited fires only for the operator's own edits, so the setText below does not call this
    // handler again; the cursor is put back because setText moves it to the end.
    connect(edit, &QLineEdit::textEdited, this, [edit](const QString& text) {
        const QString upper = text.toUpper();
        if (upper == text)
            return;
        const int pos = edit->cursorPosition();
        edit->setText(upper);
        edit->setCursorPosition(pos);
    });
    top->addWidget(CB_Names);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    top->addWidget(buttons);
}

void EditGotoPairs(Runtime& rt, QWidget* parent)
{
    Tnabor_naimen dlg(parent);
    dlg.setRows(GotoPairs(rt));
    if (kvx::dialogs().execDialog(dlg) == QDialog::Accepted)
        SetGotoPairs(rt, dlg.rows());
}

void ShowGotoDialog(Runtime& rt, const std::function<void(const QString& schemeName)>& goTo, QWidget* parent)
{
    TDlg_perehod dlg(parent);
    for (const TNames_Goto& p : GotoPairs(rt))
        dlg.CB_Names->addItem(p.TypedName);
    // No item is preselected and the edit line starts empty, so the operator types from scratch.
    dlg.CB_Names->setCurrentIndex(-1);
    dlg.CB_Names->setEditText(QString());
    if (kvx::dialogs().execDialog(dlg) != QDialog::Accepted)
        return;
    const QString text = dlg.CB_Names->currentText();
    const int i = FindGotoPair(rt, text);
    // A zero from FindGotoPair is taken as no match; any other value indexes rt.GotoNames
    // directly.
    if (!i) {
        kvx::dialogs().showMessage(QStringLiteral("Нет схемы для диспетчерского наименования ") + text);
        return;
    }
    // With a null callback, a found name has no effect.
    if (goTo)
        goTo(rt.GotoNames.at(i).SchemeName);
}
