/*
 * Builds the page-properties dialog for a scheme window: a name field and three kind buttons in
 * one group box, the third kept hidden. fill puts a name and a kind into the controls and also
 * remembers the kind. schemeKind reads the kind back from whichever button is checked, and falls
 * back to the remembered kind when none is. OK runs the name through nameRefusal and closes only
 * when that returns an empty string; otherwise it warns and leaves the dialog open for another
 * try.
 */
#include "TSvva.h"

#include <Cp1251.h>
#include <Dialogs.h>

#include <QFile>

#include <QDialogButtonBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

TSvva::TSvva(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("Svva"));
    setWindowTitle(QStringLiteral("Свойства страницы"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(QStringLiteral("Русское название схемы"), this));
    NamePS = new QLineEdit(this);
    NamePS->setObjectName(QStringLiteral("NamePS"));
    NamePS->setMinimumWidth(320);
    layout->addWidget(NamePS);
    auto* kind = new QGroupBox(this);
    auto* kindLayout = new QVBoxLayout(kind);
    RunTimeScheme = new QRadioButton(QStringLiteral("Схема RunTime (не для WEB)"), kind);
    RunTimeScheme->setObjectName(QStringLiteral("RunTimeScheme"));
    WebScheme = new QRadioButton(QStringLiteral("Схема для WEB (упрощенная)"), kind);
    WebScheme->setObjectName(QStringLiteral("WebScheme"));
    AdjacentScheme = new QRadioButton(QStringLiteral("Схема примыкания к ЭЭС."), kind);
    AdjacentScheme->setObjectName(QStringLiteral("AdjacentScheme"));
    // Hidden but still in the group, so fill can check it for a scheme of kind 2 and schemeKind
    // then returns 2 for it.
    AdjacentScheme->hide();
    kindLayout->addWidget(RunTimeScheme);
    kindLayout->addWidget(WebScheme);
    kindLayout->addWidget(AdjacentScheme);
    layout->addWidget(kind);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    OKBtn = buttons->button(QDialogButtonBox::Ok);
    OKBtn->setObjectName(QStringLiteral("OKBtn"));
    CancelBtn = buttons->button(QDialogButtonBox::Cancel);
    CancelBtn->setObjectName(QStringLiteral("CancelBtn"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

void TSvva::fill(const QString& schemeName, int schemeKind)
{
    NamePS->setText(schemeName);
    // A kind outside 0..2 (say 5) checks none of the buttons below; remembering it here lets
    // schemeKind give 5 back unchanged.
    m_kind = schemeKind;
    RunTimeScheme->setChecked(schemeKind == 0);
    WebScheme->setChecked(schemeKind == 1);
    AdjacentScheme->setChecked(schemeKind == 2);
}

QString TSvva::schemeName() const
{
    return NamePS->text();
}

int TSvva::schemeKind() const
{
    if (WebScheme->isChecked())
        return 1;
    if (AdjacentScheme->isChecked())
        return 2;
    if (RunTimeScheme->isChecked())
        return 0;
    return m_kind; // a kind the dialog does not know stays as it was

}

QString TSvva::nameRefusal(const QString& name)
{
    // The first bad character ends the check. A tab, for example, is below 32: the message then
    // shows an empty sign and the code 0009 (hex, upper case, padded to four digits).
    for (const QChar c : name)
        if (!kvx::isCp1251Char(c) || c.unicode() < 32)
            return QStringLiteral("Название схемы «%1» не принято: знак «%2» (U+%3) не записать в файл схемы, "
                                  "который хранит текст в кодировке Windows-1251. Замените его.")
                .arg(name, c.unicode() < 32 ? QString() : QString(c))
                .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, QLatin1Char('0')));
    // The limit counts bytes of the name encoded the way a file name is, not characters. The
    // message's rough letter count is MaxNameBytes / 2 = 235 / 2 = 117, taking two bytes for each
    // Russian letter.
    const int bytes = int(QFile::encodeName(name).size());
    if (bytes > MaxNameBytes)
        return QStringLiteral("Название схемы не принято: оно слишком длинное для имени файла схемы "
                              "(%1 знаков). Сократите его примерно до %2 русских букв.")
            .arg(name.size())
            .arg(MaxNameBytes / 2);
    return QString();
}

void TSvva::accept()
{
    // schemeName reads the field as typed, so the check sees exactly what would name the file.
    const QString refusal = nameRefusal(schemeName());
    if (!refusal.isEmpty()) {
        // The reason is shown with the dialog's own title as caption; focus returns to the name so
        // it can be corrected at once.
        kvx::dialogs().messageBox(refusal, windowTitle(), kvx::MsgIcon::Warning, kvx::MbOk);
        NamePS->setFocus();
        return;
    }
    QDialog::accept();
}
