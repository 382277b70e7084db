/*
 * Runs a private PipeWire daemon and its session manager inside a test directory, set up to offer
 * one video test-pattern node. start writes a drop-in config under m_dir/config, launches
 * pipewire, waits for its socket file, then launches wireplumber and polls nodeId until pw-dump
 * lists the node. Every child process, pw-dump included, gets its environment from environment(),
 * which points the runtime, config and state directories at m_dir and the session bus at m_bus.
 * The destructor stops the manager before the daemon.
 */
#pragma once

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <optional>

// A PipeWire daemon with its session manager (WirePlumber, which links
// streams to the nodes they ask for) in a folder of its own, serving one
// video source: PipeWire's own test pattern, named kNode. Started and
// stopped by the test; `bus` is the session bus address the two may use.
class PrivatePipeWire {
public:
    // The same constant is written into the config as node.name and matched in pw-dump's output,
    // which keeps the two in step.
    static constexpr const char *kNode = "corvalen-test-screen";

    // Nothing is started here; dir must exist and be writable by the time start runs.
    PrivatePipeWire(const QString &dir, const QString &bus) : m_dir(dir), m_bus(bus) {}
    ~PrivatePipeWire()
    {
        // The manager goes first, while the daemon it talks to still exists; stop returns at once
        // for a process never launched, so destroying without start is fine.
        stop(m_manager);
        stop(m_daemon);
    }

    static bool available()
    {
        // Only checks that the tools are on PATH, not that the test-pattern plugin is installed.
        for (const char *tool : {"pipewire", "wireplumber", "pw-dump"})
            if (QStandardPaths::findExecutable(QLatin1String(tool)).isEmpty())
                return false;
        return true;
    }

    // Because PIPEWIRE_RUNTIME_DIR is m_dir, the daemon creates its socket here; start treats the
    // file's appearance as the daemon being ready.
    QString socket() const { return m_dir + QStringLiteral("/pipewire-0"); }

    // Starts both and waits until the test source is offered.
    bool start()
    {
        // XDG_CONFIG_HOME points at m_dir/config, so this drop-in directory is the one the private
        // daemon reads.
        const QString conf = m_dir + QStringLiteral("/config/pipewire/pipewire.conf.d");
        QDir().mkpath(conf);
        QFile file(conf + QStringLiteral("/test-screen.conf"));
        // Fails before any process is launched, so nothing needs stopping.
        if (!file.open(QIODevice::WriteOnly))
            return false;
        file.write(
            QByteArray("context.spa-libs = { videotestsrc = videotestsrc/libspa-videotestsrc }\n"
                       "context.objects = [\n"
                       "  { factory = spa-node-factory args = { factory.name = videotestsrc\n"
                       "    node.name = ") +
            kNode + " media.class = Video/Source } }\n]\n");
        file.close();
        launch(m_daemon, QStringLiteral("pipewire"));
        if (!QTest::qWaitFor([&] { return QFile::exists(socket()); }, 20000))
            return false;
        // Launched only once the socket exists so it can connect; if the socket never appears,
        // start returns false and the daemon is left for the destructor.
        launch(m_manager, QStringLiteral("wireplumber"));
        return QTest::qWaitFor([&] { return nodeId().has_value(); }, 30000);
    }

    // The test source's node id, once PipeWire lists it.
    std::optional<quint32> nodeId() const
    {
        // Each call runs a fresh pw-dump that may block for up to 20 s, and start calls this
        // repeatedly while waiting.
        QProcess dump;
        dump.setProcessEnvironment(environment());
        dump.start(QStringLiteral("pw-dump"), {});
        // A timeout, a failed run or output that is not a JSON array all end in std::nullopt.
        if (!dump.waitForFinished(20000))
            return std::nullopt;
        for (const QJsonValue entry :
             QJsonDocument::fromJson(dump.readAllStandardOutput()).array()) {
            const QJsonObject node = entry.toObject();
            if (node.value(QStringLiteral("type")) == QStringLiteral("PipeWire:Interface:Node") &&
                node[QStringLiteral("info")][QStringLiteral("props")]
                    [QStringLiteral("node.name")] == QLatin1String(kNode))
                return quint32(node.value(QStringLiteral("id")).toInt());
        }
        return std::nullopt;
    }

private:
    QProcessEnvironment environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir);
        env.insert(QStringLiteral("PIPEWIRE_RUNTIME_DIR"), m_dir);
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_dir + QStringLiteral("/config"));
        env.insert(QStringLiteral("XDG_STATE_HOME"), m_dir + QStringLiteral("/state"));
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_bus);
        // Removed so a value inherited from the caller's environment cannot send clients to some
        // other remote.
        env.remove(QStringLiteral("PIPEWIRE_REMOTE"));
        return env;
    }

    void launch(QProcess &process, const QString &program)
    {
        process.setProcessEnvironment(environment());
        process.setStandardOutputFile(QProcess::nullDevice());
        // Errors go to a log per program, e.g. m_dir/pipewire.log and m_dir/wireplumber.log.
        process.setStandardErrorFile(m_dir + QStringLiteral("/") + program +
                                     QStringLiteral(".log"));
        process.start(program, {});
        // The result is ignored; a failed launch shows up later as start's waits timing out.
        process.waitForStarted();
    }

    static void stop(QProcess &process)
    {
        if (process.state() == QProcess::NotRunning)
            return;
        process.terminate();
        // Terminate, allow 5 s, then kill and wait up to 2 s more so the child is reaped.
        if (!process.waitForFinished(5000))
            process.kill();
        process.waitForFinished(2000);
    }

    QString m_dir;
    QString m_bus;
    QProcess m_daemon;
    QProcess m_manager;
};
