#pragma once
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QVariant>

// The OPC DA 1.0 data stream an advise sink receives: a group header, one
// item header per item (with or without a time stamp), then the values as
// variants (a string variant followed by its byte count and characters).
namespace opcstream {

inline const QString kFormatData = QStringLiteral("OPCSTMFORMATDATA");
inline const QString kFormatDataTime = QStringLiteral("OPCSTMFORMATDATATIME");
inline const QString kFormatWriteComplete = QStringLiteral("OPCSTMFORMATWRITECOMPLETE");

struct Item {
    quint32 clientHandle = 0;
    quint16 quality = 0;
    QDateTime time;       // with time stamps only
    QVariant value;       // the variant; a string variant as its characters
    bool isString = false;
};

struct Group {
    quint32 clientGroup = 0;
    quint32 transactionId = 0;
    qint32 status = 0;    // a result code: success when not negative
    QList<Item> items;
};

// False for a stream that does not hold together (sizes, offsets, counts
// outside it): nothing of it is taken.
bool parse(const QByteArray& stream, bool withTime, Group& out);
// The stream of a group (for test servers).
QByteArray build(const Group& group, bool withTime);

} // namespace opcstream
