#pragma once

#include "server/HttpHead.h"
#include "server/HttpTypes.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QTimer>

#include <memory>

class QFile;
class QTcpSocket;

namespace corvalen::server {

class HttpEndpoint;

// One client connection until it closes or becomes a realtime socket: reads
// each request head before its body (so limits apply first), answers the
// requests strictly in order, and enforces the head deadline and the idle
// timeout. Owned by its socket.
class HttpConnection : public QObject {
    Q_OBJECT
public:
    HttpConnection(QTcpSocket *socket, HttpEndpoint &endpoint);
    ~HttpConnection() override;

private:
    enum class State { Head, Body, Busy, Closing };

    void process();
    bool readHead();
    bool readBody();
    void dispatch();
    void finish(const Response &response);
    void refuse(int status, const QString &message);
    void writeResponse(const Response &response, bool close);
    void pumpFile();
    void onDeadline();
    void armHeadDeadline();
    void armIdle();
    void drain();
    Request requestFromHead() const;

    QTcpSocket *m_socket;
    HttpEndpoint &m_endpoint;
    State m_state = State::Head;
    bool m_headStarted = false;
    HttpHead m_head;
    QByteArray m_body;
    QTimer m_deadline;
    QElapsedTimer m_clock;
    std::unique_ptr<QFile> m_file; // the body being sent, when it is a stored file
    bool m_closeAfterFile = false;
    // Bytes of a refused body still to be read and thrown away before the
    // connection closes: closing with unread input resets the connection,
    // and the client would lose the answer that says why it was refused.
    qint64 m_drainLeft = 0;
};

} // namespace corvalen::server
