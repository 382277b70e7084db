#include "app/SingleInstance.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>

#include <sys/stat.h>
#include <unistd.h>

namespace {

const QByteArray kShowRequest = QByteArrayLiteral("show");
const QByteArray kOpenRequest = QByteArrayLiteral("open ");
constexpr int kConnectTimeoutMs = 500;

} // namespace

SingleInstance::SingleInstance(const QString &name, QObject *parent) : QObject(parent), m_name(name)
{
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::privateRuntimeFolder()
{
    // Whoever can create the socket's name first receives the other copies'
    // requests (and the links they forward), so only a folder that no other
    // user can write to will do: XDG_RUNTIME_DIR as the session sets it up
    // (a real folder, ours, mode 0700). No shared /tmp fallback.
    const QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        return QString();
    struct stat info {};
    if (::lstat(QFile::encodeName(folder).constData(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid() || (info.st_mode & 077) != 0)
        return QString();
    return folder;
}

QString SingleInstance::defaultName(const QString &profile)
{
    const QString runtime = privateRuntimeFolder();
    if (runtime.isEmpty())
        return QString();
    // Another profile is a program of its own.
    const QString suffix = profile.isEmpty() ? QString() : QLatin1Char('-') + profile;
    return QDir(runtime).filePath(QStringLiteral("corvalen%1.socket").arg(suffix));
}

bool SingleInstance::claim(const QString &link)
{
    if (m_server)
        return true;
    // Without a private place for the socket the program runs on its own.
    if (m_name.isEmpty())
        return true;
    {
        QLocalSocket probe;
        probe.connectToServer(m_name);
        if (probe.waitForConnected(kConnectTimeoutMs)) {
            const QByteArray request =
                link.isEmpty()
                    ? kShowRequest
                    : kOpenRequest + link.left(kMaxLinkChars).toUtf8().toPercentEncoding();
            probe.write(request + '\n');
            probe.waitForBytesWritten(kConnectTimeoutMs);
            probe.disconnectFromServer();
            return false;
        }
    }
    // Nobody answered: whatever is left at the name is from a copy that ended
    // without cleaning up.
    QLocalServer::removeServer(m_name);
    auto *server = new QLocalServer(this);
    server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server->listen(m_name)) {
        // Without the socket the program still runs; it just cannot be found
        // by a second launch.
        delete server;
        return true;
    }
    m_server = server;
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::acceptConnection);
    return true;
}

void SingleInstance::acceptConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // Whoever connects is this user, but not necessarily this program: a
        // request that never ends must not hold the socket or grow memory.
        QTimer::singleShot(kRequestTimeoutMs, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            const QByteArray head = socket->peek(kMaxRequestBytes);
            const qsizetype end = head.indexOf('\n');
            if (end < 0) {
                if (head.size() >= kMaxRequestBytes)
                    socket->abort();
                return;
            }
            const QByteArray line = socket->read(end + 1).chopped(1);
            socket->disconnectFromServer();
            handleRequest(line);
        });
    }
}

void SingleInstance::handleRequest(const QByteArray &line)
{
    if (line == kShowRequest) {
        emit activationRequested();
    } else if (line.startsWith(kOpenRequest)) {
        emit activationRequested();
        emit linkReceived(
            QString::fromUtf8(QByteArray::fromPercentEncoding(line.mid(kOpenRequest.size()))));
    }
}
