/*
 * Holds two independent requests: a descriptor from logind on the system bus and a cookie from the
 * screen saver service on the session bus. A setter does nothing when its state is already as
 * asked, and a failed attempt to inhibit leaves that state unset, so a later call tries again.
 * Destruction gives both back.
 */
#include "platform/keepawake/CDBusKeepAwake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <fcntl.h>
#include <unistd.h>

namespace platform {

CDBusKeepAwake::~CDBusKeepAwake()
{
    SetSystemRequired(false);
    SetScreenSaverActive(true);
}

void CDBusKeepAwake::SetSystemRequired(bool on)
{
    if (!on) {
        if (m_sleepInhibitor >= 0)
            ::close(m_sleepInhibitor);
        m_sleepInhibitor = -1;
        return;
    }
    if (m_sleepInhibitor >= 0)
        return;
    QDBusInterface logind("org.freedesktop.login1", "/org/freedesktop/login1", "org.freedesktop.login1.Manager",
                          QDBusConnection::systemBus());
    if (!logind.isValid())
        return;
    QDBusReply<QDBusUnixFileDescriptor> reply = logind.call("Inhibit", QString("sleep:idle"), QString::fromStdString(m_who),
                                                            QString::fromStdString(m_why), QString("block"));
    // The descriptor in the reply is closed along with the reply, so a duplicate is kept.
    // Close-on-exec stops programs started later from inheriting it and prolonging the inhibitor.
    if (reply.isValid() && reply.value().isValid())
        m_sleepInhibitor = ::fcntl(reply.value().fileDescriptor(), F_DUPFD_CLOEXEC, 0);
}

bool CDBusKeepAwake::ScreenSaverActive()
{
    if (m_inhibited)
        return false;
    QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                         QDBusConnection::sessionBus());
    return saver.isValid();
}

void CDBusKeepAwake::SetScreenSaverActive(bool active)
{
    // The two flags are opposites: asking for active while nothing is inhibited changes nothing.
    if (active == !m_inhibited)
        return;
    QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                         QDBusConnection::sessionBus());
    if (!saver.isValid())
        return;
    if (active) {
        // The reply is not looked at: the cookie counts as spent whether or not the service
        // answered.
        saver.call("UnInhibit", m_cookie);
        m_inhibited = false;
    } else {
        QDBusReply<uint> reply = saver.call("Inhibit", QString::fromStdString(m_who), QString::fromStdString(m_why));
        if (reply.isValid()) {
            m_cookie = reply.value();
            m_inhibited = true;
        }
    }
}

std::unique_ptr<IKeepAwake> MakeKeepAwake(const std::string& who, const std::string& why)
{
    // QtDBus wants a running application; without one, or without any bus, keep-awake
    // does nothing.
    if (QCoreApplication::instance() &&
        (QDBusConnection::sessionBus().isConnected() || QDBusConnection::systemBus().isConnected()))
        return std::make_unique<CDBusKeepAwake>(who, why);
    return std::make_unique<CNullKeepAwake>();
}

} // namespace platform
