/*
 * Builds the three recording dialogs from shared helpers: a check list of names, a pair of mode
 * radio buttons, an OK/Cancel box and a millisecond spin box. FillCheckList and TickedNames move
 * names in and out of a check list, so a caller fills the list, runs the dialog and reads the
 * ticked names back. ShowDataArchivingDialog does the whole round trip for TArchtfile: it fills
 * the dialog from Runtime's file-archive fields and writes them back only on OK.
 */
#include "RecordingDialogs.h"

#include "Dialogs.h"
#include "Runtime.h"
#include "Tx2.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {

QListWidget* checkList(QWidget* parent)
{
    auto* list = new QListWidget(parent);
    list->setObjectName(QStringLiteral("CheckBox"));
    list->setMinimumSize(260, 260);
    return list;
}

// Both buttons share one group box, so Qt keeps them exclusive; neither is checked here, which is
// why mode() can return 0.
QGroupBox* modeBox(QWidget* parent, QRadioButton*& interval, QRadioButton*& onChange)
{
    auto* box = new QGroupBox(QStringLiteral("Запись"), parent);
    auto* l = new QVBoxLayout(box);
    interval = new QRadioButton(QStringLiteral("Заданный промежуток"), box);
    interval->setObjectName(QStringLiteral("Interval"));
    onChange = new QRadioButton(QStringLiteral("При изменении значения переменной"), box);
    onChange->setObjectName(QStringLiteral("OnChange"));
    l->addWidget(interval);
    l->addWidget(onChange);
    return box;
}

QDialogButtonBox* okCancel(QDialog* d, QPushButton*& ok, QPushButton*& cancel)
{
    // Accepted and rejected are wired to accept() and reject(), so callers only need to test the
    // exec result.
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, d);
    ok = buttons->button(QDialogButtonBox::Ok);
    ok->setObjectName(QStringLiteral("OKBtn"));
    cancel = buttons->button(QDialogButtonBox::Cancel);
    cancel->setObjectName(QStringLiteral("CancelBtn"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, d, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, d, &QDialog::reject);
    return buttons;
}

QSpinBox* msSpin(QWidget* parent)
{
    auto* s = new QSpinBox(parent);
    s->setObjectName(QStringLiteral("Interv"));
    // The upper bound of 86,400,000 ms is 24 hours; the value cannot go below 1 ms, and 1000 ms is
    // shown until the caller sets one.
    s->setRange(1, 86400000);
    s->setValue(1000);
    s->setSuffix(QStringLiteral(" мс"));
    return s;
}

} // namespace

void FillCheckList(QListWidget* list, const QStringList& names, const QStringList& ticked)
{
    // The list is rebuilt from scratch. A name is ticked only on an exact, case-sensitive match in
    // ticked, and a name repeated in names gets one row for each occurrence.
    list->clear();
    for (const QString& n : names) {
        auto* item = new QListWidgetItem(n, list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        item->setCheckState(ticked.contains(n) ? Qt::Checked : Qt::Unchecked);
    }
}

QStringList TickedNames(const QListWidget* list)
{
    // Rows are read top to bottom, so the result keeps the order FillCheckList was given.
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        if (list->item(i)->checkState() == Qt::Checked)
            out << list->item(i)->text();
    return out;
}

Ttfile::Ttfile(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("tfile"));
    setWindowTitle(QStringLiteral("Сохранение значений переменных в файл"));
    auto* layout = new QHBoxLayout(this);
    CheckBox = checkList(this);
    layout->addWidget(CheckBox, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Путь к файлу с данными"), this));
    auto* fileRow = new QHBoxLayout;
    ToF = new QLineEdit(this);
    ToF->setObjectName(QStringLiteral("ToF"));
    ToF->setMinimumWidth(240);
    Browse = new QPushButton(QStringLiteral("Обзор"), this);
    Browse->setObjectName(QStringLiteral("Browse"));
    fileRow->addWidget(ToF);
    fileRow->addWidget(Browse);
    right->addLayout(fileRow);
    right->addWidget(new QLabel(QStringLiteral("Интервал"), this));
    Interv = msSpin(this);
    right->addWidget(Interv);
    right->addWidget(modeBox(this, Interval, OnChange));
    right->addStretch(1);
    right->addWidget(okCancel(this, OKBtn, CancelBtn));
    layout->addLayout(right);
    // A cancelled file chooser returns an empty name, which leaves the current path in ToF.
    connect(Browse, &QPushButton::clicked, this, [this] {
        const QString f = kvx::dialogs().openFileName(QStringLiteral("Файл с данными"), QString(),
                                                      QStringLiteral("Все файлы (*)"));
        if (!f.isEmpty())
            ToF->setText(f);
    });
}

int Ttfile::mode() const
{
    // Gives 1 for Interval and 2 for OnChange. It gives 0 while the user has picked neither,
    // because the constructor leaves both unchecked.
    return Interval->isChecked() ? 1 : OnChange->isChecked() ? 2 : 0;
}

Ttexcel::Ttexcel(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("texcel"));
    setWindowTitle(QStringLiteral("Сохранение значений переменных в EXCEL"));
    auto* layout = new QHBoxLayout(this);
    CheckBox = checkList(this);
    layout->addWidget(CheckBox, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Интервал, мс"), this));
    // The combo is editable, so its text may be any string, not only the listed millisecond
    // values; whoever reads it has to parse it.
    Interv = new QComboBox(this);
    Interv->setObjectName(QStringLiteral("Interv"));
    Interv->setEditable(true);
    Interv->addItems({QStringLiteral("1000"), QStringLiteral("2000"), QStringLiteral("3000"), QStringLiteral("5000"),
                      QStringLiteral("10000"), QStringLiteral("50000")});
    right->addWidget(Interv);
    right->addWidget(modeBox(this, Interval, OnChange));
    right->addStretch(1);
    right->addWidget(okCancel(this, OKBtn, CancelBtn));
    layout->addLayout(right);
}

int Ttexcel::mode() const
{
    // Same numbering as Ttfile::mode().
    return Interval->isChecked() ? 1 : OnChange->isChecked() ? 2 : 0;
}

TArchtfile::TArchtfile(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("Archtfile"));
    setWindowTitle(QStringLiteral("Сохранение значений переменных в файл"));
    auto* layout = new QHBoxLayout(this);
    auto* left = new QVBoxLayout;
    left->addWidget(new QLabel(QStringLiteral("Список переменных"), this));
    CheckBox = checkList(this);
    left->addWidget(CheckBox, 1);
    layout->addLayout(left, 1);
    auto* right = new QVBoxLayout;
    right->addWidget(new QLabel(QStringLiteral("Имя файла"), this));
    ToF = new QLineEdit(this);
    ToF->setObjectName(QStringLiteral("ToF"));
    ToF->setMinimumWidth(200);
    right->addWidget(ToF);
    right->addWidget(new QLabel(QStringLiteral("Интервал архивирования  данных"), this));
    Interv = msSpin(this);
    right->addWidget(Interv);
    right->addWidget(new QLabel(QStringLiteral("Формат времени"), this));
    E_time_format = new QLineEdit(this);
    E_time_format->setObjectName(QStringLiteral("E_time_format"));
    right->addWidget(E_time_format);
    right->addStretch(1);
    right->addWidget(okCancel(this, OKBtn, CancelBtn));
    layout->addLayout(right);
}

bool ShowDataArchivingDialog(Runtime& rt, QWidget* parent)
{
    TArchtfile d(parent);
    QStringList names;
    // Only variables whose slot is above 1 are offered; the loop runs over indices 1 through
    // count().
    for (int i = 1; i <= rt.vars().count(); ++i)
        if (rt.vars().at(i).slot > 1)
            names << rt.vars().at(i).Perem;
    FillCheckList(d.CheckBox, names, rt.FileArchiveNames);
    d.ToF->setText(rt.FileArchiveTarget);
    d.Interv->setValue(rt.DataToFilInterval);
    // A stored format shorter than 4 characters is shown as hh:nn:ss. This write reaches rt even
    // when the dialog is then cancelled.
    if (rt.FileArchiveTimeFormat.size() < 4)
        rt.FileArchiveTimeFormat = QStringLiteral("hh:nn:ss");
    d.E_time_format->setText(rt.FileArchiveTimeFormat);
    // On cancel, no other field of rt is touched.
    if (kvx::dialogs().execDialog(d) != QDialog::Accepted)
        return false;
    rt.FileArchiveNames = TickedNames(d.CheckBox);
    rt.FileArchiveTarget = d.ToF->text();
    rt.DataToFilInterval = d.Interv->value();
    rt.FileArchiveTimeFormat = d.E_time_format->text();
    // After OK, a format shorter than 5 characters, an empty field included, is replaced by
    // hh:nn:ss.
    if (rt.FileArchiveTimeFormat.size() < 5)
        rt.FileArchiveTimeFormat = QStringLiteral("hh:nn:ss");
    return true;
}
