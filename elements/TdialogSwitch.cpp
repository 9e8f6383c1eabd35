/*
 * Builds a fixed-size dialog that asks whether to switch something on, switch it off or cancel. A
 * large centred label holds the question and has no text until the caller sets Label1. Each button
 * ends the dialog through done() with its own code, Yes, No or Cancel, which the caller reads as
 * the result of exec().
 */
#include "TdialogSwitch.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TdialogSwitch::TdialogSwitch(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("dialogSwitch"));
    setWindowTitle(QStringLiteral("Выберите операцию"));
    // Gives only a title bar and a close button, so there is no minimise or maximise, and the
    // fixed-size hint keeps the frame from resizing on Windows.
    setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    auto* box = new QVBoxLayout(this);
    Label1 = new QLabel(this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setAlignment(Qt::AlignCenter);
    QFont f = Label1->font();
    // A pixel size replaces the label's point size, so the question is 19 pixels high whatever the
    // screen's DPI.
    f.setPixelSize(19);
    Label1->setFont(f);
    box->addWidget(Label1);
    auto* row = new QHBoxLayout;
    OKBtn = new QPushButton(QStringLiteral("Включить"), this);
    Button1 = new QPushButton(QStringLiteral("Отключить"), this);
    CancelBtn = new QPushButton(QStringLiteral("Отменить"), this);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    Button1->setObjectName(QStringLiteral("Button1"));
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    // No default button: Enter must not switch anything by itself.
    for (QPushButton* b : {OKBtn, Button1, CancelBtn}) {
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    box->addLayout(row);
    // Each click closes the dialog at once, and the result is the button's code.
    connect(OKBtn, &QPushButton::clicked, this, [this] { done(Yes); });
    connect(Button1, &QPushButton::clicked, this, [this] { done(No); });
    connect(CancelBtn, &QPushButton::clicked, this, [this] { done(Cancel); });
}
