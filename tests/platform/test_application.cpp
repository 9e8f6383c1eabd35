// The application object both programs start with: Qt's texts in Russian and
// Qt's dialogs as the programs' dialogs.
#include "KorvexApplication.h"
#include "QtDialogs.h"
#include "Shell.h"
#include "WaitFor.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

TEST(KorvexApplication, InstallsQtDialogsAsTheProgramsDialogs)
{
    // Without them every message of a program went to the terminal only.
    EXPECT_NE(dynamic_cast<kvx::QtDialogs*>(&kvx::dialogs()), nullptr);
    // A test's own dialogs still take precedence.
    kvx::ScopedDialogs scoped;
    EXPECT_EQ(&kvx::dialogs(), &scoped.fake);
}

TEST(KorvexApplication, QtStandardButtonsSpeakRussian)
{
    ASSERT_TRUE(kvx::KorvexApplication::instance()->qtTranslationsLoaded())
        << "Qt's Russian translations are not installed (qt6-translations-l10n)";
    QMessageBox box;
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    const struct {
        QMessageBox::StandardButton button;
        const char* text;
    } cases[] = {{QMessageBox::Yes, "Да"}, {QMessageBox::No, "Нет"}, {QMessageBox::Cancel, "Отмена"}};
    for (const auto& c : cases) {
        QAbstractButton* b = box.button(c.button);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(b->text().remove(QLatin1Char('&')), QString::fromUtf8(c.text));
    }
    QDialogButtonBox close(QDialogButtonBox::Close);
    EXPECT_EQ(close.button(QDialogButtonBox::Close)->text().remove(QLatin1Char('&')), QStringLiteral("Закрыть"));
}

// A form of the program run through the dialogs: the fake answers it with
// callbacks that fill the form, in order; the questions held back during an
// automatic start never hold back a form.
TEST(UserDialogs, FormsAreAnsweredByCallbacksInOrder)
{
    kvx::ScopedDialogs scoped;
    QDialog form;
    auto* edit = new QLineEdit(&form);
    scoped.fake.dialogAnswers.append([](QDialog& d) {
        d.findChild<QLineEdit*>()->setText(QStringLiteral("Насос 1"));
        return int(QDialog::Accepted);
    });
    scoped.fake.dialogAnswers.append([](QDialog&) { return int(QDialog::Rejected); });
    EXPECT_EQ(kvx::dialogs().execDialog(form), QDialog::Accepted);
    EXPECT_EQ(edit->text(), QStringLiteral("Насос 1"));
    {
        kvx::HeldMessages hold;
        EXPECT_EQ(kvx::dialogs().execDialog(form), QDialog::Rejected);
        qint32 colour = 0x123456;
        scoped.fake.colorAnswers = {0x00FF00};
        EXPECT_TRUE(kvx::dialogs().colorQuery(colour));
        EXPECT_EQ(colour, 0x00FF00);
    }
    // Unanswered forms are rejected; every form is recorded.
    EXPECT_EQ(kvx::dialogs().execDialog(form), QDialog::Rejected);
    int forms = 0;
    for (const auto& q : scoped.fake.asked)
        forms += q.kind == QStringLiteral("dialog");
    EXPECT_EQ(forms, 3);
}

// A program's arguments reach it as given: no command interpreter reads them.
TEST(Shell, ArgumentsAreNeverReadByACommandInterpreter)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString odd = QStringLiteral("a; touch x");
    QString error;
    ASSERT_TRUE(kvx::shell().startProgram(QStringLiteral("/usr/bin/touch"), {odd, QStringLiteral("$(touch y)")},
                                          dir.path(), &error)) << error.toStdString();
    const QDir d(dir.path());
    ASSERT_TRUE(waitFor([&] { return d.exists(odd) && d.exists(QStringLiteral("$(touch y)")); }, 5000));
    EXPECT_FALSE(d.exists(QStringLiteral("x")));
    EXPECT_FALSE(d.exists(QStringLiteral("y")));
    EXPECT_FALSE(kvx::shell().startProgram(dir.filePath(QStringLiteral("no-such-program")), {}, dir.path(), &error));
    EXPECT_FALSE(error.isEmpty());

    kvx::ScopedShell fake;
    EXPECT_TRUE(kvx::shell().openDocument(QStringLiteral("/tmp/report.xls")));
    ASSERT_EQ(fake.fake.calls.size(), 1);
    EXPECT_EQ(fake.fake.calls[0].kind, QStringLiteral("open"));
}

namespace {
// The zone variable as the environment gave it, before the application object
// named the zone file for the workstation itself.
QByteArray g_zoneGiven;
bool g_zoneWasGiven = false;

std::string readWhenWritten(const QString& path)
{
    QByteArray bytes;
    waitFor([&] {
        QFile f(path);
        if (!f.open(QIODevice::ReadOnly))
            return false;
        bytes = f.readAll();
        return bytes.endsWith('.');
    }, 10000);
    return bytes.toStdString();
}
} // namespace

// The zone file the workstation names for itself at start is its own: a
// program it starts, and the opener of a document, find the zone as they
// would have (a zone the user gave is passed on).
TEST(Shell, ProgramsStartedGetTheZoneAsTheWorkstationWasGivenIt)
{
    ASSERT_FALSE(qgetenv("TZ").isEmpty()) << "the workstation names its zone at start";
    const std::string expected = ((g_zoneWasGiven ? "TZ=" + g_zoneGiven : QByteArray("no TZ")) + '.').toStdString();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // Writes what it was given into the file named by its argument.
    const QByteArray report = "if [ \"${TZ+set}\" = set ]; then printf 'TZ=%s.' \"$TZ\"; else printf 'no TZ.'; fi > \"$1\"\n";
    const QString program = dir.filePath(QStringLiteral("report-zone"));
    const QString opener = dir.filePath(QStringLiteral("xdg-open"));
    for (const QString& path : {program, opener}) {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + report);
        f.close();
        ASSERT_TRUE(f.setPermissions(f.permissions() | QFileDevice::ExeOwner));
    }
    const QString started = dir.filePath(QStringLiteral("started.txt"));
    ASSERT_TRUE(kvx::shell().startProgram(program, {started}, dir.path()));
    EXPECT_EQ(readWhenWritten(started), expected);

    // The opener is looked for on PATH: this folder first.
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(dir.path()) + ':' + path);
    const QString opened = dir.filePath(QStringLiteral("opened.txt"));
    kvx::setDocumentFailureHandler([](const QString&, const QString&) {});
    const bool ok = kvx::shell().openDocument(opened);
    qputenv("PATH", path);
    ASSERT_TRUE(ok);
    EXPECT_EQ(readWhenWritten(opened), expected);
    waitFor([] { return false; }, 300); // the opener's end is seen
    kvx::setDocumentFailureHandler(nullptr);
}

int main(int argc, char** argv)
{
    g_zoneWasGiven = qEnvironmentVariableIsSet("TZ");
    g_zoneGiven = qgetenv("TZ");
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kvx::KorvexApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
