/*
 * Holds two separate D-Bus inhibitions: one against sleep and idling, taken on the system bus, and
 * one against the screen saver, taken on the session bus. The first lives as a file descriptor and
 * ends when that is closed; the second lives as a cookie that has to be handed back. Both setters
 * do nothing when the wanted state already holds, and the destructor drops whatever is still held.
 */
#include "disc-writer/CDBusKeepAwake.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include <unistd.h>

namespace {

constexpr const char* kWho = "Burnwick";
constexpr const char* kWhy = "Writing a disc";

} // namespace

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
    QDBusReply<QDBusUnixFileDescriptor> reply =
        logind.call("Inhibit", QString("sleep:idle"), QString(kWho), QString(kWhy), QString("block"));
    // The reply's descriptor object closes its own copy when it goes out of scope, so a duplicate
    // is kept; without it the inhibitor would end as soon as this method returns.
    if (reply.isValid() && reply.value().isValid())
        m_sleepInhibitor = ::dup(reply.value().fileDescriptor());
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
    QDBusInterface saver("org.freedesktop.ScreenSaver", "/org/freedesktop/ScreenSaver", "org.freedesktop.ScreenSaver",
                         QDBusConnection::sessionBus());
    if (!saver.isValid())
        return;
    // The cookie counts only while m_inhibited is set. An invalid reply to Inhibit leaves the flag
    // clear, so a later call tries again.
    if (active && m_inhibited) {
        saver.call("UnInhibit", m_cookie);
        m_inhibited = false;
    } else if (!active && !m_inhibited) {
        QDBusReply<uint> reply = saver.call("Inhibit", QString(kWho), QString(kWhy));
        if (reply.isValid()) {
            m_cookie = reply.value();
            m_inhibited = true;
        }
    }
}

std::unique_ptr<IKeepAwake> MakeKeepAwake()
{
    // QtDBus wants a running application; without one, or without any bus, keep-awake
    // does nothing.
    if (QCoreApplication::instance() &&
        (QDBusConnection::sessionBus().isConnected() || QDBusConnection::systemBus().isConnected()))
        return std::make_unique<CDBusKeepAwake>();
    return std::make_unique<CNullKeepAwake>();
}
