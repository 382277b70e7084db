/*
 * Runs the server binary as a child process for integration tests and talks to it over blocking
 * HTTP. launch() starts the binary with a listen address and data folder. It then reads standard
 * output until the first line, which must announce the listening URL, and takes the port from that
 * line. restart() stops the process and launches again with the same port and folder. request()
 * sends one JSON call and waits in a local event loop; the account and workspace helpers are built
 * on it and read fields from the answer's data object.
 */
#include "support/LocalServer.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <cstdio>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

// Default options give a temporary data folder, no demo data and no extra arguments.
LocalServer::LocalServer() : LocalServer(Options{}) {}

LocalServer::LocalServer(Options options) : m_options(std::move(options))
{
    // Only an empty dataDir gets a temporary folder, which QTemporaryDir removes with this object;
    // a given folder is left in place.
    if (m_options.dataDir.isEmpty())
        m_tempDir = std::make_unique<QTemporaryDir>();
}

LocalServer::~LocalServer()
{
    // Ends the process here, so a test that returns early does not leave the server running.
    stop();
}

QString LocalServer::binaryPath()
{
    // The environment variable takes priority over the build directory fixed at compile time.
    QString dir = qEnvironmentVariable("CORVALEN_BUILD_DIR");
    if (dir.isEmpty())
        dir = QStringLiteral(CORVALEN_DEFAULT_BUILD_DIR);
    return dir + QStringLiteral("/bin/corvalen-server");
}

QString LocalServer::dataDir() const
{
    return m_tempDir ? m_tempDir->path() : m_options.dataDir;
}

bool LocalServer::isRunning() const
{
    return m_process && m_process->state() == QProcess::Running;
}

QUrl LocalServer::baseUrl() const
{
    return QUrl(QStringLiteral("http://127.0.0.1:%1").arg(m_port));
}

bool LocalServer::start()
{
    // Port 0 asks the server to choose a free port, which launch() then reads from its output.
    return launch(0);
}

bool LocalServer::restart()
{
    // The port is saved before stop(), and since stop() and kill() leave m_port alone, the
    // relaunch reuses it and clients keep the same baseUrl().
    const quint16 port = m_port;
    stop();
    return launch(port);
}

bool LocalServer::launch(quint16 port)
{
    m_error.clear();
    // An unusable temporary folder fails before any process starts, with m_error set.
    if (m_tempDir && !m_tempDir->isValid()) {
        m_error = QStringLiteral("cannot create a temporary data folder");
        return false;
    }
    QStringList args{QStringLiteral("--listen"), QStringLiteral("127.0.0.1:%1").arg(port),
                     QStringLiteral("--data"), dataDir()};
    if (m_options.demo)
        args << QStringLiteral("--demo");
    args << m_options.extraArgs;

    // A fresh QProcess is made for each launch, replacing the one stop() reset. Standard error
    // goes to this process's stderr, while standard output stays readable for the listening line.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
    // A test that crashes or times out must not leave its server running: an
    // orphan would keep the test runner's output pipe open and hang the run.
    m_process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
    m_process->start(binaryPath(), args);
    if (!m_process->waitForStarted(5000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(binaryPath(), m_process->errorString());
        return false;
    }
    // Only a guard against a server that hangs: the wait ends with the
    // line. The sanitizer build starts many times slower: each Argon2id hash
    // takes its 19 MB block fresh from the sanitizer's allocator (freed
    // blocks wait in its quarantine), and the demo data hashes several
    // passwords; with the demo data 17-36 s on the loaded machine, 6 s plain.
    QByteArray out;
    QDeadlineTimer deadline(60000);
    // Reads until a newline arrives, the deadline passes or the process exits. The wait is at
    // least 1 ms, because a negative value would mean waiting with no limit.
    while (!out.contains('\n') && !deadline.hasExpired()) {
        if (m_process->state() != QProcess::Running)
            break;
        m_process->waitForReadyRead(static_cast<int>(qMax<qint64>(1, deadline.remainingTime())));
        out += m_process->readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    const QByteArray prefix = "listening http://";
    const qsizetype colon = line.lastIndexOf(':');
    if (!line.startsWith(prefix) || colon < 0) {
        m_error = QStringLiteral("the server did not report listening (output: %1)")
                      .arg(QString::fromUtf8(out));
        // On any other first line the process is stopped so it does not keep running after a
        // failed start.
        stop();
        return false;
    }
    // Text after the colon that is not a number parses as 0, so start() then returns false.
    m_port = static_cast<quint16>(line.mid(colon + 1).toUInt());
    return m_port != 0;
}

void LocalServer::stop()
{
    if (!m_process)
        return;
    // A server still running 5 s after SIGTERM is killed and given 2 s more to go.
    if (m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(5000)) {
            m_process->kill();
            m_process->waitForFinished(2000);
        }
    }
    m_process.reset();
}

bool LocalServer::stopCleanly()
{
    // Returns false both when nothing was started and when the process had already exited, since a
    // clean stop cannot be observed then.
    if (!m_process || m_process->state() == QProcess::NotRunning)
        return false;
    m_process->terminate();
    const bool exited = m_process->waitForFinished(10000);
    // Clean means it exited within 10 s, normally rather than by a crash, with code 0.
    const bool clean =
        exited && m_process->exitStatus() == QProcess::NormalExit && m_process->exitCode() == 0;
    if (!clean)
        fprintf(stderr, "server did not stop cleanly: %s\n",
                m_process->readAllStandardError().right(4000).constData());
    // stop() kills the process if it is still running and drops the QProcess in every case.
    stop();
    return clean;
}

void LocalServer::kill()
{
    if (!m_process)
        return;
    // No SIGTERM comes first, so the server gets no chance to shut down; the data folder stays for
    // restart().
    m_process->kill();
    m_process->waitForFinished(5000);
    m_process.reset();
}

LocalServer::Reply LocalServer::request(const QString &method, const QString &path,
                                        const QJsonValue &body, const QString &accessToken) const
{
    QNetworkAccessManager nam;
    // A path such as "/api/v1/servers" resolves against baseUrl(), keeping the host and port.
    QNetworkRequest req(baseUrl().resolved(QUrl(path)));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    if (!accessToken.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + accessToken.toUtf8());
    // The transfer timeout ends a stalled reply, so the local loop below does not wait forever.
    req.setTransferTimeout(10000);
    QByteArray payload;
    // Only objects and arrays become a body; the default null value or any other scalar sends an
    // empty payload.
    if (body.isObject())
        payload = QJsonDocument(body.toObject()).toJson(QJsonDocument::Compact);
    else if (body.isArray())
        payload = QJsonDocument(body.toArray()).toJson(QJsonDocument::Compact);
    QNetworkReply *reply = nam.sendCustomRequest(req, method.toUtf8(), payload);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // The nested loop runs Qt's networking while the caller blocks until the reply finishes.
    loop.exec();
    Reply result;
    // With no HTTP answer the attribute is invalid and toInt gives 0. A body that is not a JSON
    // object gives an empty body and an undefined data.
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.raw = reply->readAll();
    const auto doc = QJsonDocument::fromJson(result.raw);
    result.body = doc.object();
    result.data = result.body.value(QStringLiteral("data"));
    reply->deleteLater();
    return result;
}

namespace {
// Missing fields read as empty strings, so a rejected call gives an Account whose ok() is false.
LocalServer::Account toAccount(const LocalServer::Reply &reply)
{
    LocalServer::Account account;
    const QJsonObject d = reply.data.toObject();
    account.userId = d.value(QStringLiteral("user_id")).toString();
    account.username = d.value(QStringLiteral("username")).toString();
    account.accessToken = d.value(QStringLiteral("access_token")).toString();
    account.refreshToken = d.value(QStringLiteral("refresh_token")).toString();
    account.expiresAt = d.value(QStringLiteral("expires_at")).toString();
    return account;
}
} // namespace

LocalServer::Account LocalServer::registerUser(const QString &username, const QString &email,
                                               const QString &password) const
{
    return toAccount(request(QStringLiteral("POST"), QStringLiteral("/api/v1/auth/register"),
                             QJsonObject{{QStringLiteral("username"), username},
                                         {QStringLiteral("email"), email},
                                         {QStringLiteral("password"), password}}));
}

LocalServer::Account LocalServer::login(const QString &email, const QString &password) const
{
    return toAccount(request(
        QStringLiteral("POST"), QStringLiteral("/api/v1/auth/login"),
        QJsonObject{{QStringLiteral("email"), email}, {QStringLiteral("password"), password}}));
}

QString LocalServer::createWorkspace(const QString &accessToken, const QString &name) const
{
    const auto reply = request(QStringLiteral("POST"), QStringLiteral("/api/v1/servers"),
                               QJsonObject{{QStringLiteral("name"), name}}, accessToken);
    // Gives an empty string when the answer has no data.id, as on a failed call.
    return reply.data.toObject().value(QStringLiteral("id")).toString();
}

bool LocalServer::joinWorkspace(const QString &serverId, const QString &inviterToken,
                                const QString &joinerToken) const
{
    const auto invite =
        request(QStringLiteral("POST"), QStringLiteral("/api/v1/servers/%1/invites").arg(serverId),
                QJsonObject{}, inviterToken);
    const QString code = invite.data.toObject().value(QStringLiteral("code")).toString();
    // Without an invite code nothing is accepted and no second request is sent.
    if (code.isEmpty())
        return false;
    const auto joined =
        request(QStringLiteral("POST"), QStringLiteral("/api/v1/invites/%1/accept").arg(code),
                QJsonObject{}, joinerToken);
    // Only status 200 counts as joined.
    return joined.status == 200;
}
