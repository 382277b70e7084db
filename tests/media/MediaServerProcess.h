/*
 * Runs the test media server as a Node.js child process on a loopback port the server picks
 * itself, and learns its address from the "listening <url>" line the server prints on stdout. Once
 * started, the server is driven by one-line commands on its stdin, each answered by one line on
 * stdout, or by signals: SIGKILL in kill() and SIGUSR2 in dropConnections(). start() must succeed
 * before url(), dropConnections(), command() or query() mean anything, and the destructor stops
 * the process. token() signs HS256 JSON Web Tokens with the same key and secret the server is
 * started with, so the server accepts them.
 */
#pragma once

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageAuthenticationCode>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>

// The test media server (tests/media-server/server.mjs) as a child process on
// a free loopback port, and access tokens for it.
class MediaServerProcess {
public:
    // The same key and secret are passed to the server in start() and used by token(), so they
    // must match each other.
    static constexpr const char *kApiKey = "corvalen-test-key";
    static constexpr const char *kApiSecret = "corvalen-test-secret-0123456789abcdef";

    // Empty when it can run here, else why not (the test skips then).
    static QString unavailableReason()
    {
        // Each missing piece yields a reason, and SetUp in the fixture skips the test on it.
        if (QStandardPaths::findExecutable(QStringLiteral("node")).isEmpty())
            return QStringLiteral("Node.js is not installed");
        // The npm packages are checked through one package file under the server's directory,
        // which is fixed at build time.
        if (!QFile::exists(QStringLiteral(CORVALEN_MEDIA_SERVER_DIR
                                          "/node_modules/@livekit/protocol/package.json")))
            return QStringLiteral("the media server's npm packages are missing (scripts/setup)");
        return {};
    }

    ~MediaServerProcess() { stop(); }

    bool start(const QStringList &extraArgs = {})
    {
        m_process.setProgram(QStringLiteral("node"));
        // Port 0 lets the system pick a free port; the server reports the one it got.
        m_process.setArguments(
            QStringList{QStringLiteral(CORVALEN_MEDIA_SERVER_DIR "/server.mjs"),
                        QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                        QStringLiteral("--api-key"), QString::fromLatin1(kApiKey),
                        QStringLiteral("--api-secret"), QString::fromLatin1(kApiSecret)} +
            extraArgs);
        if (qEnvironmentVariableIsSet("MEDIA_VERBOSE"))
            m_process.setArguments(m_process.arguments() << QStringLiteral("--verbose"));
        // stderr goes to the test output, while stdout stays readable for the address and for
        // command answers.
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Dies with the test process, even when that crashes.
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        if (!m_process.waitForStarted(5000))
            return false;
        QByteArray out;
        // Output arrives in pieces, so it is gathered into out. The wait ends early if the process
        // exits, and gives up after 15 s.
        const bool ok = QTest::qWaitFor(
            [&] {
                out += m_process.readAllStandardOutput();
                return out.contains("listening ") || m_process.state() == QProcess::NotRunning;
            },
            15000);
        // The address follows "listening ", which is 10 bytes long.
        const int at = out.indexOf("listening ");
        if (!ok || at < 0)
            return false;
        m_url = QString::fromLatin1(out.mid(at + 10).trimmed().split('\n').first());
        return true;
    }

    void stop()
    {
        // Does nothing if the server never started or was killed, so the destructor can always
        // call it.
        if (m_process.state() == QProcess::NotRunning)
            return;
        // SIGTERM first, then SIGKILL if the server has not exited within 5 s.
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

    // Gone at once, like a crashed or unplugged server.
    void kill()
    {
        // No grace period, unlike stop().
        m_process.kill();
        m_process.waitForFinished(2000);
    }

    // Drops every signalling connection at once; the server keeps running.
    void dropConnections() { ::kill(pid_t(m_process.processId()), SIGUSR2); }

    // An administrator action, one line on the server's stdin (see
    // server.mjs); true once it answered "ok".
    bool command(const QString &line)
    {
        // The answer is the first line that comes back within 10 s; a timeout or any reply not
        // starting with "ok" gives false.
        m_process.write(line.toUtf8() + '\n');
        QByteArray out;
        const bool answered = QTest::qWaitFor(
            [&] {
                out += m_process.readAllStandardOutput();
                return out.contains('\n');
            },
            10000);
        return answered && out.startsWith("ok");
    }

    // A question on the server's stdin; the text after its "ok ", or empty
    // when it answered otherwise.
    QByteArray query(const QString &line)
    {
        m_process.write(line.toUtf8() + '\n');
        QByteArray out;
        (void)QTest::qWaitFor(
            [&] {
                out += m_process.readAllStandardOutput();
                return out.contains('\n');
            },
            10000);
        // For example, "ok 42\n" gives "42"; any other reply, or none at all, gives an empty
        // array.
        return out.startsWith("ok ") ? out.mid(3).trimmed() : QByteArray();
    }

    QString url() const { return m_url; }

    // An HS256 token as the Corvalen server mints it.
    static QString token(const QString &identity, const QString &room,
                         const QByteArray &secret = kApiSecret, qint64 lifetime = 3600,
                         bool canSubscribe = true)
    {
        // nbf and iat are set 60 s in the past, so the token is valid at once even if the server's
        // clock is a little behind.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QJsonObject header{{QStringLiteral("alg"), QStringLiteral("HS256")},
                                 {QStringLiteral("typ"), QStringLiteral("JWT")}};
        const QJsonObject claims{
            {QStringLiteral("iss"), QString::fromLatin1(kApiKey)},
            {QStringLiteral("sub"), identity},
            {QStringLiteral("name"), identity.toUpper()},
            {QStringLiteral("nbf"), now - 60},
            {QStringLiteral("iat"), now - 60},
            {QStringLiteral("exp"), now + lifetime},
            {QStringLiteral("video"), QJsonObject{{QStringLiteral("room"), room},
                                                  {QStringLiteral("roomJoin"), true},
                                                  {QStringLiteral("canPublish"), true},
                                                  {QStringLiteral("canSubscribe"), canSubscribe}}}};
        // JSON Web Tokens use URL-safe base64 without padding.
        const auto b64 = [](const QByteArray &b) {
            return b.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
        };
        const QByteArray signingInput = b64(QJsonDocument(header).toJson(QJsonDocument::Compact)) +
                                        '.' +
                                        b64(QJsonDocument(claims).toJson(QJsonDocument::Compact));
        // An HMAC-SHA256 over "header.claims" with the given secret; any other secret gives a
        // token this server refuses.
        const QByteArray signature =
            QMessageAuthenticationCode::hash(signingInput, secret, QCryptographicHash::Sha256);
        return QString::fromLatin1(signingInput + '.' + b64(signature));
    }

private:
    QProcess m_process;
    QString m_url;
};
