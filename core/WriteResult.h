#pragma once
// The outcome of a write at its device, as every issuer of a write gets it:
// one value, delivered once, on the main thread.

#include <FailureWords.h>

#include <QString>
#include <functional>

struct WriteResult {
    enum class Kind {
        Taken,   // the device answered that it took the value
        Refused, // nothing went out: the write could not be passed on (the reason says why)
        Failed,  // the device answered with an exception, or no connection could be made before sending
        Unknown, // the request went out and no answer came (time-out, connection lost after sending),
                 // a garbled one, or an exception that does not say it was not done: the device may
                 // have carried it out
        NotSent, // its deadline passed before it could be sent
    };

    Kind kind = Kind::Refused;
    // Why it was not taken (empty for Taken). For Unknown it says what is
    // known: "нет ответа", "ответ искажён", "устройство ответило кодом 4: ...".
    QString reason;
    // Taken: the value as the device now holds it, when the driver knows it
    // (a register takes the written number rounded to its type); empty: the
    // written text.
    QString deviceValue;

    bool taken() const { return kind == Kind::Taken; }
    // The device certainly did not carry it out.
    bool notDone() const { return kind == Kind::Refused || kind == Kind::Failed || kind == Kind::NotSent; }

    static WriteResult ok(QString deviceValue = {})
    {
        WriteResult r;
        r.kind = Kind::Taken;
        r.deviceValue = std::move(deviceValue);
        return r;
    }
    static WriteResult refused(QString why) { return make(Kind::Refused, std::move(why)); }
    static WriteResult failed(QString why) { return make(Kind::Failed, std::move(why)); }
    static WriteResult unknown(QString why) { return make(Kind::Unknown, std::move(why)); }
    static WriteResult notSent(QString why) { return make(Kind::NotSent, std::move(why)); }
    // A write a driver did not see taken: unknown or not sent as it says,
    // any other kind is a failure.
    static WriteResult notTaken(Kind k, QString why)
    {
        return make(k == Kind::Unknown || k == Kind::NotSent ? k : Kind::Failed, std::move(why));
    }

    // The words that follow the thing written in a journal line or a message:
    // `notDoneWords` ("не выполнена", "не записана") with the reason for a
    // write refused or failed, "результат неизвестен" with what is known
    // (the reason; "нет ответа" when none is given) for one that may have
    // been carried out, "не отправлена" with the reason for one never sent;
    // empty for a write taken.
    QString verdict(const QString& notDoneWords) const
    {
        switch (kind) {
        case Kind::Taken:
            return QString();
        case Kind::Unknown:
            return QStringLiteral("результат неизвестен: ")
                + (reason.isEmpty() ? QStringLiteral("нет ответа") : kvx::afterColon(reason));
        case Kind::NotSent:
            return withReason(QStringLiteral("не отправлена"));
        case Kind::Refused:
        case Kind::Failed:
            break;
        }
        return withReason(notDoneWords);
    }

    // The thing written and its verdict as one text, the way every journal
    // line and message about a write says it: "Команда Включить — не
    // выполнена: ...".
    QString sentence(const QString& what, const QString& notDoneWords) const
    {
        return what + QStringLiteral(" — ") + verdict(notDoneWords);
    }

private:
    static WriteResult make(Kind k, QString why)
    {
        WriteResult r;
        r.kind = k;
        r.reason = std::move(why);
        return r;
    }
    QString withReason(const QString& words) const
    {
        return reason.isEmpty() ? words : words + QStringLiteral(": ") + kvx::afterColon(reason);
    }
};

using WriteDone = std::function<void(const WriteResult&)>;
