#pragma once
#include <QString>
#include <QStringList>
#include <functional>

class QObject;
class QDialog;

namespace kvx {

// Every modal message, input box and file dialog goes through this interface,
// so that tests can answer them and offscreen runs never block.
enum class MsgIcon { None, Information, Warning, Error, Question };
enum MsgButton : int {
    MbOk = 1, MbCancel = 2, MbYes = 4, MbNo = 8, MbAbort = 16, MbRetry = 32, MbIgnore = 64
};

// A font as the font dialog shows and returns it.
struct FontChoice {
    QString name;
    int size = 8; // points
    bool bold = false, italic = false, underline = false, strikeOut = false;
    qint32 colour = 0; // stored form 0x00BBGGRR
};

class IUserDialogs {
public:
    virtual ~IUserDialogs() = default;
    // Returns the button pressed (one of MsgButton); Cancel when dismissed.
    virtual int messageBox(const QString& text, const QString& caption, MsgIcon icon, int buttons) = 0;
    // ShowMessage: a plain box with OK.
    virtual void showMessage(const QString& text) { messageBox(text, QString(), MsgIcon::None, MbOk); }
    // InputBox / InputQuery: false when cancelled.
    virtual bool inputQuery(const QString& caption, const QString& prompt, QString& value) = 0;
    // The same with the typed text hidden ("*").
    virtual bool passwordQuery(const QString& caption, const QString& prompt, QString& value)
    {
        return inputQuery(caption, prompt, value);
    }
    // Empty when cancelled.
    virtual QString openFileName(const QString& caption, const QString& folder, const QString& filter) = 0;
    virtual QString saveFileName(const QString& caption, const QString& folder, const QString& filter) = 0;
    // The colour dialog preset with `colour` (stored form 0x00BBGGRR); on OK
    // `colour` takes the choice. False when cancelled.
    virtual bool colorQuery(qint32& colour) { (void)colour; return false; }
    // The font dialog preset with `font`; on OK `font` takes the choice.
    virtual bool fontQuery(FontChoice& font) { (void)font; return false; }
    // Runs one of the program's own modal forms and returns its result
    // (QDialog::Accepted or Rejected). Without a GUI the form is rejected.
    virtual int execDialog(QDialog& dialog) { (void)dialog; return 0; }
};

// A file filter of the class library's form ("Текст (*.txt)|*.txt|Все файлы
// (*.*)|*.*", patterns separated by ";") in the form the file dialogs take.
QString fileFilter(const QString& vclFilter);

// The dialogs in force: Qt's own by default in a GUI program, a non-blocking
// recorder when none was set and there is no GUI.
IUserDialogs& dialogs();
// Replaces the dialogs in force (tests); the caller keeps ownership. nullptr restores the default.
void setDialogs(IUserDialogs* d);
// The default used when none is set (the GUI program installs Qt's dialogs here).
void setDefaultDialogs(IUserDialogs* d);

// A scripted fake for tests: answers from queues, records every question.
class ScriptedDialogs : public IUserDialogs {
public:
    // text: the message or prompt; the filter of a file dialog
    struct Question { QString kind, caption, text; };
    QList<int> messageAnswers;          // taken in order; default when empty: `defaultAnswer`
    int defaultAnswer = MbOk;
    QStringList inputAnswers;           // "\x01" means cancel
    QStringList fileAnswers;            // empty text means cancel
    QList<qint32> colorAnswers;         // -1 means cancel; cancel when empty
    QList<FontChoice> fontAnswers;      // an empty name means cancel; cancel when empty
    // Forms are answered in order: each callback may fill the form's widgets
    // and returns the result (QDialog::Accepted or Rejected); rejected when empty.
    QList<std::function<int(QDialog&)>> dialogAnswers;
    QList<Question> asked;
    // The texts of the questions of one kind ("message", "input", ...), in order.
    QStringList askedTexts(const QString& kind) const;

    int messageBox(const QString& text, const QString& caption, MsgIcon icon, int buttons) override;
    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override;
    // Answered from `inputAnswers` too; recorded as kind "password".
    bool passwordQuery(const QString& caption, const QString& prompt, QString& value) override;
    QString openFileName(const QString& caption, const QString& folder, const QString& filter) override;
    QString saveFileName(const QString& caption, const QString& folder, const QString& filter) override;
    bool colorQuery(qint32& colour) override;
    bool fontQuery(FontChoice& font) override;
    int execDialog(QDialog& dialog) override;
};

// Installs a ScriptedDialogs for the lifetime of the object.
class ScopedDialogs {
public:
    ScopedDialogs() { setDialogs(&fake); }
    ~ScopedDialogs() { setDialogs(nullptr); }
    ScriptedDialogs fake;
};

// Holds back the plain messages (button OK only) asked for while it is in
// force, so that a sequence that must not wait for the operator (the
// automatic start) goes on; release() then shows them, in order, through the
// dialogs that were in force before. Questions are passed on at once.
class HeldMessages : public IUserDialogs {
public:
    HeldMessages();
    ~HeldMessages() override;  // restores the previous dialogs; messages not released are dropped
    HeldMessages(const HeldMessages&) = delete;
    HeldMessages& operator=(const HeldMessages&) = delete;

    // Stops holding: the previous dialogs are in force again. Returns the
    // messages held; show them with showHeld() once the sequence is done.
    struct Message { QString text, caption; MsgIcon icon; };
    QList<Message> stopHolding();
    static void showHeld(const QList<Message>& messages);

    int messageBox(const QString& text, const QString& caption, MsgIcon icon, int buttons) override;
    bool inputQuery(const QString& caption, const QString& prompt, QString& value) override;
    bool passwordQuery(const QString& caption, const QString& prompt, QString& value) override;
    QString openFileName(const QString& caption, const QString& folder, const QString& filter) override;
    QString saveFileName(const QString& caption, const QString& folder, const QString& filter) override;
    bool colorQuery(qint32& colour) override;
    bool fontQuery(FontChoice& font) override;
    int execDialog(QDialog& dialog) override;

private:
    IUserDialogs* m_previousCurrent = nullptr; // what setDialogs had set (may be none)
    IUserDialogs* m_previous = nullptr;        // the dialogs in force before
    bool m_holding = true;
    QList<Message> m_held;
};

// A warning box shown from the event loop, once the step that found the
// problem is over: a step of the run-mode start never waits for an answer.
// Nothing is shown when `context` is gone by then.
void warnFromEventLoop(const QString& text, const QString& caption, QObject* context);

} // namespace kvx
