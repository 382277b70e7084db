#pragma once

#include "StateFixture.h"
#include "core/WSClient.h"
#include "state/Outbox.h"

#include <QJsonDocument>
#include <QTest>
#include <QWebSocket>
#include <QWebSocketServer>
#include <gtest/gtest.h>

// The state's socket connected to a WebSocket server on loopback that keeps
// every frame it receives.
class SocketPeerFixture : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(wsServer.listen(QHostAddress::LocalHost, 0));
        QObject::connect(&wsServer, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket *peer = wsServer.nextPendingConnection()) {
                peer->setParent(&wsServer); // handed over, not owned: deleted with the server
                peerSockets.append(peer);
                QObject::connect(peer, &QWebSocket::binaryMessageReceived,
                                 [this](const QByteArray &frame) {
                                     frames.append(QJsonDocument::fromJson(frame).object());
                                 });
                ++peers;
            }
        });
        f.session.serverURL = QStringLiteral("http://127.0.0.1:%1").arg(wsServer.serverPort());
        f.state->ws().start();
        ASSERT_TRUE(QTest::qWaitFor([&] { return peers == 1; }, 5000));
        f.state->setContentsForTesting({StateFixture::channel("c1", "general")},
                                       StateFixture::channel("c1", "general"), {});
    }

    // The frames sent so far: a marker frame goes out through the same
    // socket after them, and frames leave in order, so any stray frame has
    // arrived by the time the marker does.
    QList<QJsonObject> sent()
    {
        f.state->ws().send(QStringLiteral("test.marker"), {});
        const auto marked = [&] {
            return !frames.isEmpty() &&
                   frames.last().value(QStringLiteral("type")) == QStringLiteral("test.marker");
        };
        EXPECT_TRUE(QTest::qWaitFor(marked, 5000)) << "the marker frame never arrived";
        QList<QJsonObject> before = frames;
        if (marked())
            before.removeLast();
        frames.clear();
        return before;
    }

    static QJsonObject frame(const char *json)
    {
        return QJsonDocument::fromJson(QByteArray(json)).object();
    }

    // The frame of a message whose echo is `echoId`: it carries the echo's nonce.
    static QJsonObject frame(const char *json, const QString &echoId)
    {
        QJsonObject out = frame(json);
        QJsonObject d = out.value(QStringLiteral("d")).toObject();
        d.insert(QStringLiteral("nonce"), Outbox::nonceOf(echoId));
        out.insert(QStringLiteral("d"), d);
        return out;
    }

    // The frames with their nonces taken out, and the nonces in `nonces`.
    static QList<QJsonObject> withoutNonces(QList<QJsonObject> frames, QStringList *nonces)
    {
        for (QJsonObject &out : frames) {
            QJsonObject d = out.value(QStringLiteral("d")).toObject();
            if (nonces)
                nonces->append(d.take(QStringLiteral("nonce")).toString());
            else
                d.remove(QStringLiteral("nonce"));
            out.insert(QStringLiteral("d"), d);
        }
        return frames;
    }

    void closeServer()
    {
        port = wsServer.serverPort();
        wsServer.close();
        for (QWebSocket *peer : std::as_const(peerSockets))
            peer->close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !f.state->ws().isConnected(); }, 3000));
    }

    void reopenServer()
    {
        const int before = peers;
        ASSERT_TRUE(wsServer.listen(QHostAddress::LocalHost, port));
        f.clock.advance(WSClient::kReconnectDelay);
        ASSERT_TRUE(QTest::qWaitFor([&] { return peers == before + 1; }, 5000));
    }

    // An event from the server, as the socket delivers it.
    void serverSends(const QString &type, const QJsonObject &data)
    {
        ASSERT_FALSE(peerSockets.isEmpty());
        peerSockets.last()->sendTextMessage(QString::fromUtf8(
            QJsonDocument(QJsonObject{{QStringLiteral("type"), type}, {QStringLiteral("d"), data}})
                .toJson(QJsonDocument::Compact)));
    }

    quint16 port = 0;

    QWebSocketServer wsServer{QStringLiteral("test"), QWebSocketServer::NonSecureMode};
    int peers = 0;
    QList<QWebSocket *> peerSockets;
    QList<QJsonObject> frames;
    StateFixture f;
};
