#include "async_test.h"

#include "base/errors.h"
#include "base/secure_store.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <gtest/gtest.h>

using namespace vk;
using namespace std::chrono_literals;

// A keyring that cannot be reached is seen only from a process of its own:
// the D-Bus session of a process is fixed at its first use. Each case runs
// this program once more, as a child on a private bus, and reads the outcome
// the child prints.

namespace {

const char *const kChildMode = "VK_KEYRING_CHILD";

// What one secure store operation ended in, as the child prints it.
QString outcome(const std::function<QCoro::Task<QString>()> &run)
{
    try {
        return vktest::await(run());
    } catch (const SecureStoreUnavailable &error) {
        return error.message() == SecureStoreUnavailable::text() ? QStringLiteral("unavailable")
                                                                 : QStringLiteral("unavailable, other text");
    } catch (const StorageError &error) {
        return QStringLiteral("storage error ") + error.code();
    }
}

} // namespace

// The child: one read and one write, each outcome on a line of its own.
TEST(SecureStoreKeyringChild, ReadAndWrite)
{
    if (qEnvironmentVariableIsEmpty(kChildMode))
        GTEST_SKIP() << "runs only as a child of the cases below";
    SecureStore::setDeadline(std::chrono::milliseconds(qEnvironmentVariableIntValue("VK_KEYRING_DEADLINE_MS")));
    // One service name for the seeding child and the probing one.
    SecureStore::setServiceName(QStringLiteral("vk-keyring-faults"));
    if (qEnvironmentVariable(kChildMode) == u"seed") {
        vktest::await(SecureStore::write(QStringLiteral("active_password"), QStringLiteral("saved")));
        std::printf("SEEDED\n");
        std::fflush(stdout);
        return;
    }
    const QString read = outcome([]() -> QCoro::Task<QString> {
        const std::optional<QString> value = co_await SecureStore::read(QStringLiteral("active_password"));
        co_return value ? QStringLiteral("value ") + *value : QStringLiteral("absent");
    });
    const QString write = outcome([]() -> QCoro::Task<QString> {
        co_await SecureStore::write(QStringLiteral("parental_security_pin"), QStringLiteral("1234"));
        co_return QStringLiteral("written");
    });
    std::printf("READ=%s\nWRITE=%s\n", qPrintable(read), qPrintable(write));
    std::fflush(stdout);
}

namespace {

// A session bus of this test alone. Only the D-Bus services put into its
// folder can be started on it: none, or the keyring's unlock prompter.
class PrivateBus {
public:
    explicit PrivateBus(bool withPrompter)
    {
        const QString services = m_dir.filePath(QStringLiteral("services"));
        QDir().mkpath(services);
        if (withPrompter) {
            QFile::copy(QStringLiteral("/usr/share/dbus-1/services/org.gnome.keyring.SystemPrompter.service"),
                        services + QStringLiteral("/org.gnome.keyring.SystemPrompter.service"));
        }
        QFile config(m_dir.filePath(QStringLiteral("bus.conf")));
        EXPECT_TRUE(config.open(QIODevice::WriteOnly));
        config.write(
            QStringLiteral("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
                           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
                           "<busconfig><type>session</type><listen>unix:dir=%1</listen><servicedir>%2</servicedir>"
                           "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
                           "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>")
                .arg(m_dir.path(), services)
                .toUtf8());
        config.close();
        m_daemon.setProgram(QStringLiteral("dbus-daemon"));
        m_daemon.setArguments({QStringLiteral("--nofork"), QStringLiteral("--config-file=") + config.fileName(),
                               QStringLiteral("--print-address=1")});
        m_daemon.start();
        EXPECT_TRUE(m_daemon.waitForStarted());
        while (!m_daemon.canReadLine() && m_daemon.waitForReadyRead(30000)) {
        }
        m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        EXPECT_FALSE(m_address.isEmpty());
        m_home = m_dir.filePath(QStringLiteral("home"));
        QDir().mkpath(m_home);
    }
    ~PrivateBus()
    {
        if (m_keyring != 0)
            QProcess::execute(QStringLiteral("kill"), {QString::number(m_keyring)});
        m_daemon.kill();
        m_daemon.waitForFinished();
    }

    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
        env.insert(QStringLiteral("HOME"), m_home);
        env.insert(QStringLiteral("XDG_DATA_HOME"), m_home + QStringLiteral("/.local/share"));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home + QStringLiteral("/.config"));
        return env;
    }

    // A keyring daemon on this bus, unlocked, with one entry in it; then,
    // when asked, its collection locked as a screen lock leaves it.
    void startKeyring(bool locked)
    {
        QProcess keyring;
        keyring.setProcessEnvironment(environment());
        keyring.start(QStringLiteral("gnome-keyring-daemon"),
                      {QStringLiteral("--unlock"), QStringLiteral("--components=secrets")});
        keyring.write("throw-away");
        keyring.closeWriteChannel();
        ASSERT_TRUE(keyring.waitForFinished(30000));
        const QString out = QString::fromUtf8(keyring.readAllStandardOutput());
        for (const QString &line : out.split(u'\n'))
            if (line.startsWith(QLatin1String("GNOME_KEYRING_PID=")))
                m_keyring = line.mid(18).toLongLong();
        // A saved password: what a locked keyring must not read as absent.
        ASSERT_TRUE(childOutput(QStringLiteral("seed"), 30s, true).contains(QLatin1String("SEEDED")));
        if (locked) {
            ASSERT_EQ(run(QStringLiteral("dbus-send"),
                          {QStringLiteral("--session"), QStringLiteral("--print-reply"),
                           QStringLiteral("--dest=org.freedesktop.secrets"), QStringLiteral("/org/freedesktop/secrets"),
                           QStringLiteral("org.freedesktop.Secret.Service.Lock"),
                           QStringLiteral("array:objpath:/org/freedesktop/secrets/collection/login")}),
                      0);
        }
    }

    int run(const QString &program, const QStringList &arguments, const QByteArray &input = {}) const
    {
        QProcess p;
        p.setProcessEnvironment(environment());
        p.start(program, arguments);
        p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(100000);
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    }

    // The child's two outcomes.
    std::pair<QString, QString> child(std::chrono::milliseconds deadline, bool withDisplay = true) const
    {
        return outcomes(childOutput(QStringLiteral("probe"), deadline, withDisplay));
    }

    static std::pair<QString, QString> outcomes(const QString &output)
    {
        QString read;
        QString write;
        for (const QString &line : output.split(u'\n')) {
            if (line.startsWith(QLatin1String("READ=")))
                read = line.mid(5);
            if (line.startsWith(QLatin1String("WRITE=")))
                write = line.mid(6);
        }
        return {read, write};
    }

    void startChild(QProcess &p, std::chrono::milliseconds deadline, const QString &mode = QStringLiteral("probe"),
                    bool withDisplay = true) const
    {
        QProcessEnvironment env = environment();
        env.insert(QString::fromLatin1(kChildMode), mode);
        env.insert(QStringLiteral("VK_KEYRING_DEADLINE_MS"), QString::number(deadline.count()));
        if (!withDisplay)
            env.remove(QStringLiteral("DISPLAY"));
        p.setProcessEnvironment(env);
        p.start(QCoreApplication::applicationFilePath(),
                {QStringLiteral("--gtest_filter=SecureStoreKeyringChild.ReadAndWrite")});
    }

    QString childOutput(const QString &mode, std::chrono::milliseconds deadline, bool withDisplay) const
    {
        QProcess p;
        startChild(p, deadline, mode, withDisplay);
        EXPECT_TRUE(p.waitForFinished(120000));
        return QString::fromUtf8(p.readAllStandardOutput());
    }

private:
    QTemporaryDir m_dir;
    QProcess m_daemon;
    QString m_address;
    QString m_home;
    qint64 m_keyring = 0;
};

} // namespace

// Every way the keyring can be out of reach ends as the one error a caller
// can tell from "no such entry", never as an absent value or a write that
// seems to have worked.
TEST(SecureStoreKeyringFaults, AnUnreachableKeyringIsNamedNotReadAsEmpty)
{
    struct Case {
        const char *name;
        bool keyring;
        bool locked;
        bool prompter;
        bool display;
    };
    // "prompt left open": the real unlock prompt shows on the test display
    // and nobody answers it; the store's deadline ends the wait.
    // "prompt not shown": no display for the prompter, which gives up as a
    // cancelled prompt does.
    const Case cases[] = {
        {"no Secret Service", false, false, false, true},
        {"locked, no prompter", true, true, false, true},
        {"locked, prompt not shown", true, true, true, false},
        {"locked, prompt left open", true, true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PrivateBus bus(c.prompter);
        if (c.keyring)
            bus.startKeyring(c.locked);
        const auto [read, write] = bus.child(2s, c.display);
        EXPECT_EQ(read, QStringLiteral("unavailable")) << read.toStdString();
        EXPECT_EQ(write, QStringLiteral("unavailable")) << write.toStdString();
    }
}

// The unlock prompt shown and cancelled by the user (Escape on the real
// prompter's window, once for the read and once for the write).
TEST(SecureStoreKeyringFaults, ACancelledUnlockPromptIsNamed)
{
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        GTEST_SKIP() << "the prompter needs a display";
    PrivateBus bus(true);
    bus.startKeyring(true);
    QProcess child;
    bus.startChild(child, 120s);
    // Until the child ends, each visible window of this bus's prompter gets
    // the keyboard (no window manager gives it here) and an Escape. A press
    // that lands while the window is still being set up is lost, so presses
    // repeat rather than count prompts. Other tests on the same display leave
    // prompts of their own open, so the prompter is told by the bus it was
    // started for (its starter address), and its windows by its process.
    const QString pressEscape =
        QStringLiteral("for q in $(pgrep -x gcr-prompter); do "
                       "tr '\\0' '\\n' </proc/$q/environ 2>/dev/null | "
                       "grep -qxF \"DBUS_STARTER_ADDRESS=$DBUS_SESSION_BUS_ADDRESS\" || continue; "
                       "for w in $(xdotool search --onlyvisible --pid \"$q\"); do "
                       "timeout 5 xdotool windowfocus --sync \"$w\" key Escape; done; done; true");
    // Well before the store's own deadline: an end by that deadline would
    // not show a cancelled prompt.
    QElapsedTimer waited;
    waited.start();
    while (!child.waitForFinished(100)) {
        ASSERT_LT(waited.elapsed(), 100000) << "the prompts were never cancelled";
        bus.run(QStringLiteral("sh"), {QStringLiteral("-c"), pressEscape});
    }
    const auto [read, write] = PrivateBus::outcomes(QString::fromUtf8(child.readAllStandardOutput()));
    EXPECT_EQ(read, QStringLiteral("unavailable")) << read.toStdString();
    EXPECT_EQ(write, QStringLiteral("unavailable")) << write.toStdString();
}

// The same private bus with an unlocked keyring works: the cases above fail
// for the fault they set up, not for the bus.
TEST(SecureStoreKeyringFaults, AnUnlockedKeyringOnAPrivateBusWorks)
{
    PrivateBus bus(false);
    bus.startKeyring(false);
    const auto [read, write] = bus.child(30s);
    EXPECT_EQ(read, QStringLiteral("value saved"));
    EXPECT_EQ(write, QStringLiteral("written"));
}
