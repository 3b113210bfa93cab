/*
 * Asks NetworkManager for one property over D-Bus and blocks the caller for up to two seconds
 * while it waits for the reply. No bus, an error reply or an empty value answers false, so an
 * unreachable service does not count as switched off.
 */
#include "metadata/QelNetwork.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariant>

namespace qel {

bool IsNetworkingSwitchedOff()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage get = QDBusMessage::createMethodCall("org.freedesktop.NetworkManager", "/org/freedesktop/NetworkManager",
                                                      "org.freedesktop.DBus.Properties", "Get");
    get << QStringLiteral("org.freedesktop.NetworkManager") << QStringLiteral("NetworkingEnabled");
    const QDBusMessage reply = bus.call(get, QDBus::Block, 2000);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return false;
    const QVariant enabled = reply.arguments().first().value<QDBusVariant>().variant();
    return enabled.isValid() && !enabled.toBool();
}

} // namespace qel
