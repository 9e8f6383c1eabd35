/*
 * A modal dialog that edits one link's IEC 104 parameters. SetParams keeps a pointer to the
 * caller's record and shows a working copy in the edits. Ok first requires t2 to be below t1, then
 * ApplyParams writes the edits straight into the caller's record, turning seconds into
 * milliseconds. The default button refills the working copy with the FillLinkParams defaults, and
 * it is enabled only while the working copy differs from them; this is re-checked on every paint.
 * ShowParams forces the four field sizes, and their edits are disabled.
 */
#include "iec104/FormParam104.h"

#include "platform/Dialogs.h"
#include "platform/ExceptionLog.h"
#include "platform/Formats.h"

#include <QCheckBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <limits>

namespace {
QLineEdit* makeEdit(QWidget* parent, const char* name)
{
    auto* e = new QLineEdit(parent);
    // Object names are set so each edit can be found by name.
    e->setObjectName(QString::fromLatin1(name));
    return e;
}

QGroupBox* group(const QString& title, std::initializer_list<std::pair<QString, QWidget*>> rows)
{
    // The group box is created without a parent; it is reparented when the caller adds it to a
    // layout.
    auto* g = new QGroupBox(title);
    auto* f = new QFormLayout(g);
    for (const auto& r : rows)
        f->addRow(r.first, r.second);
    return g;
}
} // namespace

TFormParam104::TFormParam104(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("FormParam104"));
    setWindowTitle(QStringLiteral("Параметры протокола"));
    setModal(true);

    EditDevName = makeEdit(this, "EditDevName");
    EditHost = makeEdit(this, "EditHost");
    EditPort = makeEdit(this, "EditPort");
    Edit_k = makeEdit(this, "Edit_k");
    Edit_w = makeEdit(this, "Edit_w");
    Edit_t0 = makeEdit(this, "Edit_t0");
    Edit_t1 = makeEdit(this, "Edit_t1");
    Edit_t2 = makeEdit(this, "Edit_t2");
    Edit_t3 = makeEdit(this, "Edit_t3");
    EditRetryCount = makeEdit(this, "EditRetryCount");
    EditRetryTimeout = makeEdit(this, "EditRetryTimeout");
    EditConfirmationTimeout = makeEdit(this, "EditConfirmationTimeout");
    EditTerminationTimeout = makeEdit(this, "EditTerminationTimeout");
    EditSzAsduAddress = makeEdit(this, "EditSzAsduAddress");
    EditSzInfObjddress = makeEdit(this, "EditSzInfObjddress");
    EditSzCOT = makeEdit(this, "EditSzCOT");
    EditSzLinkAddress = makeEdit(this, "EditSzLinkAddress");
    EditCommonASDUAddress = makeEdit(this, "EditCommonASDUAddress");
    EditOriginatorAddress = makeEdit(this, "EditOriginatorAddress");
    EditReceiveBufferLength = makeEdit(this, "EditReceiveBufferLength");
    EditClockSinhronizationTime = makeEdit(this, "EditClockSinhronizationTime");
    // The checkbox shares a row with the clock period edit and a "min" label built further down.
    CheckBoxClockSyn = new QCheckBox(QStringLiteral("Perform every"), this);
    CheckBoxClockSyn->setObjectName(QStringLiteral("CheckBoxClockSyn"));

    // These are placeholder texts only; ShowParams overwrites them with the forced sizes.
    EditSzAsduAddress->setText(QStringLiteral("2"));
    EditSzInfObjddress->setText(QStringLiteral("3"));
    EditSzCOT->setText(QStringLiteral("2"));
    // The field size edits stay read-only, so the sizes ShowParams forces are the ones ApplyParams
    // reads back.
    for (QLineEdit* e : {EditSzAsduAddress, EditSzInfObjddress, EditSzCOT, EditSzLinkAddress})
        e->setEnabled(false);

    auto* tabs = new QTabWidget(this);
    // The pages get no parent here; the tab widget takes them over in addTab.
    auto* page1 = new QWidget;
    auto* l1 = new QVBoxLayout(page1);
    auto* nameForm = new QFormLayout;
    nameForm->addRow(QStringLiteral("Device Name"), EditDevName);
    l1->addLayout(nameForm);
    l1->addWidget(group(QStringLiteral("TCT/IP Parameters"),
                        {{QStringLiteral("Slave Host"), EditHost}, {QStringLiteral("Slave TCP Port"), EditPort}}));
    l1->addWidget(group(QStringLiteral("Window Sizes"), {{QStringLiteral("k"), Edit_k}, {QStringLiteral("w"), Edit_w}}));
    l1->addWidget(group(QStringLiteral("Timeouts (sec)"), {{QStringLiteral("t0"), Edit_t0},
                                                            {QStringLiteral("t1"), Edit_t1},
                                                            {QStringLiteral("t2"), Edit_t2},
                                                            {QStringLiteral("t3"), Edit_t3}}));
    l1->addWidget(group(QStringLiteral("Connection Retries"), {{QStringLiteral("Retry Count"), EditRetryCount},
                                                                {QStringLiteral("Retry Delay (sec)"), EditRetryTimeout}}));
    tabs->addTab(page1, QStringLiteral("Communication Parameters"));

    auto* page2 = new QWidget;
    auto* l2 = new QVBoxLayout(page2);
    l2->addWidget(group(QStringLiteral("Applications Timeouts"),
                        {{QStringLiteral("Confirmation (ms)"), EditConfirmationTimeout},
                         {QStringLiteral("Termination (ms)"), EditTerminationTimeout}}));
    l2->addWidget(group(QStringLiteral("Field Sizes"), {{QStringLiteral("Common ASDU Address"), EditSzAsduAddress},
                                                         {QStringLiteral("Information Object Address"), EditSzInfObjddress},
                                                         {QStringLiteral("Cause of Trannsmition"), EditSzCOT},
                                                         {QStringLiteral("Link Address"), EditSzLinkAddress}}));
    auto* other = new QFormLayout;
    other->addRow(QStringLiteral("Common ASDU Address"), EditCommonASDUAddress);
    other->addRow(QStringLiteral("Originator Address"), EditOriginatorAddress);
    other->addRow(QStringLiteral("Receive Buffer Length"), EditReceiveBufferLength);
    l2->addLayout(other);
    // The group box and label are parented through the layouts they are added to.
    auto* clock = new QGroupBox(QStringLiteral("Clock Sinhronization"));
    auto* cl = new QHBoxLayout(clock);
    cl->addWidget(CheckBoxClockSyn);
    cl->addWidget(EditClockSinhronizationTime);
    cl->addWidget(new QLabel(QStringLiteral("min")));
    l2->addWidget(clock);
    tabs->addTab(page2, QStringLiteral("870 Protocol"));

    m_btnOk = new QPushButton(QStringLiteral("Ok"), this);
    m_btnOk->setObjectName(QStringLiteral("ButtonOk"));
    m_btnCancel = new QPushButton(QStringLiteral("Отмена"), this);
    m_btnCancel->setObjectName(QStringLiteral("ButtonCancel"));
    m_btnDefault = new QPushButton(QStringLiteral("Параметры по умолчанию"), this);
    m_btnDefault->setObjectName(QStringLiteral("ButtonDefault"));
    // With autoDefault off, pressing Enter in an edit does not press any of these buttons, so the
    // dialog can only close through a click.
    m_btnOk->setAutoDefault(false);
    m_btnCancel->setAutoDefault(false);
    m_btnDefault->setAutoDefault(false);
    // Ok and Cancel close the dialog only through these slots, after the checks in ButtonOkClick.
    connect(m_btnOk, &QPushButton::clicked, this, &TFormParam104::ButtonOkClick);
    connect(m_btnCancel, &QPushButton::clicked, this, &TFormParam104::ButtonCancelClick);
    connect(m_btnDefault, &QPushButton::clicked, this, &TFormParam104::ButtonDefaultClick);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_btnDefault);
    buttons->addStretch();
    buttons->addWidget(m_btnOk);
    buttons->addWidget(m_btnCancel);
    auto* top = new QVBoxLayout(this);
    top->addWidget(tabs);
    top->addLayout(buttons);
}

void TFormParam104::SetParams(TIecLinkParams* record)
{
    m_record = record;
    // A null record gives a default-constructed working copy; ApplyParams then has nothing to
    // write to.
    m_work = record ? *record : TIecLinkParams();
    ShowParams(m_work);
    // Reset so that a dialog reused for another record does not report an earlier acceptance.
    m_accepted = false;
    UpdateDefaultButton();
}

void TFormParam104::ShowParams(TIecLinkParams& r)
{
    // The sizes are forced into the record being shown (the working copy): common address 2,
    // object address 3, cause 2, link address 0. Because ApplyParams reads them back, the caller's
    // record ends up with these sizes after Ok.
    r.objectAddressSize = 3;
    r.linkAddressSize = 0;
    r.commonAddressSize = 2;
    r.causeSize = 2;
    EditDevName->setText(r.name);
    EditHost->setText(r.host);
    EditPort->setText(QString::number(r.port));
    Edit_k->setText(QString::number(r.k));
    Edit_w->setText(QString::number(r.w));
    // Timeouts are stored in milliseconds and shown in whole seconds using integer division, so
    // 1500 ms shows as 1 and becomes 1000 ms after Ok.
    Edit_t0->setText(QString::number(r.t0 / 1000));
    Edit_t1->setText(QString::number(r.t1 / 1000));
    Edit_t2->setText(QString::number(r.t2 / 1000));
    Edit_t3->setText(QString::number(r.t3 / 1000));
    EditRetryCount->setText(QString::number(r.retryCount));
    EditRetryTimeout->setText(QString::number(r.retryDelay / 1000));
    // The confirmation and termination timeouts are shown and stored in milliseconds without
    // conversion.
    EditConfirmationTimeout->setText(QString::number(r.confirmationTimeout));
    EditTerminationTimeout->setText(QString::number(r.terminationTimeout));
    EditSzAsduAddress->setText(QString::number(r.commonAddressSize));
    EditSzInfObjddress->setText(QString::number(r.objectAddressSize));
    EditSzCOT->setText(QString::number(r.causeSize));
    EditSzLinkAddress->setText(QString::number(r.linkAddressSize));
    EditCommonASDUAddress->setText(QString::number(r.commonAddress));
    EditOriginatorAddress->setText(QString::number(r.originatorAddress));
    EditReceiveBufferLength->setText(QString::number(r.receiveBufferLength));
    EditClockSinhronizationTime->setText(QString::number(r.clockSyncPeriod));
}

bool TFormParam104::ApplyParams()
{
    // Without a record there is nothing to write, and this counts as success, so Ok still closes
    // the dialog.
    if (!m_record)
        return true;
    TIecLinkParams& r = *m_record;
    auto toInt = [](QLineEdit* e, qint32& out, int factor) {
        qint64 v = 0;
        // The limits are divided by the factor so that v*factor fits in qint32. For seconds
        // (factor 1000) the largest accepted value is 2147483. Text that does not parse or is out
        // of range is logged to error_log.log as an EConvertError.
        if (!kvx::TryStrToInt(e->text(), v) || v < std::numeric_limits<qint32>::min() / qMax(1, factor)
            || v > std::numeric_limits<qint32>::max() / qMax(1, factor)) {
            kvx::appendExceptionLog(QStringLiteral("error_log.log"),
                                    QStringLiteral("'") + e->text() + QStringLiteral("' is not a valid integer value"),
                                    QStringLiteral("EConvertError"));
            return false;
        }
        out = qint32(v * factor);
        return true;
    };
    // The texts are cut to kMaxText and written before any number is checked.
    r.name = EditDevName->text().left(TIecLinkParams::kMaxText);
    r.host = EditHost->text().left(TIecLinkParams::kMaxText);
    // The && chain stops at the first bad edit. Edits before it have already been written into the
    // caller's record, and edits after it keep their old values.
    return toInt(EditPort, r.port, 1) && toInt(Edit_w, r.w, 1) && toInt(Edit_k, r.k, 1) && toInt(Edit_t0, r.t0, 1000)
        && toInt(Edit_t1, r.t1, 1000) && toInt(Edit_t2, r.t2, 1000) && toInt(Edit_t3, r.t3, 1000)
        && toInt(EditRetryCount, r.retryCount, 1) && toInt(EditRetryTimeout, r.retryDelay, 1000)
        && toInt(EditConfirmationTimeout, r.confirmationTimeout, 1)
        && toInt(EditTerminationTimeout, r.terminationTimeout, 1)
        && toInt(EditSzInfObjddress, r.objectAddressSize, 1) && toInt(EditSzLinkAddress, r.linkAddressSize, 1)
        && toInt(EditSzAsduAddress, r.commonAddressSize, 1) && toInt(EditSzCOT, r.causeSize, 1)
        && toInt(EditCommonASDUAddress, r.commonAddress, 1) && toInt(EditOriginatorAddress, r.originatorAddress, 1)
        && toInt(EditReceiveBufferLength, r.receiveBufferLength, 1)
        && toInt(EditClockSinhronizationTime, r.clockSyncPeriod, 1);
}

void TFormParam104::ButtonOkClick()
{
    // The standard asks for t2 < t1: acknowledgements must go before the
    // peer gives up waiting for them. Nothing is written otherwise.
    qint64 t1 = 0, t2 = 0;
    // The check applies only when both texts parse as integers; t2 equal to t1 is refused too.
    // Unparsable text goes on to ApplyParams, which logs it.
    if (kvx::TryStrToInt(Edit_t1->text(), t1) && kvx::TryStrToInt(Edit_t2->text(), t2) && t2 >= t1) {
        kvx::dialogs().messageBox(QStringLiteral("Таймаут t2 (%1 с) должен быть меньше t1 (%2 с).").arg(t2).arg(t1),
                                  QStringLiteral("Параметры протокола"), kvx::MsgIcon::Warning, kvx::MbOk);
        Edit_t2->setFocus();
        return;
    }
    // A failed conversion keeps the dialog open with no message shown; the reason is only written
    // to the log.
    if (!ApplyParams())
        return;
    // m_accepted is set before accept(), so it is already true when the dialog returns.
    m_accepted = true;
    accept();
}

void TFormParam104::ButtonCancelClick()
{
    // The caller's record is untouched unless an earlier Ok attempt got partway through
    // ApplyParams.
    reject();
}

void TFormParam104::ButtonDefaultClick()
{
    // Only the working copy and the edits change; the caller's record takes the defaults only if
    // Ok then succeeds.
    FillLinkParams(m_work, 104, QStringLiteral("127.0.0.1"), TIecLinkParams::kDefaultPort, TIecLinkParams::kDefaultK,
                   TIecLinkParams::kDefaultW);
    ShowParams(m_work);
    UpdateDefaultButton();
    // The repaint also runs UpdateDefaultButton through paintEvent.
    update();
}

void TFormParam104::UpdateDefaultButton()
{
    // A copy filled with the defaults is compared field by field. Only host, port, t0 to t3, k, w
    // and the common address count, so a changed name or retry count leaves the button disabled.
    // Typing into the edits does not change m_work, so the button follows the working copy, not
    // the visible text.
    TIecLinkParams d = m_work;
    FillLinkParams(d, 104, QStringLiteral("127.0.0.1"), TIecLinkParams::kDefaultPort, TIecLinkParams::kDefaultK,
                   TIecLinkParams::kDefaultW);
    const bool same = d.host == m_work.host && d.port == m_work.port && d.t0 == m_work.t0 && d.t1 == m_work.t1
        && d.t2 == m_work.t2 && d.t3 == m_work.t3 && d.k == m_work.k && d.w == m_work.w
        && d.commonAddress == m_work.commonAddress;
    m_btnDefault->setEnabled(!same);
}

void TFormParam104::paintEvent(QPaintEvent* e)
{
    // Re-checking on each paint keeps the button's state current without connecting to every edit.
    UpdateDefaultButton();
    QDialog::paintEvent(e);
}
