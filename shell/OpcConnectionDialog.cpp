/*
 * Builds a dialog for choosing one item of an OPC server or typing it by hand. The constructor
 * connects through kvx::opc::transport() once and browses the item ids into m_items. When there is
 * no server name, no connection or no items, it shows the reason in StatusText and hides the list,
 * leaving only the item field. Picking a row copies its text into ItemEdit, the find field hides
 * rows that do not match, and itemText() gives the result once the dialog closes.
 */
#include "OpcConnectionDialog.h"

#include "FailureWords.h"
#include "Opc.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

TOpcConnectionDialog::TOpcConnectionDialog(const QString& serverName, const QString& computerName, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Подключение к OPC-серверу"));
    setWindowFlag(Qt::WindowContextHelpButtonHint, false);
    // A blank computer name is only displayed as this computer; the untrimmed original is what
    // connect() receives.
    const QString computer = computerName.trimmed().isEmpty() ? QStringLiteral("этот компьютер") : computerName;
    ServerText = new QLabel(QStringLiteral("Сервер: <b>%1</b><br>Компьютер: <b>%2</b>")
                                .arg(serverName.toHtmlEscaped(), computer.toHtmlEscaped()),
                            this);
    ServerText->setTextFormat(Qt::RichText);
    StatusText = new QLabel(this);
    StatusText->setWordWrap(true);
    StatusText->setStyleSheet(QStringLiteral("QLabel { color: #8b0000; }"));
    StatusText->hide();
    FindEdit = new QLineEdit(this);
    FindEdit->setClearButtonEnabled(true);
    FindEdit->setPlaceholderText(QStringLiteral("часть имени элемента"));
    ItemList = new QListWidget(this);
    ItemEdit = new QLineEdit(this);
    ItemEdit->setPlaceholderText(QStringLiteral("Группа.Имя"));
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OkButton = box->button(QDialogButtonBox::Ok);
    CancelButton = box->button(QDialogButtonBox::Cancel);

    auto* form = new QFormLayout;
    form->addRow(QStringLiteral("Найти:"), FindEdit);
    auto* all = new QVBoxLayout(this);
    all->addWidget(ServerText);
    all->addWidget(StatusText);
    all->addLayout(form);
    all->addWidget(ItemList, 1);
    auto* item = new QFormLayout;
    item->addRow(QStringLiteral("Элемент:"), ItemEdit);
    all->addLayout(item);
    all->addWidget(box);
    resize(460, 420);

    QString reason;
    // No connection is tried for a blank server name. The server object is local, so the
    // connection is released when the constructor returns; only the browsed names are kept.
    std::unique_ptr<kvx::opc::IServer> server =
        serverName.trimmed().isEmpty() ? nullptr : kvx::opc::transport().connect(serverName, computerName, &reason);
    if (server)
        m_items = server->browseItemIds();
    QString status;
    if (serverName.trimmed().isEmpty())
        status = QStringLiteral("Сервер не выбран.");
    else if (!server)
        status = QStringLiteral("Сервер недоступен") + (reason.isEmpty() ? QString() : QStringLiteral(": ") + kvx::afterColon(reason))
                 + QLatin1Char('.');
    else if (m_items.isEmpty())
        status = QStringLiteral("Сервер не сообщил своих элементов.");
    // Any non-empty status means there is nothing to choose from, and the message always ends by
    // telling the user the name can be typed.
    if (!status.isEmpty()) {
        StatusText->setText(status + QStringLiteral(" Имя элемента можно ввести вручную."));
        StatusText->show();
        // Nothing to choose from: only the item's own field.
        FindEdit->setEnabled(false);
        ItemList->setEnabled(false);
        form->setRowVisible(FindEdit, false);
        ItemList->hide();
        resize(460, 160);
        ItemEdit->setFocus();
    } else {
        ItemList->addItems(m_items);
        FindEdit->setFocus();
    }

    // Case-insensitive substring filter; an empty text matches every row, so clearing the field
    // shows the whole list again.
    connect(FindEdit, &QLineEdit::textChanged, this, [this](const QString& text) {
        for (int i = 0; i < ItemList->count(); ++i)
            ItemList->item(i)->setHidden(!ItemList->item(i)->text().contains(text, Qt::CaseInsensitive));
    });
    connect(ItemList, &QListWidget::currentTextChanged, ItemEdit, &QLineEdit::setText);
    // A double click fills the field and accepts in one step, so the caller reads the clicked
    // item.
    connect(ItemList, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* i) {
        ItemEdit->setText(i->text());
        accept();
    });
    connect(box, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QString TOpcConnectionDialog::itemText() const
{
    // Surrounding spaces are dropped; an untouched field gives an empty string.
    return ItemEdit->text().trimmed();
}
