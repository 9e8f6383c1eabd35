#pragma once
// Frames of the CE6850 meter readout over IEC 61107 (mode C, 7E1): sign-on,
// option select (ACK), "R1" read requests with their block check, and the
// rewrite of a read reply into name=value lines. Pure functions over bytes:
// every length is checked before a byte is read, nothing here does I/O.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringList>

namespace kvx::iec61107 {

constexpr char SOH = 0x01;
constexpr char STX = 0x02;
constexpr char ETX = 0x03;
constexpr char ACK = 0x06;

// The baud-rate letter our option select names, and the rate it stands for.
constexpr char AckBaudLetter = '5';

// "/?" + address + "!" CR LF.
QByteArray signOnRequest(const QString& address);
// ACK "0" letter "1" CR LF: normal protocol, the baud-rate letter, programming mode.
QByteArray optionSelect(char baudLetter = AckBaudLetter);
// Rate of a mode C baud-rate letter '0'..'6' (300..19200); 0 for any other byte.
int baudRateOfLetter(char letter);

// The requests' block check: the low byte of the arithmetic sum of the bytes.
quint8 blockCheck(QByteArrayView bytes);
// SOH "R1" STX parameter "()" ETX BCC, the check over everything after SOH.
QByteArray readRequest(const QString& parameter);

// Read ends: the identification at its CR LF; a data block or the
// password prompt once ETX and one byte after it have come.
bool identificationComplete(QByteArrayView got);
bool blockComplete(QByteArrayView got);

// What a read reply holds between STX and ETX. Failed (empty data) when the
// reply is empty or too short, does not start with STX, has no ETX before
// its last byte, or its brackets do not pair up.
struct ReadReply {
    bool ok = false;
    QByteArray data;
    QString failure; // why it failed, for the log
};
ReadReply parseReadReply(QByteArrayView reply);

// Apostrophes and ")" removed, every "(" replaced by the running group
// number and "=", then split into lines at CR LF (empty lines dropped):
// "VOLTA(220.1)\r\nVOLTA(221.0)\r\n" gives "VOLTA1=220.1", "VOLTA2=221.0".
QStringList rewriteReply(QByteArrayView data);

// Everything a read yields for one parameter: the reply's lines and
// "INT_ERR=0", or, for a failed reply, parameter + n + "=Не известно" for
// n = 1..6 and "INT_ERR=1".
QStringList answerLines(const QString& parameter, const ReadReply& reply);

// The parameter a variable asks for: its name without a last digit.
QString requestedParameter(const QString& itemName);

} // namespace kvx::iec61107
