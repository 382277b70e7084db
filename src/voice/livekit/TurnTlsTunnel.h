#pragma once

#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QString>
#include <QTcpServer>

// TURN over TLS for libnice, which speaks no real TLS to a TURN server: a
// listener on 127.0.0.1 whose every connection is carried, encrypted, to the
// TURN server, whose certificate is checked against the system's
// authorities (and `extraAuthorities`) and the server's name. webrtcbin is
// then handed "turn://…@127.0.0.1:<port>?transport=tcp".
class TurnTlsTunnel : public QObject {
    Q_OBJECT
public:
    TurnTlsTunnel(QString host, quint16 port, QList<QSslCertificate> extraAuthorities,
                  QObject *parent = nullptr);

    // False when no local port could be opened.
    bool isListening() const { return m_server.isListening(); }
    quint16 localPort() const { return m_server.serverPort(); }

private:
    void onNewConnection();

    QString m_host;
    quint16 m_port;
    QList<QSslCertificate> m_extraAuthorities;
    QTcpServer m_server;
};
