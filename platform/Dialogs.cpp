/*
 * Chooses which IUserDialogs object answers the program's questions, and supplies ones for tests
 * and for holding messages back. dialogs() prefers the object set by setDialogs, then the one set
 * by setDefaultDialogs, then a headless one that asks nothing. ScriptedDialogs records every
 * question in `asked` and answers from queues filled beforehand; HeldMessages makes itself current
 * for its lifetime, collects plain messages and forwards everything else to the object in force
 * before it. fileFilter turns a class-library filter string into Qt's form.
 */
#include "Dialogs.h"

#include <QTimer>

#include <atomic>
#include <utility>

namespace kvx {
namespace {

// Without a GUI nothing can be asked: every question gets Cancel / no answer,
// and the text goes to the debug log so it is not lost.
class HeadlessDialogs : public IUserDialogs {
public:
    int messageBox(const QString& text, const QString& caption, MsgIcon, int buttons) override
    {
        qWarning("%s: %s", qUtf8Printable(caption), qUtf8Printable(text));
        // Cancel wins over No, and No over OK: a question offering No and Cancel gets Cancel, one
        // offering only OK gets OK.
        if (buttons & MbCancel)
            return MbCancel;
        if (buttons & MbNo)
            return MbNo;
        return MbOk;
    }
    bool inputQuery(const QString&, const QString&, QString&) override { return false; }
    QString openFileName(const QString&, const QString&, const QString&) override { return QString(); }
    QString saveFileName(const QString&, const QString&, const QString&) override { return QString(); }
};

HeadlessDialogs g_headless;
std::atomic<IUserDialogs*> g_current{nullptr};
std::atomic<IUserDialogs*> g_default{nullptr};

} // namespace

IUserDialogs& dialogs()
{
    if (IUserDialogs* d = g_current.load())
        return *d;
    if (IUserDialogs* d = g_default.load())
        return *d;
    return g_headless;
}

void setDialogs(IUserDialogs* d)
{
    g_current.store(d);
}

void setDefaultDialogs(IUserDialogs* d)
{
    g_default.store(d);
}

QStringList ScriptedDialogs::askedTexts(const QString& kind) const
{
    QStringList out;
    for (const Question& q : asked)
        if (q.kind == kind)
            out << q.text;
    return out;
}

int ScriptedDialogs::messageBox(const QString& text, const QString& caption, MsgIcon, int)
{
    asked.append({QStringLiteral("message"), caption, text});
    // Answers are used in order, one per message; once the queue is empty each message gets
    // defaultAnswer.
    return messageAnswers.isEmpty() ? defaultAnswer : messageAnswers.takeFirst();
}

bool ScriptedDialogs::inputQuery(const QString& caption, const QString& prompt, QString& value)
{
    asked.append({QStringLiteral("input"), caption, prompt});
    if (inputAnswers.isEmpty())
        return false;
    QString a = inputAnswers.takeFirst();
    // This one-character marker in the queue stands for a cancelled input; an empty queue cancels
    // too.
    if (a == QStringLiteral("\x01"))
        return false;
    value = a;
    return true;
}

bool ScriptedDialogs::passwordQuery(const QString& caption, const QString& prompt, QString& value)
{
    const bool answered = inputQuery(caption, prompt, value);
    // Relies on inputQuery having just appended its entry, which it does on every path; that entry
    // is relabelled instead of adding a second one.
    asked.last().kind = QStringLiteral("password");
    return answered;
}

bool ScriptedDialogs::colorQuery(qint32& colour)
{
    asked.append({QStringLiteral("color"), QString(), QString::number(colour, 16)});
    if (colorAnswers.isEmpty())
        return false;
    const qint32 a = colorAnswers.takeFirst();
    // -1 in the queue stands for a cancelled colour choice.
    if (a == -1)
        return false;
    colour = a;
    return true;
}

QString fileFilter(const QString& vclFilter)
{
    const QStringList parts = vclFilter.split(QLatin1Char('|'));
    QStringList out;
    // Parts come in description and patterns pairs, and an odd last part is ignored: "Text
    // (*.txt)|*.txt;*.log|All|*.*" gives "Text (*.txt *.log);;All (*.*)".
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString description = parts[i].trimmed();
        const qsizetype open = description.lastIndexOf(QLatin1Char('('));
        // The parenthesised tail is dropped and rebuilt from the patterns; open > 0 keeps whole a
        // description that starts with a parenthesis.
        if (open > 0 && description.endsWith(QLatin1Char(')')))
            description = description.left(open).trimmed();
        QStringList patterns;
        for (const QString& pattern : parts[i + 1].split(QLatin1Char(';')))
            if (!pattern.trimmed().isEmpty())
                patterns << pattern.trimmed();
        out << description + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    }
    return out.join(QStringLiteral(";;"));
}

bool ScriptedDialogs::fontQuery(FontChoice& font)
{
    asked.append({QStringLiteral("font"), QString(), font.name});
    if (fontAnswers.isEmpty())
        return false;
    const FontChoice a = fontAnswers.takeFirst();
    // An empty font name in the queue stands for a cancel.
    if (a.name.isEmpty())
        return false;
    font = a;
    return true;
}

QString ScriptedDialogs::openFileName(const QString& caption, const QString&, const QString& filter)
{
    asked.append({QStringLiteral("open"), caption, filter});
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

QString ScriptedDialogs::saveFileName(const QString& caption, const QString&, const QString& filter)
{
    asked.append({QStringLiteral("save"), caption, filter});
    // Open and save share one queue of file answers, taken in the order asked.
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

int ScriptedDialogs::execDialog(QDialog& dialog)
{
    asked.append({QStringLiteral("dialog"), QString(), QString()});
    // Each queued answer is a function given the dialog, so a test can fill it in before its
    // result is returned; with none left the dialog returns 0.
    return dialogAnswers.isEmpty() ? 0 : dialogAnswers.takeFirst()(dialog);
}

// Both are read before setDialogs(this): afterwards dialogs() would return this object, and every
// forwarded call would come back to it.
HeldMessages::HeldMessages()
    : m_previousCurrent(g_current.load()), m_previous(&dialogs())
{
    setDialogs(this);
}

HeldMessages::~HeldMessages()
{
    stopHolding();
}

QList<HeldMessages::Message> HeldMessages::stopHolding()
{
    if (m_holding) {
        m_holding = false;
        // Only when nobody replaced us meanwhile.
        IUserDialogs* self = this;
        // When another object was made current after this one, it stays in force.
        g_current.compare_exchange_strong(self, m_previousCurrent);
    }
    // The held messages go to the caller and the list is left empty; the destructor discards what
    // it gets, so messages not taken before then are never shown.
    return std::exchange(m_held, {});
}

void warnFromEventLoop(const QString& text, const QString& caption, QObject* context)
{
    // The message appears only once control returns to the event loop, through the dialogs in
    // force at that time; Qt drops the call if context is destroyed first.
    QTimer::singleShot(0, context, [text, caption] { dialogs().messageBox(text, caption, MsgIcon::Warning, MbOk); });
}

void HeldMessages::showHeld(const QList<Message>& messages)
{
    // Shown through the dialogs in force now; if a holding HeldMessages is current, they are held
    // again.
    for (const Message& m : messages)
        dialogs().messageBox(m.text, m.caption, m.icon, MbOk);
}

int HeldMessages::messageBox(const QString& text, const QString& caption, MsgIcon icon, int buttons)
{
    // Only plain OK messages are held, since their answer is known in advance; questions with
    // other buttons, and every message after stopHolding, go straight to the previous dialogs.
    if (!m_holding || buttons != MbOk)
        return m_previous->messageBox(text, caption, icon, buttons);
    m_held.append({text, caption, icon});
    return MbOk;
}

bool HeldMessages::inputQuery(const QString& caption, const QString& prompt, QString& value)
{
    // Input, files, colours, fonts and dialogs are never held; each one is forwarded to the
    // previous dialogs.
    return m_previous->inputQuery(caption, prompt, value);
}

bool HeldMessages::passwordQuery(const QString& caption, const QString& prompt, QString& value)
{
    return m_previous->passwordQuery(caption, prompt, value);
}

QString HeldMessages::openFileName(const QString& caption, const QString& folder, const QString& filter)
{
    return m_previous->openFileName(caption, folder, filter);
}

QString HeldMessages::saveFileName(const QString& caption, const QString& folder, const QString& filter)
{
    return m_previous->saveFileName(caption, folder, filter);
}

} // namespace kvx

namespace kvx {

bool HeldMessages::colorQuery(qint32& colour)
{
    return m_previous->colorQuery(colour);
}

bool HeldMessages::fontQuery(FontChoice& font)
{
    return m_previous->fontQuery(font);
}

int HeldMessages::execDialog(QDialog& dialog)
{
    // Forwarded like the other queries, so a test's scripted dialog answers still apply while
    // messages are held.
    return m_previous->execDialog(dialog);
}

} // namespace kvx
