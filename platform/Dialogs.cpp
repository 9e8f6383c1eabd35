#include "Dialogs.h"

#include <atomic>

namespace kvx {
namespace {

// Without a GUI nothing can be asked: every question gets Cancel / no answer,
// and the text goes to the debug log so it is not lost.
class HeadlessDialogs : public IUserDialogs {
public:
    int messageBox(const QString& text, const QString& caption, MsgIcon, int buttons) override
    {
        qWarning("%s: %s", qUtf8Printable(caption), qUtf8Printable(text));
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

int ScriptedDialogs::messageBox(const QString& text, const QString& caption, MsgIcon, int)
{
    asked.append({QStringLiteral("message"), caption, text});
    return messageAnswers.isEmpty() ? defaultAnswer : messageAnswers.takeFirst();
}

bool ScriptedDialogs::inputQuery(const QString& caption, const QString& prompt, QString& value)
{
    asked.append({QStringLiteral("input"), caption, prompt});
    if (inputAnswers.isEmpty())
        return false;
    QString a = inputAnswers.takeFirst();
    if (a == QStringLiteral("\x01"))
        return false;
    value = a;
    return true;
}

QString ScriptedDialogs::openFileName(const QString& caption, const QString&, const QString&)
{
    asked.append({QStringLiteral("open"), caption, QString()});
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

QString ScriptedDialogs::saveFileName(const QString& caption, const QString&, const QString&)
{
    asked.append({QStringLiteral("save"), caption, QString()});
    return fileAnswers.isEmpty() ? QString() : fileAnswers.takeFirst();
}

} // namespace kvx
