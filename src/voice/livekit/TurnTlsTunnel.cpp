#include "voice/livekit/TurnTlsTunnel.h"

#include <QHostAddress>
#include <QSslConfiguration>
#include <QSslSocket>
#include <QTcpSocket>

namespace {

// Copies what one side has read to the other.
void forward(QIODevice *from, QIODevice *to)
{
    QObject::connect(from, &QIODevice::readyRead, to, [from, to] { to->write(from->readAll()); });
}

} // namespace

TurnTlsTunnel::TurnTlsTunnel(QString host, quint16 port, QList<QSslCertificate> extraAuthorities,
                             QObject *parent)
    : QObject(parent), m_host(std::move(host)), m_port(port),
      m_extraAuthorities(std::move(extraAuthorities))
{
    connect(&m_server, &QTcpServer::newConnection, this, &TurnTlsTunnel::onNewConnection);
    m_server.listen(QHostAddress::LocalHost, 0);
}

void TurnTlsTunnel::onNewConnection()
{
    while (QTcpSocket *local = m_server.nextPendingConnection()) {
        // Only this machine's own connections reach the listener (loopback).
        auto *remote = new QSslSocket(local);
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        if (!m_extraAuthorities.isEmpty())
            tls.addCaCertificates(m_extraAuthorities);
        tls.setPeerVerifyMode(QSslSocket::VerifyPeer);
        remote->setSslConfiguration(tls);
        // What libnice sends before the handshake is done waits in the
        // local socket's buffer: nothing is read until then.
        connect(remote, &QSslSocket::encrypted, local, [local, remote] {
            forward(local, remote);
            forward(remote, local);
            if (local->bytesAvailable())
                remote->write(local->readAll());
        });
        const auto close = [local] { local->deleteLater(); };
        connect(remote, &QSslSocket::disconnected, local, close);
        connect(remote, &QAbstractSocket::errorOccurred, local, close);
        connect(local, &QTcpSocket::disconnected, local, close);
        remote->connectToHostEncrypted(m_host, m_port);
    }
}
