#pragma once
// The outcome of a write at its device, as every issuer of a write gets it:
// one value, delivered once, on the main thread.

#include <QString>
#include <functional>

struct WriteResult {
    enum class Kind {
        Taken,   // the device answered that it took the value
        Refused, // nothing went out: the write could not be passed on (the reason says why)
        Failed,  // the device answered with an exception, or no connection could be made before sending
        Unknown, // the request went out and no answer came (time-out, connection lost after sending):
                 // the device may have carried it out
        NotSent, // its deadline passed before it could be sent
    };

    Kind kind = Kind::Refused;
    // Why it was not taken (empty for Taken).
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
    // write refused or failed, "результат неизвестен: нет ответа" for one
    // whose answer never came, "не отправлена" with the reason for one never
    // sent; empty for a write taken.
    QString verdict(const QString& notDoneWords) const
    {
        switch (kind) {
        case Kind::Taken:
            return QString();
        case Kind::Unknown:
            return QStringLiteral("результат неизвестен: нет ответа");
        case Kind::NotSent:
            return withReason(QStringLiteral("не отправлена"));
        case Kind::Refused:
        case Kind::Failed:
            break;
        }
        return withReason(notDoneWords);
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
        return reason.isEmpty() ? words : words + QStringLiteral(": ") + reason;
    }
};

using WriteDone = std::function<void(const WriteResult&)>;
