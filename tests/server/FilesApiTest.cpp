/*
 * Uploads and serves files, where JSON calls do not fit: uploads are multipart and downloads are
 * raw bytes. upload and fetch make a QNetworkAccessManager request, run a local event loop until
 * the reply finishes, and gather status, body and headers into Raw. header reads one header from
 * the result. The tests check stored metadata, who may fetch a file, size limits, avatar rules,
 * and an attachment carried on a direct message.
 */
#include "ServerFixture.h"

#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// The status is 0 when the reply has no HTTP status attribute; json() gives an empty object when
// the body is not a JSON object.
struct Raw {
    int status = 0;
    QByteArray body;
    QList<QNetworkReply::RawHeaderPair> headers;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};

// Sends one form-data part with the given field name, filename and content type, carrying a bearer
// token, and waits for the reply.
Raw upload(const QUrl &url, const QString &token, const QString &field, const QByteArray &data,
           const QString &filename, const QString &type)
{
    QNetworkAccessManager nam;
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"; filename=\"%2\"").arg(field, filename));
    part.setHeader(QNetworkRequest::ContentTypeHeader, type);
    part.setBody(data);
    multi->append(part);
    QNetworkRequest req(url);
    req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = nam.post(req, multi);
    // The multipart must live until it has been sent, so the reply becomes its parent and it is
    // deleted with the reply.
    multi->setParent(reply);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Blocks until the reply has finished, since the test needs the result before going on.
    loop.exec();
    Raw r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
          reply->rawHeaderPairs()};
    reply->deleteLater();
    return r;
}

// The bearer is optional; with none, no Authorization header is sent, which is how the anonymous
// checks are made.
Raw fetch(const QUrl &url, const QString &bearer = {})
{
    QNetworkAccessManager nam;
    QNetworkRequest req(url);
    if (!bearer.isEmpty())
        req.setRawHeader("Authorization", "Bearer " + bearer.toUtf8());
    QNetworkReply *reply = nam.get(req);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Raw r{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll(),
          reply->rawHeaderPairs()};
    reply->deleteLater();
    return r;
}

// Returns the first header whose name matches case-insensitively, or an empty array when none
// does.
QByteArray header(const Raw &r, const QByteArray &name)
{
    for (const auto &h : r.headers) {
        if (h.first.compare(name, Qt::CaseInsensitive) == 0)
            return h.second;
    }
    return {};
}

using FilesApi = ServerFixture;

TEST_F(FilesApi, UploadedFileIsServedWithBearerOrTokenQuery)
{
    // 19 bytes: the 8-byte PNG signature and 11 bytes of text. The explicit length keeps every
    // byte of the signature.
    const QByteArray bytes("\x89PNG\r\n\x1a\n-not-really", 19);
    const auto up = upload(server.baseUrl().resolved(QUrl("/api/v1/media/upload")),
                           alice.accessToken, "file", bytes, "shot.png", "image/png");
    ASSERT_EQ(up.status, 201) << up.body.toStdString();
    const auto file = up.json().value("data").toObject();
    EXPECT_EQ(file.value("filename").toString(), QStringLiteral("shot.png"));
    EXPECT_EQ(file.value("content_type").toString(), QStringLiteral("image/png"));
    EXPECT_EQ(file.value("size_bytes").toInt(), bytes.size());
    const QString path = file.value("url").toString();
    ASSERT_TRUE(path.startsWith("/files/"));

    // Bob, not the uploader, fetches with his token in the query string instead of a header.
    const auto viaQuery =
        fetch(server.baseUrl().resolved(QUrl(path + "?token=" + bob.accessToken)));
    EXPECT_EQ(viaQuery.status, 200);
    EXPECT_EQ(viaQuery.body, bytes);
    EXPECT_EQ(header(viaQuery, "Content-Type"), QByteArray("image/png"));
    // Served with the stored content type and nosniff.
    EXPECT_EQ(header(viaQuery, "X-Content-Type-Options"), QByteArray("nosniff"));
    EXPECT_EQ(fetch(server.baseUrl().resolved(QUrl(path)), bob.accessToken).status, 200);
    // Without any credentials the file is refused with 401.
    EXPECT_EQ(fetch(server.baseUrl().resolved(QUrl(path))).status, 401);
    // An id of the usual shape that was never uploaded gives 404.
    EXPECT_EQ(fetch(server.baseUrl().resolved(QUrl("/files/0123456789abcdef0123456789abcdef")),
                    bob.accessToken)
                  .status,
              404);
}

TEST_F(FilesApi, AttachmentTravelsWithTheMessage)
{
    // Uploaded first so that its URL can be attached to a message.
    const auto up = upload(server.baseUrl().resolved(QUrl("/api/v1/media/upload")),
                           alice.accessToken, "file", "report", "q3.txt", "text/plain");
    const QString url = up.json().value("data").toObject().value("url").toString();
    const auto opened = call("POST", "/api/v1/dm",
                             QJsonObject{{"user_id", bob.userId}, {"server_id", serverId}}, alice);
    const auto sent = call(
        "POST",
        QStringLiteral("/api/v1/dm/%1/messages").arg(opened.data.toObject().value("id").toString()),
        QJsonObject{{"content", ""},
                    {"attachment_url", url},
                    {"attachment_name", "q3.txt"},
                    {"attachment_type", "text/plain"}},
        alice);
    ASSERT_EQ(sent.status, 201) << sent.raw.toStdString();
    const auto attachment = sent.data.toObject().value("attachment").toObject();
    EXPECT_EQ(attachment.value("url").toString(), url);
    EXPECT_EQ(attachment.value("filename").toString(), QStringLiteral("q3.txt"));
    EXPECT_EQ(attachment.value("content_type").toString(), QStringLiteral("text/plain"));
}

TEST(FilesLimit, OversizedUploadIsRefusedWith413)
{
    // A 1000-byte upload limit makes the edge easy to reach.
    LocalServer server({.demo = false, .extraArgs = {"--max-upload-bytes", "1000"}, .dataDir = {}});
    ASSERT_TRUE(server.start());
    const auto account = server.registerUser("kim", "kim@example.com", "password1");
    // Just over (read, then refused) and far over (refused on its length alone):
    // both answers name the limit, so that the client can say it.
    for (qsizetype size : {1001, 200 * 1024}) {
        const auto big =
            upload(server.baseUrl().resolved(QUrl("/api/v1/media/upload")), account.accessToken,
                   "file", QByteArray(size, 'x'), "big.bin", "application/octet-stream");
        EXPECT_EQ(big.status, 413) << size;
        EXPECT_FALSE(big.json().value("error").toString().isEmpty()) << size;
        // Both refusals report the limit as max_bytes.
        EXPECT_EQ(big.json().value("max_bytes").toInteger(), 1000) << size;
    }
    const auto fits =
        upload(server.baseUrl().resolved(QUrl("/api/v1/media/upload")), account.accessToken, "file",
               QByteArray(1000, 'x'), "ok.bin", "application/octet-stream");
    // Exactly 1000 bytes is accepted, so the limit includes its own size.
    EXPECT_EQ(fits.status, 201);
}

TEST_F(FilesApi, AvatarIsAnImageServedWithoutToken)
{
    // A text file and the wrong field name are both refused; avatars must be images under the
    // field "avatar".
    const auto notImage = upload(server.baseUrl().resolved(QUrl("/api/v1/users/me/avatar")),
                                 alice.accessToken, "avatar", "text", "a.txt", "text/plain");
    EXPECT_EQ(notImage.status, 400);
    const auto wrongField = upload(server.baseUrl().resolved(QUrl("/api/v1/users/me/avatar")),
                                   alice.accessToken, "file", "png", "a.png", "image/png");
    EXPECT_EQ(wrongField.status, 400);
    // 17 bytes: the 8-byte PNG signature and 9 bytes of text.
    const QByteArray png("\x89PNG\r\n\x1a\npng-bytes", 17);
    const auto ok = upload(server.baseUrl().resolved(QUrl("/api/v1/users/me/avatar")),
                           alice.accessToken, "avatar", png, "me.png", "image/png");
    ASSERT_EQ(ok.status, 200);
    const QString url = ok.json().value("data").toObject().value("avatar_url").toString();
    // The returned URL becomes the user's avatar_url.
    EXPECT_EQ(get("/api/v1/users/me", alice).data.toObject().value("avatar_url").toString(), url);
    // No token is sent, yet the avatar is served, unlike uploaded files.
    const auto served = fetch(server.baseUrl().resolved(QUrl(url)));
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, png);
}

TEST_F(FilesApi, NonMultipartUploadIsABadRequest)
{
    // A JSON body in place of multipart is a bad request.
    const auto reply = call("POST", "/api/v1/media/upload", QJsonObject{{"file", "x"}}, alice);
    EXPECT_EQ(reply.status, 400);
}

} // namespace
