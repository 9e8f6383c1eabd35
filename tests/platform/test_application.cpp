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

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kvx::KorvexApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
