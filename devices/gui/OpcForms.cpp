/*
 * Provides two OPC windows: TFormOPC, a stay-on-top list of log lines, and TRedOPC_Dialog, which
 * edits one OPCservertype. EditOpcConnection loads the record into the dialog and shows it until
 * the engineer cancels or store accepts the fields. The server combo is refilled from the named
 * computer each time it is pressed.
 */
#include "OpcForms.h"

#include "opc/OpcServerList.h"
#include "platform/Dialogs.h"
#include "platform/Opc.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QEvent>
#include <QFormLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QSpinBox>
#include <QVBoxLayout>

TFormOPC::TFormOPC(QWidget* parent) : QWidget(parent, Qt::Window | Qt::WindowStaysOnTopHint)
{
    setObjectName(QStringLiteral("FormOPC"));
    setWindowTitle(QStringLiteral("История обновления OPC"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    Writel = new QListWidget(this);
    layout->addWidget(Writel);
    resize(600, 400);
}

void TFormOPC::addLine(const QString& line)
{
    // The check comes before the add, so the list grows to 1001 lines; the next line clears it and
    // starts it again at one.
    if (Writel->count() > MaxLines)
        Writel->clear();
    Writel->addItem(line);
}

TRedOPC_Dialog::TRedOPC_Dialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("RedOPC_Dialog"));
    setWindowTitle(QStringLiteral("Параметры OPC-сервера"));
    auto* form = new QFormLayout(this);
    Comp_Name = new QLineEdit(this);
    form->addRow(QStringLiteral("Имя компьютера"), Comp_Name);
    Servername_B = new QComboBox(this);
    Servername_B->setEditable(true);
    form->addRow(QStringLiteral("Имя сервера"), Servername_B);
    Interv_OPC = new QSpinBox(this);
    Interv_OPC->setRange(100, 600000);
    Interv_OPC->setValue(500);
    Interv_OPC->setSuffix(QStringLiteral(" мс"));
    form->addRow(QStringLiteral("Интервал обновления"), Interv_OPC);
    auto* buttons = new QDialogButtonBox(this);
    buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    buttons->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    form->addRow(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The list of servers is asked for when the engineer opens it.
    class DropDown : public QObject {
    public:
        explicit DropDown(TRedOPC_Dialog* d) : QObject(d), m_d(d) {}
        // Returning false lets the press reach the combo box, so its list opens after it has been
        // refilled.
        bool eventFilter(QObject*, QEvent* e) override
        {
            if (e->type() == QEvent::MouseButtonPress)
                m_d->Servername_BDropDown();
            return false;
        }
    private:
        TRedOPC_Dialog* m_d;
    };
    // The filter is a child of the dialog and is deleted with it.
    Servername_B->installEventFilter(new DropDown(this));
}

void TRedOPC_Dialog::load(const OPCservertype& s)
{
    Comp_Name->setText(s.Comp_Name);
    Servername_B->setCurrentText(s.Servername_B);
    // A stored rate of 0 is shown as the default 500 ms.
    Interv_OPC->setValue(s.Interv_OPC == 0 ? 500 : s.Interv_OPC);
}

bool TRedOPC_Dialog::store(OPCservertype& s) const
{
    const int rate = Interv_OPC->value();
    if (rate < 100 || rate > 600000) {
        kvx::dialogs().messageBox(QStringLiteral("Интервал обновления должен быть от 100 до 600000 мс"),
                                  windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
        return false;
    }
    s.Comp_Name = Comp_Name->text();
    s.Servername_B = Servername_B->currentText();
    s.Interv_OPC = rate;
    return true;
}

void TRedOPC_Dialog::Servername_BDropDown()
{
    const QString computer = Comp_Name->text();
    TOPCServerList list(computer, {kvx::opc::kCategoryDA20, kvx::opc::kCategoryDA30, kvx::opc::kCategoryDA10});
    bool reached = true;
    // reached starts true, and the list is replaced only when it is still true; otherwise a
    // message names the computer and the combo keeps its entries.
    list.Refresh(&reached);
    if (!reached) {
        kvx::dialogs().showMessage(QStringLiteral("Не найден компьютер ") + computer);
        return;
    }
    // The typed or chosen server name is kept across the refill, even when the new list lacks it.
    const QString current = Servername_B->currentText();
    Servername_B->clear();
    Servername_B->addItems(list.GetServers());
    Servername_B->setCurrentText(current);
}

bool EditOpcConnection(OPCservertype& s, QWidget* parent)
{
    TRedOPC_Dialog dlg(parent);
    dlg.load(s);
    // A refused rate shows the dialog again with the entered fields intact. s is written only by a
    // store that succeeds, so a cancel leaves it as it was.
    for (;;) {
        if (kvx::dialogs().execDialog(dlg) != QDialog::Accepted)
            return false;
        if (dlg.store(s))
            return true;
    }
}
