// What an upload is stored as: its type comes from its bytes, avatars are the
// only files served without a token, and a refused avatar leaves nothing.
#include "ServerFixture.h"

#include <QDir>
#include <QEventLoop>
#include <QHttpMultiPart>
#include <QNetworkAccessManager>
#include <QNetworkReply>

namespace {

// HTTP status and the data object of the JSON reply; data is empty when the body is not JSON or
// has no data object.
struct Sent {
    int status = 0;
    QJsonObject data;
};

// Posts one multipart part under field, with a fixed filename and declaredType as its Content-Type
// and the token as a bearer header, then blocks in a local event loop until the reply has
// finished.
Sent upload(const LocalServer &server, const QString &path, const QString &token,
            const QString &field, const QByteArray &bytes, const QString &declaredType)
{
    QNetworkAccessManager nam;
    auto *multi = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart part;
    part.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"%1\"; filename=\"upload\"").arg(field));
    part.setHeader(QNetworkRequest::ContentTypeHeader, declaredType);
    part.setBody(bytes);
    multi->append(part);
    QNetworkRequest req(server.baseUrl().resolved(QUrl(path)));
    req.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    QNetworkReply *reply = nam.post(req, multi);
    // Reparenting ties the multipart body to the reply, so it stays alive for the whole request
    // and is deleted together with the reply.
    multi->setParent(reply);
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    loop.exec();
    Sent sent{reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(),
              QJsonDocument::fromJson(reply->readAll()).object().value("data").toObject()};
    reply->deleteLater();
    return sent;
}

// Passes no access token, so only files served without one can answer 200.
int fetchStatus(const LocalServer &server, const QString &path)
{
    return server.request(QStringLiteral("GET"), path).status;
}

// 21 bytes: the eight-byte PNG signature followed by 13 bytes of filler.
const QByteArray kPng("\x89PNG\r\n\x1a\nrest-of-image", 21);
// SVG text containing a script element; it must be stored neither under an image type nor as an
// avatar.
const QByteArray kSvg("<svg xmlns=\"http://www.w3.org/2000/svg\"><script>alert(1)</script></svg>");

using UploadTypes = ServerFixture;

TEST_F(UploadTypes, AnImagePostedInAConversationIsNotServedAsAnAvatar)
{
    const auto posted =
        upload(server, "/api/v1/media/upload", alice.accessToken, "file", kPng, "image/png");
    ASSERT_EQ(posted.status, 201);
    // The media id is the last path segment of the returned url. Under /avatars/ that id gives
    // 404, while the URL returned by the avatar upload gives 200.
    const QString id = posted.data.value("url").toString().section('/', -1);
    ASSERT_EQ(id.size(), 32);
    EXPECT_EQ(fetchStatus(server, "/avatars/" + id), 404);

    const auto avatar =
        upload(server, "/api/v1/users/me/avatar", alice.accessToken, "avatar", kPng, "image/png");
    ASSERT_EQ(avatar.status, 200);
    EXPECT_EQ(fetchStatus(server, avatar.data.value("avatar_url").toString()), 200);
}

struct Declared {
    const char *name;
    QByteArray bytes;
    const char *declared;
    const char *stored;
};

void PrintTo(const Declared &c, std::ostream *os)
{
    *os << c.name;
}

// Combines the server fixture with gtest's parameter access, so each case gets its own fresh
// server.
class StoredType : public ServerFixture, public ::testing::WithParamInterface<Declared> {};

TEST_P(StoredType, ComesFromTheBytesNotTheDeclaration)
{
    const Declared &c = GetParam();
    const auto sent = upload(server, "/api/v1/media/upload", alice.accessToken, "file", c.bytes,
                             QString::fromLatin1(c.declared));
    ASSERT_EQ(sent.status, 201);
    EXPECT_EQ(sent.data.value("content_type").toString(), QString::fromLatin1(c.stored));
}

// The stored type follows the bytes: SVG and HTML text become text/plain whatever was declared,
// PNG bytes become image/png even when declared as text, unrecognised bytes become
// application/octet-stream, and text starting with %PDF- becomes application/pdf.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredType,
    ::testing::Values(Declared{"svg_declared_png", kSvg, "image/png", "text/plain"},
                      Declared{"html_declared_html", "<html><script>x</script></html>", "text/html",
                               "text/plain"},
                      Declared{"png_declared_text", kPng, "text/plain", "image/png"},
                      Declared{"binary_declared_jpeg", QByteArray("\x00\x01\x02\x03", 4),
                               "image/jpeg", "application/octet-stream"},
                      Declared{"pdf", "%PDF-1.7 ...", "application/octet-stream",
                               "application/pdf"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(UploadTypes, ARefusedAvatarStoresNothing)
{
    // One SVG declared as itself and plain words declared as PNG; each must get 400, leaving no
    // file in the files directory and no avatar_url on alice's account.
    for (const auto &[bytes, declared] :
         {std::pair{kSvg, QStringLiteral("image/svg+xml")},
          std::pair{QByteArray("plain words"), QStringLiteral("image/png")}}) {
        const auto refused =
            upload(server, "/api/v1/users/me/avatar", alice.accessToken, "avatar", bytes, declared);
        EXPECT_EQ(refused.status, 400);
    }
    EXPECT_TRUE(QDir(server.dataDir() + "/files").entryList(QDir::Files).isEmpty());
    EXPECT_FALSE(get("/api/v1/users/me", alice).data.toObject().contains("avatar_url"));
}

} // namespace
