#pragma once

#include "NetworkFilter.h"

#include <QDir>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

// A real TURN server (coturn) on 127.0.0.2 inside the test's network
// namespace: TURN on UDP 3478, TURN over TLS on TCP 5349 with a self-signed
// certificate made here, time-limited credentials from a shared secret (as a
// LiveKit server hands them out); and the rules that keep the clients'
// traffic off the direct path.
class TurnServerProcess {
public:
    static constexpr const char *kSecret = "corvalen-turn-secret";
    static constexpr const char *kAddress = "127.0.0.2";
    // Where the media server binds its media sockets: a TURN relay on
    // kAddress reaches it, the clients (on 127.0.0.1) may be kept from it.
    static constexpr const char *kMediaServerAddress = "127.0.0.3";

    // Empty when it can run here, else why not (the test skips then).
    static QString unavailableReason()
    {
        if (!NetworkFilter::available())
            return QStringLiteral("nft is not installed (scripts/setup)");
        for (const char *tool : {"turnserver", "openssl"}) {
            if (QStandardPaths::findExecutable(QString::fromLatin1(tool),
                                               {QStringLiteral("/usr/bin"),
                                                QStringLiteral("/usr/sbin"), QStringLiteral("/bin"),
                                                QStringLiteral("/sbin")})
                    .isEmpty())
                return QStringLiteral("%1 is not installed (scripts/setup)")
                    .arg(QLatin1String(tool));
        }
        return {};
    }

    ~TurnServerProcess()
    {
        if (qEnvironmentVariableIsSet("MEDIA_VERBOSE"))
            qInfo("coturn:\n%s", (m_log + m_process.readAll()).constData());
        m_process.kill();
        m_process.waitForFinished(2000);
    }

    bool start()
    {
        const QString cert = m_dir.filePath(QStringLiteral("cert.pem"));
        const QString key = m_dir.filePath(QStringLiteral("key.pem"));
        if (!NetworkFilter::runTool(
                QStringLiteral("openssl"),
                {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-newkey"),
                 QStringLiteral("rsa:2048"), QStringLiteral("-nodes"), QStringLiteral("-days"),
                 QStringLiteral("1"), QStringLiteral("-subj"), QStringLiteral("/CN=turn.test"),
                 QStringLiteral("-addext"),
                 QStringLiteral("subjectAltName=IP:%1").arg(QLatin1String(kAddress)),
                 QStringLiteral("-keyout"), key, QStringLiteral("-out"), cert}))
            return false;
        m_process.setProgram(QStringLiteral("turnserver"));
        m_process.setArguments(
            {QStringLiteral("-n"), QStringLiteral("--listening-ip=%1").arg(QLatin1String(kAddress)),
             QStringLiteral("--relay-ip=%1").arg(QLatin1String(kAddress)),
             QStringLiteral("--listening-port=3478"), QStringLiteral("--tls-listening-port=5349"),
             QStringLiteral("--cert=%1").arg(cert), QStringLiteral("--pkey=%1").arg(key),
             QStringLiteral("--use-auth-secret"),
             QStringLiteral("--static-auth-secret=%1").arg(QLatin1String(kSecret)),
             QStringLiteral("--realm=turn.test"), QStringLiteral("--no-cli"),
             // TLS only on TCP: a client that does not speak TLS gets nothing.
             QStringLiteral("--no-tcp"), QStringLiteral("--allow-loopback-peers"),
             QStringLiteral("--no-dtls"), QStringLiteral("--min-port=49152"),
             QStringLiteral("--max-port=49352"),
             QStringLiteral("--pidfile=%1").arg(m_dir.filePath(QStringLiteral("turn.pid"))),
             // Verbose: only then does it log the peers it relays to.
             QStringLiteral("--log-file=stdout"), QStringLiteral("--simple-log"),
             QStringLiteral("--verbose")});
        m_process.setProcessChannelMode(QProcess::MergedChannels);
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        // Ready once its TLS port takes connections.
        return QTest::qWaitFor(
                   [&] {
                       m_log += m_process.readAll();
                       if (m_process.state() == QProcess::NotRunning)
                           return true;
                       QTcpSocket probe;
                       probe.connectToHost(QString::fromLatin1(kAddress), 5349);
                       return probe.waitForConnected(200);
                   },
                   10000) &&
               m_process.state() == QProcess::Running;
    }

    // Drops UDP between the clients (127.0.0.1) and the media server, or
    // every UDP datagram of the clients (TURN over TLS on TCP remains).
    bool blockUdp(bool entirely)
    {
        const QString media = QString::fromLatin1(kMediaServerAddress);
        return m_filter.apply(
            entirely ? QStringList{QStringLiteral("ip saddr 127.0.0.1 meta l4proto udp drop"),
                                   QStringLiteral("ip daddr 127.0.0.1 meta l4proto udp drop")}
                     : QStringList{QStringLiteral("ip saddr 127.0.0.1 ip daddr %1 meta l4proto udp "
                                                  "drop")
                                       .arg(media),
                                   QStringLiteral("ip saddr %1 ip daddr 127.0.0.1 meta l4proto udp "
                                                  "drop")
                                       .arg(media)});
    }

    // Whether coturn relayed to the media server: an allocation, and a
    // channel to the media server's address (from its log, which it writes
    // with some delay).
    bool relayedToMediaServer()
    {
        return QTest::qWaitFor(
            [&] {
                m_log += m_process.readAll();
                return m_log.contains("ALLOCATE processed, success") &&
                       m_log.contains(QByteArray("peer ") + kMediaServerAddress);
            },
            10000);
    }

    // The certificate its TLS port shows (self-signed, made by start()).
    QString certificateFile() const { return m_dir.filePath(QStringLiteral("cert.pem")); }

    QString turnUrls() const
    {
        return QStringLiteral("turn:%1:3478?transport=udp+turns:%1:5349?transport=tcp")
            .arg(QLatin1String(kAddress));
    }

private:
    NetworkFilter m_filter;
    QTemporaryDir m_dir;
    QProcess m_process;
    QByteArray m_log;
};
