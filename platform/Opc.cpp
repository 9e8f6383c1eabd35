/*
 * Keeps the transport in force in an atomic pointer, falling back to a NoOpcTransport whose
 * connect always returns null with a reason.
 */
#include "Opc.h"

#include <atomic>

namespace kvx::opc {

namespace {
NoOpcTransport g_none;
std::atomic<ITransport*> g_current{nullptr};
} // namespace

std::unique_ptr<IServer> NoOpcTransport::connect(const QString&, const QString&, QString* reason)
{
    if (reason)
        *reason = QStringLiteral("no OPC DA transport (COM/DCOM) on this platform");
    return nullptr;
}

ITransport& transport()
{
    ITransport* t = g_current.load();
    return t ? *t : g_none;
}

void setTransport(ITransport* t)
{
    g_current.store(t);
}

} // namespace kvx::opc
