/*
 * Builds the script editors and the timer list dialog, plus the commands in namespace scripts that
 * open them. Before an editor opens, collectNames has ScriptEngine refresh the pick list, and
 * rt.PickListNames and rt.EditorScriptWords then go to the editor as completion names. Comma-text
 * scripts pass through script::ReadCommaText into editor lines and back through
 * script::WriteCommaText. Element scripts live in the element's HelpKeyword property as CR LF
 * terminated lines. TRedTimer edits a ScriptTimerList in place.
 */
#include "ScriptDialogs.h"

#include "Dialogs.h"
#include "Runtime.h"
#include "ScriptEngine.h"
#include "ScriptText.h"
#include "ScriptTimers.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

#include <climits>

namespace {

// This terminator is appended after every line, the last one included, when an element script is
// stored.
const QString CrLf = QStringLiteral("\r\n");

// The row of OK and Отмена under an editor.
QHBoxLayout* okCancelRow(QDialog* d, QPushButton*& ok, QPushButton*& cancel)
{
    auto* row = new QHBoxLayout;
    row->addStretch();
    ok = new QPushButton(QStringLiteral("OK"), d);
    ok->setObjectName(QStringLiteral("Button1"));
    // Neither button is or becomes the dialog's default, so no Return key press is turned into a
    // click on OK.
    ok->setDefault(false);
    ok->setAutoDefault(false);
    cancel = new QPushButton(QStringLiteral("Отмена"), d);
    cancel->setObjectName(QStringLiteral("Button2"));
    cancel->setAutoDefault(false);
    row->addWidget(ok);
    row->addWidget(cancel);
    // OK and Отмена end the dialog with Accepted and Rejected; callers compare execDialog's result
    // with QDialog::Accepted.
    QObject::connect(ok, &QPushButton::clicked, d, &QDialog::accept);
    QObject::connect(cancel, &QPushButton::clicked, d, &QDialog::reject);
    return row;
}

TScriptMemo* newScriptMemo(QWidget* parent)
{
    auto* m = new TScriptMemo(parent);
    m->setObjectName(QStringLiteral("ScriptMemo1"));
    return m;
}

QStringList editorNames(const QStringList& pickListNames, const QStringList& scriptWords)
{
    // Pick list names come first; names found in both lists are kept twice.
    return pickListNames + scriptWords;
}

// The pick lists of the editors, refreshed before one opens.
void collectNames(ScriptEngine& engine, Runtime& rt, QStringList& pick, QStringList& words)
{
    // The engine is asked first, and rt's lists are copied only after that refresh.
    engine.CollectPickListNames();
    pick = rt.PickListNames;
    words = rt.EditorScriptWords;
}

} // namespace

// ------------------------------------------------------------------ TRedScriptTX

TRedScriptTX::TRedScriptTX(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("RedScriptTX"));
    setWindowTitle(QStringLiteral("Редактор сценариев"));
    auto* layout = new QVBoxLayout(this);
    ScriptMemo1 = newScriptMemo(this);
    layout->addWidget(ScriptMemo1, 1);
    layout->addLayout(okCancelRow(this, Button1, Button2));
    resize(640, 420);
    ScriptMemo1->setFocus();
}

void TRedScriptTX::setNames(const QStringList& pickListNames, const QStringList& scriptWords)
{
    const QStringList names = editorNames(pickListNames, scriptWords);
    // One combined list serves as both the memo's script constants and its helper list.
    ScriptMemo1->setScriptConstant(names);
    ScriptMemo1->setHelperList(names);
}

// ------------------------------------------------------------------ TRedScripts2

TRedScripts2::TRedScripts2(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("RedScripts2"));
    setWindowTitle(QStringLiteral("Редактор сценариев"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QVBoxLayout(this);
    PageControl1 = new QTabWidget(this);
    auto* page = new QWidget;
    auto* pageLayout = new QVBoxLayout(page);
    pageLayout->setContentsMargins(2, 2, 2, 2);
    ScriptMemo1 = newScriptMemo(page);
    pageLayout->addWidget(ScriptMemo1);
    PageControl1->addTab(page, QStringLiteral("Редактор сценариев"));
    layout->addWidget(PageControl1, 1);
    layout->addLayout(okCancelRow(this, Button1, Button2));
    // This is connected after okCancelRow's accept connection, so an OK click runs accept() first
    // and store() second, both within the same click. Отмена never writes to the element.
    connect(Button1, &QPushButton::clicked, this, &TRedScripts2::store);
    resize(640, 420);
    ScriptMemo1->setFocus();
}

void TRedScripts2::setNames(const QStringList& pickListNames, const QStringList& scriptWords)
{
    const QStringList names = editorNames(pickListNames, scriptWords);
    ScriptMemo1->setScriptConstant(names);
    ScriptMemo1->setHelperList(names);
}

void TRedScripts2::setTarget(QObject* element)
{
    m_target = element;
    if (!element)
        return;
    const QString keyword = element->property("HelpKeyword").toString();
    // An element with no script gets a single line holding one space.
    QStringList lines = keyword.isEmpty() ? QStringList{QStringLiteral(" ")} : script::SplitScriptLines(keyword);
    // The stored text ends with CR LF after its last line: no extra empty line.
    if (lines.size() > 1 && lines.back().isEmpty() && keyword.endsWith(QLatin1Char('\n')))
        lines.removeLast();
    ScriptMemo1->setLines(lines);
    // The title names the element's C++ class and its object name, separated by three spaces.
    setWindowTitle(QStringLiteral("Редактор сценариев: ") + QString::fromLatin1(element->metaObject()->className()) +
                   QStringLiteral("   ") + element->objectName());
}

void TRedScripts2::store()
{
    if (!m_target)
        return;
    QString text;
    // Every line gets CR LF, the last one included: the lines x=1 and y give "x=1\r\ny\r\n", which
    // setTarget trims back to two lines.
    for (const QString& line : ScriptMemo1->Lines())
        text += line + CrLf;
    m_target->setProperty("HelpKeyword", text);
}

// ------------------------------------------------------------------ TRedScripttim

TRedScripttim::TRedScripttim(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("RedScripttim"));
    setWindowTitle(QStringLiteral("Редактор скриптов таймера"));
    auto* grid = new QGridLayout(this);
    Memo1 = new QPlainTextEdit(this);
    Memo1->setObjectName(QStringLiteral("Memo1"));
    Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
    Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    Memo1->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // A fixed-pitch font keeps script columns aligned; the style hint lets Qt substitute another
    // typewriter font where Courier New is missing.
    QFont mono(QStringLiteral("Courier New"));
    mono.setStyleHint(QFont::TypeWriter);
    mono.setPixelSize(13);
    Memo1->setFont(mono);

    auto* intervalRow = new QHBoxLayout;
    intervalRow->addWidget(new QLabel(QStringLiteral("Интервал"), this));
    SpinEdit1 = new QSpinBox(this);
    SpinEdit1->setObjectName(QStringLiteral("SpinEdit1"));
    // The interval has no bounds of its own: any int, negative ones included, can be entered and
    // goes to setInterval as it is.
    SpinEdit1->setRange(INT_MIN, INT_MAX);
    SpinEdit1->setMinimumWidth(100);
    intervalRow->addWidget(SpinEdit1);
    intervalRow->addWidget(new QLabel(QStringLiteral("милисекунд"), this));
    intervalRow->addStretch();

    Memo2 = new QPlainTextEdit(this);
    Memo2->setObjectName(QStringLiteral("Memo2"));
    Memo2->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Memo2 only shows the script words for the user to copy into Memo1; nothing here reads it
    // back.
    Memo2->setReadOnly(true);

    grid->addWidget(Memo1, 0, 0, 3, 1);
    grid->addLayout(intervalRow, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Процедуры и переменные для копирования"), this), 1, 1);
    grid->addWidget(Memo2, 2, 1);
    grid->setColumnStretch(0, 3);
    grid->setColumnStretch(1, 2);
    grid->setRowStretch(2, 1);
    QPushButton* ok = nullptr;
    QPushButton* cancel = nullptr;
    grid->addLayout(okCancelRow(this, ok, cancel), 3, 0, 1, 2);
    Button1 = ok;
    Button2 = cancel;
    resize(760, 420);
}

QStringList TRedScripttim::scriptLines() const
{
    QString text = Memo1->toPlainText();
    // An empty editor gives an empty list, not one empty line.
    if (text.isEmpty())
        return {};
    // Only one trailing newline is dropped: "a\nb\n" gives a and b, while "a\n\n" gives a and an
    // empty line.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text.split(QLatin1Char('\n'));
}

void TRedScripttim::setScriptLines(const QStringList& lines)
{
    Memo1->setPlainText(lines.join(QLatin1Char('\n')));
}

// ------------------------------------------------------------------ TRedTimer

TRedTimer::TRedTimer(ScriptTimerList& timers, ScriptEngine& engine, Runtime& rt, QWidget* parent)
    : QDialog(parent)
    , m_timers(timers)
    , m_engine(engine)
    , m_rt(rt)
{
    // timers, engine and rt are held by reference, so they must outlive the dialog.
    setObjectName(QStringLiteral("RedTimer"));
    setWindowTitle(QStringLiteral("Список таймеров"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    auto* layout = new QHBoxLayout(this);
    ListBox1 = new QListWidget(this);
    ListBox1->setObjectName(QStringLiteral("ListBox1"));
    layout->addWidget(ListBox1, 1);
    auto* buttons = new QVBoxLayout;
    auto button = [this, buttons](const QString& name, const QString& text) {
        auto* b = new QPushButton(text, this);
        b->setObjectName(name);
        b->setAutoDefault(false);
        buttons->addWidget(b);
        return b;
    };
    // Only OK is the default; autoDefault is off on every button, so moving focus does not change
    // which button Return presses.
    ButtonOk = button(QStringLiteral("BitBtn1"), QStringLiteral("OK"));
    ButtonOk->setDefault(true);
    ButtonCancel = button(QStringLiteral("BitBtn2"), QStringLiteral("Отмена"));
    buttons->addSpacing(12);
    Button1 = button(QStringLiteral("Button1"), QStringLiteral("Добавить"));
    Button2 = button(QStringLiteral("Button2"), QStringLiteral("Удалить"));
    Button3 = button(QStringLiteral("Button3"), QStringLiteral("Програм-ть"));
    buttons->addStretch();
    layout->addLayout(buttons);
    connect(ButtonOk, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(Button1, &QPushButton::clicked, this, &TRedTimer::Button1Click);
    connect(Button2, &QPushButton::clicked, this, &TRedTimer::Button2Click);
    connect(Button3, &QPushButton::clicked, this, &TRedTimer::Button3Click);
    connect(ListBox1, &QListWidget::itemDoubleClicked, this, [this] { Button3Click(); });
    resize(360, 260);
    // List rows follow the order of m_timers, and the delete and edit handlers rely on row i being
    // timer i.
    refill();
}

void TRedTimer::refill()
{
    ListBox1->clear();
    for (int i = 0; i < m_timers.count(); ++i)
        ListBox1->addItem(m_timers.at(i).name);
}

void TRedTimer::Button1Click()
{
    // The proposal counts the rows: with 3 timers listed it is Gl_Timer4.
    const QString proposed = QStringLiteral("Gl_Timer") + QString::number(ListBox1->count() + 1);
    QString name = proposed;
    // Like the input box it stands for: cancelling gives the proposal back.
    if (!kvx::dialogs().inputQuery(QStringLiteral("Введите имя нового таймера"), QStringLiteral("Имя таймера"), name))
        name = proposed;
    name = name.trimmed();
    if (name.isEmpty())
        return;
    // When addNew returns false, the user is told the name is taken and nothing is added.
    // Otherwise the timer is in m_timers at once, so cancelling the list dialog later does not
    // undo it.
    if (!m_timers.addNew(name)) {
        kvx::dialogs().showMessage(QStringLiteral("Уже есть таймер с таким именем"));
        return;
    }
    ListBox1->addItem(name);
    ListBox1->setCurrentRow(ListBox1->count() - 1);
}

void TRedTimer::Button2Click()
{
    const int row = ListBox1->currentRow();
    // Acts only on a current row that is also selected.
    if (row < 0 || !ListBox1->currentItem() || !ListBox1->currentItem()->isSelected())
        return;
    // The row must still name the same timer at the same index; otherwise nothing is removed.
    if (row >= m_timers.count() || ListBox1->item(row)->text() != m_timers.at(row).name) {
        kvx::dialogs().showMessage(QStringLiteral("Что-то не то. Ошибка!!!"));
        return;
    }
    m_timers.removeAt(row);
    // Rebuilding the list keeps the rows aligned with m_timers after the removal.
    refill();
}

void TRedTimer::Button3Click()
{
    const int row = ListBox1->currentRow();
    if (row < 0 || row >= m_timers.count() || !ListBox1->currentItem() || !ListBox1->currentItem()->isSelected())
        return;
    QStringList pick;
    QStringList words;
    collectNames(m_engine, m_rt, pick, words);
    TRedScripttim form(this);
    form.Memo2->setPlainText(words.join(QLatin1Char('\n')));
    // The script is stored as comma text and becomes editor lines here; it is written back with
    // WriteCommaText on OK.
    form.setScriptLines(script::ReadCommaText(m_timers.at(row).timer.Script));
    form.SpinEdit1->setValue(m_timers.interval(row));
    form.setWindowTitle(QStringLiteral("Редактор скриптов таймера ") + m_timers.at(row).name);
    m_editing = row;
    // The name is kept so the result can be matched to its timer after the form closes.
    const QString name = m_timers.at(row).name;
    if (kvx::dialogs().execDialog(form) != QDialog::Accepted)
        return;
    // The list may have changed while the form was open.
    const int at = m_timers.indexOf(name);
    // A timer that was removed or renamed in the meantime loses the edits.
    if (at < 0)
        return;
    m_timers.at(at).timer.Script = script::WriteCommaText(form.scriptLines());
    m_timers.setInterval(at, form.SpinEdit1->value());
}

// ------------------------------------------------------------------ commands

namespace scripts {

void N50Click(ScriptTimerList& timers, ScriptEngine& engine, Runtime& rt, QWidget* parent)
{
    TRedTimer form(timers, engine, rt, parent);
    form.refill();
    // The result is ignored: adds and deletes were already applied to timers, and each script edit
    // was saved when its own form was accepted.
    kvx::dialogs().execDialog(form);
}

bool editCommaScript(ScriptEngine& engine, Runtime& rt, const QString& caption, QString& script, QWidget* parent)
{
    QStringList pick;
    QStringList words;
    collectNames(engine, rt, pick, words);
    TRedScriptTX form(parent);
    // An empty caption keeps the editor's default title.
    if (!caption.isEmpty())
        form.setWindowTitle(caption);
    form.setNames(pick, words);
    form.ScriptMemo1->setLines(script::ReadCommaText(script));
    // On cancel, script is left as it was.
    if (kvx::dialogs().execDialog(form) != QDialog::Accepted)
        return false;
    script = script::WriteCommaText(form.ScriptMemo1->Lines());
    return true;
}

bool editStartupScript(ScriptEngine& engine, Runtime& rt, QString& startupScript, QWidget* parent)
{
    // An empty startup script is replaced by a quoted space before editing, and stays replaced
    // even if the editor is cancelled.
    if (startupScript.isEmpty())
        startupScript = QStringLiteral("\" \"");
    return editCommaScript(engine, rt, QStringLiteral("Стартовые события"), startupScript, parent);
}

bool editElementScript(ScriptEngine& engine, Runtime& rt, QObject* element, QWidget* parent)
{
    // Without an element nothing opens and false is returned.
    if (!element)
        return false;
    QStringList pick;
    QStringList words;
    collectNames(engine, rt, pick, words);
    TRedScripts2 form(parent);
    form.setNames(pick, words);
    form.setTarget(element);
    // On OK, the form's store() has written the script into the element's HelpKeyword; the return
    // value only reports which button closed the form.
    return kvx::dialogs().execDialog(form) == QDialog::Accepted;
}

} // namespace scripts
