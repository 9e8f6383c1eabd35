/*
 * Reads one Modbus block or writes one coil or register run for the monitor over an RTU link.
 * readBlock splits a block into the requests planBlock gives and concatenates their bits or
 * registers. write builds a single-coil or multiple-register PDU. Both frame each request with
 * rtuFrame and send it through transact, which opens the link, exchanges, optionally traces and
 * checks the reply. Every result leaves through finish, which keeps running counts of exchanges
 * and failures across calls.
 */
#include "MonitorExchange.h"

#include "TextFile.h"

namespace kvx::monitor {

using namespace kvx::modbus;

ExchangeResult& MonitorExchange::finish(ExchangeResult& r)
{
    // Counts are cumulative for the object: every returned result carries totals since
    // construction, not for this call.
    if (!r.ok())
        ++m_failures;
    r.exchanges = m_exchanges;
    r.failures = m_failures;
    return r;
}

bool MonitorExchange::transact(const MonitorSettings& s, const QByteArray& frame, ExchangeResult& r, Reply& reply)
{
    QString error;
    // A link that cannot open is a failure but not an exchange, so m_exchanges stays unchanged.
    if (!m_link.open(s, &error)) {
        r.error = error;
        return false;
    }
    r.request = frame;
    r.reply = m_link.exchange(frame, expectedReplyLength(frame), firstByteTimeoutMs(s), interByteTimeoutMs(s));
    ++m_exchanges;
    // Request and reply are written as two trace lines with one shared timestamp.
    if (s.trace) {
        // A trace that cannot be written must not stop the exchange.
        const QDateTime now = QDateTime::currentDateTime();
        appendTextLine(s.tracePath, traceLine(now, true, r.request));
        appendTextLine(s.tracePath, traceLine(now, false, r.reply));
    }
    // Status, function and exception code are copied even for a bad reply, so the caller sees why
    // the check failed.
    reply = checkRtuReply(frame, r.reply);
    r.status = reply.status;
    r.function = reply.function;
    r.exceptionCode = reply.exceptionCode;
    return reply.ok();
}

ExchangeResult MonitorExchange::readBlock(const MonitorSettings& s, Block block)
{
    ExchangeResult r;
    r.block = block;
    const BlockPlan plan = planBlock(s, block);
    if (!plan.error.isEmpty()) {
        r.error = plan.error;
        return finish(r);
    }
    const bool bits = block != Block::Registers;
    r.start = bits ? (block == Block::Coils ? s.coilStart : s.inputStart) : s.registerStart;
    QVector<quint8> bitValues;
    QVector<quint16> registerValues;
    // Any failed request ends the read; r.bits, r.registers and r.count stay empty even if earlier
    // requests succeeded.
    for (const PlannedRequest& p : plan.requests) {
        const Frame frame = rtuFrame(static_cast<quint8>(s.address), readRequestPdu(p.function, p.address, p.quantity));
        if (!frame.ok()) {
            r.error = buildErrorText(frame.error);
            return finish(r);
        }
        Reply reply;
        if (!transact(s, frame.bytes, r, reply))
            return finish(r);
        bitValues += reply.bits;
        registerValues += reply.registers;
    }
    if (bits) {
        r.bits = bitValues;
        r.count = static_cast<int>(bitValues.size());
    } else {
        r.registers = registerValues;
        r.count = static_cast<int>(registerValues.size());
    }
    r.status = ReplyStatus::Ok;
    return finish(r);
}

ExchangeResult MonitorExchange::write(const MonitorSettings& s, const WriteCommand& c)
{
    ExchangeResult r;
    r.block = c.block;
    r.start = c.number;
    // Numbers run from 1, and the wire address is one less. Example: number 1 is address 0.
    if (c.number < 1 || c.number > MaxStart) {
        r.error = QStringLiteral("Номер регистра должен быть от 1 до %1").arg(MaxStart);
        return finish(r);
    }
    const quint16 address = static_cast<quint16>(c.number - 1);
    Frame pdu;
    if (c.block == Block::WriteCoil) {
        pdu = writeSingleCoilPdu(address, c.on);
        r.count = 1;
    } else if (c.block == Block::WriteRegister) {
        pdu = writeMultipleRegistersPdu(address, c.registers);
        r.count = static_cast<int>(c.registers.size());
    } else {
        r.error = QStringLiteral("Нет такой записи");
        return finish(r);
    }
    const Frame frame = rtuFrame(static_cast<quint8>(s.address), pdu);
    if (!frame.ok()) {
        r.error = buildErrorText(frame.error);
        return finish(r);
    }
    Reply reply;
    // The return value is not needed: transact has already stored the status or error in r, which
    // finish counts.
    transact(s, frame.bytes, r, reply);
    return finish(r);
}

} // namespace kvx::monitor
