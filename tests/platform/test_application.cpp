// The application object both programs start with: Qt's texts in Russian and
// Qt's dialogs as the programs' dialogs.
#include "KorvexApplication.h"
#include "QtDialogs.h"

#include <QDialogButtonBox>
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

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    kvx::KorvexApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
