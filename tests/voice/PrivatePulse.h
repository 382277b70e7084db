/*
 * Runs a private PulseAudio server on the socket m_dir/native, with a null sink named test_speaker
 * and a sine source named test_mic. The constructor points PULSE_SERVER for the whole process at
 * that socket even before start, and the destructor stops the server and puts the earlier value
 * back. pactl runs the command-line tool against the same socket. The expected order is construct,
 * start, use, destroy.
 */
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// A PulseAudio with a null speaker and a microphone that hears a 440 Hz tone,
// listening on a socket of its own, started and stopped by the test. The
// process's own connections (PULSE_SERVER) go to it while it exists.
class PrivatePulse {
public:
    // The old value is read before the constructor body overwrites it; the destructor unsets the
    // variable when this saved value is null and restores it otherwise.
    explicit PrivatePulse(const QString &dir) : m_dir(dir), m_before(qgetenv("PULSE_SERVER"))
    {
        // Set at construction, so clients created before start already aim at this socket, which
        // does not exist until the server is running.
        qputenv("PULSE_SERVER", "unix:" + socket().toUtf8());
    }
    ~PrivatePulse()
    {
        // The server is stopped before the variable is restored, while it still names this socket.
        stop();
        if (m_before.isNull())
            qunsetenv("PULSE_SERVER");
        else
            qputenv("PULSE_SERVER", m_before);
    }

    // pactl is required too, because pactl() below runs it.
    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("pulseaudio")).isEmpty() &&
               !QStandardPaths::findExecutable(QStringLiteral("pactl")).isEmpty();
    }

    QString socket() const { return m_dir + QStringLiteral("/native"); }

    void start()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // HOME, XDG_RUNTIME_DIR and PULSE_RUNTIME_PATH keep the server's files under m_dir rather
        // than the user's own.
        env.insert(QStringLiteral("HOME"), m_dir);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_dir);
        env.insert(QStringLiteral("PULSE_RUNTIME_PATH"), m_dir + QStringLiteral("/runtime"));
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // -n skips the default startup script, so only the three modules listed are loaded;
        // exit-idle-time -1 keeps the server alive while no client is connected, and
        // auth-anonymous lets clients connect without a cookie.
        m_process.start(
            QStringLiteral("pulseaudio"),
            {QStringLiteral("-n"), QStringLiteral("--daemonize=no"),
             QStringLiteral("--exit-idle-time=-1"), QStringLiteral("--use-pid-file=no"),
             QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=") +
                 socket(),
             QStringLiteral("--load=module-null-sink sink_name=test_speaker"),
             QStringLiteral("--load=module-sine-source source_name=test_mic frequency=440")});
        // Waits only for the process to start, not for its socket; the result is not checked.
        m_process.waitForStarted();
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    // Runs pactl against this server.
    bool pactl(const QStringList &arguments)
    {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // Set explicitly rather than relying on the process-wide value, which the destructor may
        // change.
        env.insert(QStringLiteral("PULSE_SERVER"), QStringLiteral("unix:") + socket());
        tool.setProcessEnvironment(env);
        tool.start(QStringLiteral("pactl"), arguments);
        // False on a 5 s timeout or a nonzero exit code.
        return tool.waitForFinished(5000) && tool.exitCode() == 0;
    }

private:
    QString m_dir;
    QByteArray m_before;
    QProcess m_process;
};
