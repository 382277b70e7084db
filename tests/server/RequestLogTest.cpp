// The per-request log: method, path without query, status, milliseconds —
// and never a token, a password or a body.
#include "support/LocalServer.h"

#include <QEventLoop>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

// Starts the server binary directly, so its stdout and stderr can be read, then checks the request
// log it writes to stderr.
TEST(RequestLog, NamesRequestsWithoutSecrets)
{
    QTemporaryDir dir;
    QProcess process;
    // Port 0 lets the system choose a free port; the server announces the port it got in its first
    // line of stdout.
    process.start(LocalServer::binaryPath(), {"--listen", "127.0.0.1:0", "--data", dir.path()});
    ASSERT_TRUE(process.waitForReadyRead(10000));
    const QByteArray line = process.readAllStandardOutput().trimmed();
    ASSERT_TRUE(line.startsWith("listening http://127.0.0.1:")) << line.toStdString();
    const QUrl base(QString::fromLatin1(line.mid(10)));

    QNetworkAccessManager nam;
    // Sends one request and blocks on a local event loop until it finishes, returning the raw
    // body; there is no timeout.
    const auto send = [&](const QString &method, const QString &path, const QByteArray &body,
                          const QByteArray &token) {
        QNetworkRequest req(base.resolved(QUrl(path)));
        req.setHeader(QNetworkRequest::ContentTypeHeader, "application/json");
        if (!token.isEmpty())
            req.setRawHeader("Authorization", "Bearer " + token);
        QNetworkReply *reply = nam.sendCustomRequest(req, method.toLatin1(), body);
        QEventLoop loop;
        QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
        loop.exec();
        const QByteArray answer = reply->readAll();
        reply->deleteLater();
        return answer;
    };
    // The password must not appear in the log, although it is sent in the register and login
    // bodies.
    const QByteArray secret = "very-secret-password";
    send("POST", "/api/v1/auth/register",
         R"({"username":"logan","email":"logan@example.com","password":")" + secret + "\"}", {});
    const QByteArray auth =
        send("POST", "/api/v1/auth/login",
             R"({"email":"logan@example.com","password":")" + secret + "\"}", {});
    const QByteArray token = QJsonDocument::fromJson(auth)
                                 .object()
                                 .value("data")
                                 .toObject()
                                 .value("access_token")
                                 .toString()
                                 .toLatin1();
    ASSERT_FALSE(token.isEmpty());
    // The token travels in the query string here, so the log must drop the query for the token to
    // stay out of it.
    send("GET", "/files/0123456789abcdef0123456789abcdef?token=" + token, {}, {});
    send("PUT", "/api/v1/users/me", R"({"display_name":"Body Text Here"})", token);

    // Stderr is read only after the process has exited, so every log line has been written by
    // then.
    process.terminate();
    ASSERT_TRUE(process.waitForFinished(5000));
    const QByteArray log = process.readAllStandardError();
    EXPECT_FALSE(log.contains(secret));
    EXPECT_FALSE(log.contains(token));
    EXPECT_FALSE(log.contains("Body Text Here"));
    // The multiline anchors require a whole log line of the form method, path, status, then
    // milliseconds, for example "POST /api/v1/auth/login 200 3ms".
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^POST /api/v1/auth/login 200 \\d+ms$"),
                                   QRegularExpression::MultilineOption)
                    .match(QString::fromUtf8(log))
                    .hasMatch())
        << log.toStdString();
    // The file request is logged with its path but without its query, and with status 404.
    EXPECT_TRUE(log.contains("GET /files/0123456789abcdef0123456789abcdef 404 "));
}

} // namespace
