// Users, log-in, the control check and the edit password, without windows:
// the log-in form and the boxes are answered by the test.
#include "Dialogs.h"
#include "EnvironmentSettings.h"
#include "OperatorAccess.h"
#include "RunMode.h"
#include "Runtime.h"

#include <QProcess>
#include <gtest/gtest.h>

namespace {

// The digests as an outside tool computes them: MD5 over the Windows-1251 bytes.
QStringList pythonDigests(const QStringList& passwords)
{
    // The script turns each hex argument back into UTF-8 text, encodes it as Windows-1251 and
    // prints one MD5 hex digest per line, in argument order.
    QStringList args{QStringLiteral("-c"), QStringLiteral(R"(
import hashlib, sys
for a in sys.argv[1:]:
    print(hashlib.md5(bytes.fromhex(a).decode('utf-8').encode('cp1251')).hexdigest())
)")};
    // Passing the passwords as hex of their UTF-8 bytes keeps Cyrillic and other characters intact
    // on the command line whatever the locale is.
    for (const QString& p : passwords)
        args << QString::fromLatin1(p.toUtf8().toHex());
    QProcess py;
    py.start(QStringLiteral("/usr/bin/python3"), args);
    // If the process does not finish within 20 seconds it is killed and an empty list is returned,
    // so the comparison fails instead of hanging.
    if (!py.waitForFinished(20000)) {
        py.kill();
        py.waitForFinished(2000);
        return {};
    }
    // Blank lines are skipped, but an empty password still prints the digest of zero bytes, so the
    // list keeps one entry per password.
    return QString::fromLatin1(py.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Each test gets a fresh Runtime that OperatorAccess works on, scripted dialogs, and a scripted
// log-in form.
struct Operators : ::testing::Test {
    Runtime rt;
    OperatorAccess ops{rt};
    kvx::ScopedDialogs dialogs;
    int formsShown = 0;
    // Answers of the log-in form: login, password; an empty list cancels.
    QList<QStringList> formAnswers;

    void SetUp() override
    {
        // The form hook counts each showing, checks that it is offered one login per user, and
        // consumes one answer. Running out of answers, or an empty answer, means Cancel: with
        // formAnswers = {{}} the empty entry is removed and false is returned.
        ops.setLoginForm([this](const QStringList& logins, QString& login, QString& password) {
            ++formsShown;
            EXPECT_EQ(logins.size(), rt.UserCount);
            if (formAnswers.isEmpty() || formAnswers.first().isEmpty()) {
                if (!formAnswers.isEmpty())
                    formAnswers.removeFirst();
                return false;
            }
            const QStringList a = formAnswers.takeFirst();
            login = a[0];
            password = a[1];
            return true;
        });
        // Four users: a Cyrillic login, two rows sharing the login petrov with different
        // passwords, and one whose stored digest is not hexadecimal and so can never match.
        ops.setUsers({TUsers{QStringLiteral("Иванов"), PasswordDigest(QStringLiteral("пароль")), {}, {}, 0},
                      TUsers{QStringLiteral("petrov"), PasswordDigest(QStringLiteral("one")), {}, {}, 0},
                      TUsers{QStringLiteral("petrov"), PasswordDigest(QStringLiteral("two")), {}, {}, 0},
                      TUsers{QStringLiteral("broken"), QStringLiteral("not a digest"), {}, {}, 0}});
    }
    // Counts how many recorded questions carry exactly this text.
    int messages(const QString& text) const
    {
        int n = 0;
        for (const auto& q : dialogs.fake.asked)
            n += q.text == text;
        return n;
    }
};

} // namespace

TEST(PasswordDigest, AgreesWithAnOutsideMd5OverWindows1251)
{
    const QStringList passwords{QStringLiteral("пароль"), QStringLiteral("abc"), QString(),
                                QStringLiteral("Ёжик №5 «щит»"), QStringLiteral("P@ss w0rd")};
    QStringList ours;
    for (const QString& p : passwords)
        ours << PasswordDigest(p);
    // A fixed expected value pins the first digest even if the outside tool is unavailable.
    EXPECT_EQ(ours[0], QStringLiteral("749789e4982b0c563f6729aac100a614"));
    EXPECT_EQ(ours, pythonDigests(passwords));

    // A digest that is not 32 hexadecimal digits never matches; nor does a
    // password with a character the code page lacks (it would hash as '?').
    const QString good = PasswordDigest(QStringLiteral("пароль"));
    struct Case { QString password, digest; bool match; };
    // An upper-case digest still matches, so the hex digits compare without regard to case, while
    // the password's own case does count. An empty password never matches, even an empty digest.
    const Case cases[] = {
        {QStringLiteral("пароль"), good, true},
        {QStringLiteral("пароль"), good.toUpper(), true},
        {QStringLiteral("Пароль"), good, false},
        {QStringLiteral("пароль"), good.left(31), false},
        {QStringLiteral("пароль"), good + QLatin1Char('0'), false},
        {QStringLiteral("пароль"), QString(good).replace(0, 1, QLatin1Char('g')), false},
        {QString(), QString(), false},
        {QStringLiteral("密"), PasswordDigest(QStringLiteral("?")), false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(passwordMatches(c.password, c.digest), c.match) << c.password.toStdString() << " " << c.digest.toStdString();
}

TEST_F(Operators, LogInIsExactAndAFailureLogsOut)
{
    struct Case { QString login, password; bool ok; };
    const Case cases[] = {
        {QStringLiteral("Иванов"), QStringLiteral("пароль"), true},
        {QStringLiteral("иванов"), QStringLiteral("пароль"), false},  // letter case counts
        {QStringLiteral("petrov"), QStringLiteral("one"), true},      // two users, one login:
        {QStringLiteral("petrov"), QStringLiteral("two"), true},      // either password
        {QStringLiteral("petrov"), QStringLiteral("three"), false},
        {QStringLiteral("broken"), QStringLiteral("not a digest"), false},
        {QStringLiteral("nobody"), QString(), false},
    };
    // Each case starts with someone logged in, so a failed log-in must visibly clear the current
    // operator, and each failure shows exactly one wrong-password message.
    for (const Case& c : cases) {
        rt.CurrentOperator = QStringLiteral("someone");
        dialogs.fake.asked.clear();
        formAnswers = {{c.login, c.password}};
        EXPECT_EQ(ops.LogInOperator(), c.ok) << c.login.toStdString();
        EXPECT_EQ(rt.CurrentOperator, c.ok ? c.login : QString()) << c.login.toStdString();
        EXPECT_EQ(messages(QStringLiteral("Неправильный пароль")), c.ok ? 0 : 1) << c.login.toStdString();
    }
    // Cancel changes nothing.
    rt.CurrentOperator = QStringLiteral("petrov");
    // One empty answer cancels the form. Unlike a failure, this keeps the operator who was logged
    // in.
    formAnswers = {{}};
    EXPECT_FALSE(ops.LogInOperator());
    EXPECT_EQ(rt.CurrentOperator, QStringLiteral("petrov"));
    // N108Click logs out without asking anything.
    ops.N108Click();
    EXPECT_TRUE(rt.CurrentOperator.isEmpty());
}

// The argument says whether the caller may offer the log-in form. With false the form is never
// shown, whatever the settings are.
TEST_F(Operators, ControlCheck)
{
    // Off: anybody may act, nothing is asked.
    EXPECT_TRUE(ops.CheckControlAllowed(true));
    EXPECT_TRUE(ops.CheckControlAllowed(false));
    EXPECT_EQ(formsShown, 0);

    rt.ForbidControlWithoutLogin = true;
    EXPECT_FALSE(ops.CheckControlAllowed(false)) << "a slider asks nothing";
    EXPECT_EQ(formsShown, 0);
    formAnswers = {{}};
    EXPECT_FALSE(ops.CheckControlAllowed(true)) << "cancelled log-in";
    formAnswers = {{QStringLiteral("petrov"), QStringLiteral("two")}};
    EXPECT_TRUE(ops.CheckControlAllowed(true));
    // Two forms were shown, the cancelled one and the successful one. Once someone is logged in,
    // no further form appears.
    EXPECT_EQ(formsShown, 2);
    EXPECT_TRUE(ops.CheckControlAllowed(false)) << "logged in";
    EXPECT_EQ(formsShown, 2);
}

TEST_F(Operators, EditPasswordTypedTwiceMasked)
{
    const QString old = PasswordDigest(QStringLiteral("old"));
    struct Case { QStringList answers; QString digestAfter; QString message; };
    const QString mismatch = QStringLiteral("Пароли не совпадают. Пароль не изменён.");
    // The answers are consumed in order, and all must be used up, so a typed password takes two
    // boxes. An empty, cancelled (the "\x01" answer) or unencodable first answer takes only one.
    const Case cases[] = {
        {{QStringLiteral("пароль"), QStringLiteral("пароль")}, PasswordDigest(QStringLiteral("пароль")), {}},
        {{QStringLiteral("пароль"), QStringLiteral("пароли")}, old, mismatch},
        {{QStringLiteral("пароль"), QStringLiteral("\x01")}, old, {}},      // second box cancelled
        {{QStringLiteral("密码")}, old, QStringLiteral("В пароле есть знаки, которых нет в кодировке Windows-1251. Пароль не изменён.")},
        {{QString()}, QString(), {}},                                      // empty: no edit password
        {{QStringLiteral("\x01")}, QString(), {}},                          // cancel: no edit password
    };
    for (const Case& c : cases) {
        // Each case starts from the same old digest, so an unchanged digest shows the attempt was
        // refused.
        rt.EditPasswordDigest = old;
        dialogs.fake.asked.clear();
        dialogs.fake.inputAnswers = c.answers;
        ops.N103Click();
        EXPECT_EQ(rt.EditPasswordDigest, c.digestAfter) << c.answers.join(',').toStdString();
        EXPECT_EQ(messages(c.message), c.message.isEmpty() ? 0 : 1) << c.answers.join(',').toStdString();
        EXPECT_TRUE(dialogs.fake.inputAnswers.isEmpty());
        EXPECT_EQ(dialogs.fake.asked.first().caption, QStringLiteral("Введите пароль"));
        // Every box that takes a password must be of a masked kind; none may be a plain input box.
        for (const auto& q : dialogs.fake.asked)
            EXPECT_NE(q.kind, QStringLiteral("input")) << "typed in clear: " << q.text.toStdString();
    }

    // The gate before edit mode: three tries, each wrong one said; Cancel
    // stays in run mode; an empty password asks nothing.
    RunModeSequence seq(rt);
    rt.setChangeHandler([](const QString&, int, const QString&, const QString&, const QString&) {});
    // Sets the edit password to the digest of the same word typed twice, so leaving run mode now
    // needs it.
    dialogs.fake.inputAnswers = {QStringLiteral("ключ"), QStringLiteral("ключ")};
    ops.N103Click();
    struct Leave { QStringList answers; bool leaves; int wrong; };
    // Three wrong answers use up the tries and stay in run mode, with three messages. A wrong
    // answer followed by the right one leaves run mode after one message.
    const Leave leaves[] = {
        {{"a", "b", "c"}, false, 3},
        {{"\x01"}, false, 1},
        {{"a", QStringLiteral("ключ")}, true, 1},
    };
    for (const Leave& l : leaves) {
        // N19Click re-enters run mode before each attempt, and N20Click returns whether edit mode
        // was reached.
        seq.N19Click();
        dialogs.fake.asked.clear();
        dialogs.fake.inputAnswers = l.answers;
        EXPECT_EQ(seq.N20Click(), l.leaves);
        EXPECT_EQ(rt.ProcessMode, !l.leaves);
        EXPECT_EQ(messages(QStringLiteral("Неверный пароль")), l.wrong);
    }
    // An empty new password removes the edit password, after which leaving run mode asks nothing
    // at all.
    dialogs.fake.inputAnswers = {QString()};
    ops.N103Click();
    seq.N19Click();
    dialogs.fake.asked.clear();
    EXPECT_TRUE(seq.N20Click());
    EXPECT_TRUE(dialogs.fake.asked.isEmpty());
}

// Rows with an empty login or password are dropped, and the others keep their order and all
// fields, including Reserved.
TEST(UserRows, RowsWithoutLoginOrPasswordAreDroppedAndSeventyIsTheLimit)
{
    const QString d = PasswordDigest(QStringLiteral("x"));
    QList<TUsers> rows{{QStringLiteral("a"), d, QStringLiteral("А. А."), QStringLiteral("Диспетчер"), 7},
                       {QString(), d, QStringLiteral("без логина"), {}, 0},
                       {QStringLiteral("c"), QString(), QStringLiteral("без пароля"), {}, 0},
                       {QStringLiteral("d"), d, {}, {}, 0}};
    QList<TUsers> users;
    ASSERT_TRUE(OperatorAccess::usersFromRows(rows, users, nullptr));
    ASSERT_EQ(users.size(), 2);
    EXPECT_EQ(users[0].Login, QStringLiteral("a"));
    EXPECT_EQ(users[0].Reserved, 7);
    EXPECT_EQ(users[1].Login, QStringLiteral("d"));

    rows.clear();
    // UserSlots valid rows plus an empty row still succeed, because the empty row is dropped
    // before the limit applies. One more valid row makes 71, and the call then fails, leaving
    // users empty and naming 71 in the message.
    for (int i = 0; i < UserSlots; ++i)
        rows << TUsers{QStringLiteral("u%1").arg(i), d, {}, {}, 0};
    rows << TUsers{QString(), QString(), {}, {}, 0};
    EXPECT_TRUE(OperatorAccess::usersFromRows(rows, users, nullptr)) << "70 users and an empty row";
    rows << TUsers{QStringLiteral("u70"), d, {}, {}, 0};
    QString message;
    users.clear();
    EXPECT_FALSE(OperatorAccess::usersFromRows(rows, users, &message));
    EXPECT_TRUE(users.isEmpty());
    EXPECT_TRUE(message.contains(QStringLiteral("71"))) << message.toStdString();
}

TEST(EnvironmentChecks, PortsAndReceiverHost)
{
    struct Case { const char* host; bool ok; };
    // Accepted: IPv4, IPv6, dotted names and bare names. Rejected: empty, leading space, octet
    // above 255, inner space, leading hyphen, empty label and a URL.
    const Case hosts[] = {
        {"127.0.0.1", true}, {"::1", true}, {"scada-2.plant.local", true}, {"SRV01", true},
        {"", false}, {" 10.0.0.1", false}, {"300.1.1.1", false}, {"host name", false}, {"-bad.example", false},
        {"a..b", false}, {"http://10.0.0.1", false},
    };
    for (const Case& c : hosts)
        EXPECT_EQ(isHostAddressOrName(QString::fromLatin1(c.host)), c.ok) << c.host;

    EnvironmentSettings s;
    s.DmzHost = QStringLiteral("127.0.0.1");
    EXPECT_TRUE(checkEnvironmentSettings(s).isEmpty());
    // With UseWebServer and UseDmz off, an out-of-range port and an empty host pass. Each later
    // switch-on then brings its own error, which is found by a fragment of the message.
    s.WebServerPort = 0;
    s.DmzPort = 66000;
    s.DmzHost.clear();
    EXPECT_TRUE(checkEnvironmentSettings(s).isEmpty()) << "what is switched off is not checked";
    s.UseWebServer = true;
    EXPECT_TRUE(checkEnvironmentSettings(s).contains(QStringLiteral("Web"))) << "port 0";
    s.WebServerPort = 65535;
    s.UseDmz = true;
    EXPECT_TRUE(checkEnvironmentSettings(s).contains(QStringLiteral("TCP порт"))) << "port 66000";
    s.DmzPort = 30000;
    EXPECT_TRUE(checkEnvironmentSettings(s).contains(QStringLiteral("ведомого"))) << "sender without a host";
    s.DmzMode = 1;
    EXPECT_TRUE(checkEnvironmentSettings(s).isEmpty()) << "the receiver needs no host";
}
