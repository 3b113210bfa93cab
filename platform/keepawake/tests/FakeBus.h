#pragma once
// Test helper: a private dbus-daemon used as both the system and the session bus of
// the test process, and fake logind and ScreenSaver services on it, served by a
// thread of their own so that the code under test may call them synchronously from
// the UI thread. Make one FakeBus before the first use of QtDBus in the process.

#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>
#include <QtDBus/QDBusConnection>
#include <QtDBus/QDBusUnixFileDescriptor>

#include <memory>
#include <string>
#include <vector>

namespace platform::testing {

// One Inhibit call and the pipe whose other end was handed out: the inhibitor is held
// while that end is open anywhere.
struct FakeInhibitor {
    QString what, who, why, mode;
    int readEnd = -1;
};

class FakeLogind final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.login1.Manager")
public:
    ~FakeLogind() override;
    // Copies of the calls so far (any thread).
    std::vector<FakeInhibitor> Calls() const;
    // How many handed-out inhibitors are still held.
    int Held() const;

public slots:
    QDBusUnixFileDescriptor Inhibit(const QString& what, const QString& who, const QString& why, const QString& mode);

private:
    mutable QMutex m_lock;
    std::vector<FakeInhibitor> m_calls;
};

class FakeScreenSaver final : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.ScreenSaver")
public:
    struct Call {
        QString method, who, why;
        uint cookie = 0;
    };
    std::vector<Call> Calls() const;

public slots:
    uint Inhibit(const QString& who, const QString& why);
    void UnInhibit(uint cookie);

private:
    mutable QMutex m_lock;
    std::vector<Call> m_calls;
    uint m_next = 100;
};

class FakeBus final {
public:
    FakeBus();
    ~FakeBus();
    FakeBus(const FakeBus&) = delete;
    FakeBus& operator=(const FakeBus&) = delete;

    [[nodiscard]] bool Running() const noexcept { return m_running; }
    FakeLogind& Logind() { return *m_logind; }
    FakeScreenSaver& ScreenSaver() { return *m_saver; }
    // Emits logind's PrepareForSleep signal.
    void EmitPrepareForSleep(bool sleeping);

private:
    int m_pid = -1;
    bool m_running = false;
    std::string m_address;
    QThread m_thread;
    std::unique_ptr<FakeLogind> m_logind;
    std::unique_ptr<FakeScreenSaver> m_saver;
};

} // namespace platform::testing
