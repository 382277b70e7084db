// The server's small parts, in process: multipart parsing, hashing and
// signing, plain text for search, routing and the command line.
#include "server/Crypto.h"
#include "server/MessageText.h"
#include "server/Multipart.h"
#include "server/Router.h"
#include "server/ServerConfig.h"

#include <QJsonDocument>
#include <QMessageAuthenticationCode>

#include <gtest/gtest.h>

using namespace corvalen::server;

namespace {

// One parse case: the Content-Type header, the body, whether parsing must succeed and, only when
// it does, how many parts it must yield.
struct MultipartCase {
    const char *name;
    const char *contentType;
    QByteArray body;
    bool ok;
    int parts;
};

// Prints only the case name, so gtest shows that rather than the raw bytes of the body.
void PrintTo(const MultipartCase &c, std::ostream *os)
{
    *os << c.name;
}

class MultipartParsing : public ::testing::TestWithParam<MultipartCase> {};

TEST_P(MultipartParsing, AcceptsWellFormedBodiesOnly)
{
    const auto &c = GetParam();
    // parseMultipart returns an optional; an empty one means the header or the body was rejected.
    const auto parts = parseMultipart(c.contentType, c.body);
    EXPECT_EQ(parts.has_value(), c.ok);
    if (parts) {
        EXPECT_EQ(parts->size(), c.parts);
    }
}

// One file part whose payload contains CRLF, a line starting with --, a NUL and a 0xff byte; the
// explicit length 7 keeps the NUL from ending the literal. The parser must take only the real
// boundary line as the end of the part.
const QByteArray kClientBody =
    QByteArray("--Boundary-AB\r\n"
               "Content-Disposition: form-data; name=\"file\"; filename=\"a b.png\"\r\n"
               "Content-Type: image/png\r\n\r\n") +
    QByteArray("\r\n--x\0\xff", 7) + "\r\n--Boundary-AB--\r\n";

// Refused cases: another media type, no boundary parameter, a boundary that never occurs in the
// body, the body cut to its first 90 bytes (before the closing delimiter), and an empty body. A
// quoted boundary must parse the same as an unquoted one.
INSTANTIATE_TEST_SUITE_P(
    Cases, MultipartParsing,
    ::testing::Values(
        MultipartCase{"client_shape", "multipart/form-data; boundary=Boundary-AB", kClientBody,
                      true, 1},
        MultipartCase{"quoted_boundary", "multipart/form-data; boundary=\"Boundary-AB\"",
                      kClientBody, true, 1},
        MultipartCase{"not_multipart", "application/json", kClientBody, false, 0},
        MultipartCase{"no_boundary", "multipart/form-data", kClientBody, false, 0},
        MultipartCase{"other_boundary", "multipart/form-data; boundary=zzz", kClientBody, false, 0},
        MultipartCase{"truncated", "multipart/form-data; boundary=Boundary-AB",
                      kClientBody.left(90), false, 0},
        MultipartCase{"empty", "multipart/form-data; boundary=Boundary-AB", QByteArray(), false,
                      0}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Multipart, KeepsFileBytesNameAndTypeExactly)
{
    const auto parts = parseMultipart("multipart/form-data; boundary=Boundary-AB", kClientBody);
    ASSERT_TRUE(parts && parts->size() == 1);
    EXPECT_EQ(parts->at(0).name, QStringLiteral("file"));
    EXPECT_EQ(parts->at(0).filename, QStringLiteral("a b.png"));
    EXPECT_EQ(parts->at(0).contentType, QStringLiteral("image/png"));
    // The payload comes back byte for byte, including the CRLF that directly follows the blank
    // line ending the part headers.
    EXPECT_EQ(parts->at(0).data, QByteArray("\r\n--x\0\xff", 7));
}

TEST(Crypto, StoredPbkdf2HashIsSaltedAndVerifies)
{
    // Same password and same iteration count twice, so only a random salt can make the two texts
    // differ.
    const QString a = crypto::hashPasswordPbkdf2(QStringLiteral("correct horse"), 1000);
    const QString b = crypto::hashPasswordPbkdf2(QStringLiteral("correct horse"), 1000);
    EXPECT_NE(a, b); // salted
    // The stored text starts with the scheme name and the iteration count, here 1000.
    EXPECT_TRUE(a.startsWith(QStringLiteral("pbkdf2-sha256$1000$")));
    EXPECT_TRUE(crypto::verifyPassword(QStringLiteral("correct horse"), a));
    EXPECT_FALSE(crypto::verifyPassword(QStringLiteral("correct horsE"), a));
    EXPECT_FALSE(
        crypto::verifyPassword(QStringLiteral("correct horse"), QStringLiteral("garbage")));
    // A negative iteration count with empty fields must be refused rather than matched.
    EXPECT_FALSE(crypto::verifyPassword(QStringLiteral("x"), QStringLiteral("pbkdf2-sha256$-1$$")));
}

TEST(Crypto, NewHashesAreSaltedArgon2idAndOldOnesAskForRehash)
{
    // hashPassword yields Argon2id text; needsRehash is false for such a fresh hash and true for a
    // PBKDF2 hash or an Argon2id hash with lower cost parameters.
    const QString a = crypto::hashPassword(QStringLiteral("correct horse"));
    EXPECT_TRUE(a.startsWith(QStringLiteral("$argon2id$"))) << a.toStdString();
    EXPECT_NE(a, crypto::hashPassword(QStringLiteral("correct horse")));
    EXPECT_TRUE(crypto::verifyPassword(QStringLiteral("correct horse"), a));
    EXPECT_FALSE(crypto::verifyPassword(QStringLiteral("correct horsE"), a));
    EXPECT_FALSE(crypto::needsRehash(a));
    EXPECT_TRUE(crypto::needsRehash(crypto::hashPasswordPbkdf2(QStringLiteral("pw"), 1000)));
    // A weaker Argon2id text (cost below ours) is upgraded too.
    EXPECT_TRUE(
        crypto::needsRehash(QStringLiteral("$argon2id$v=19$m=4096,t=1,p=1$c29tZXNhbHRzb21lc2FsdA$"
                                           "ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGlnZXN0ZGk")));
}

TEST(Crypto, TokensCarryAtLeast128RandomBits)
{
    const QString t1 = crypto::randomToken();
    EXPECT_NE(t1, crypto::randomToken());
    // Decoding the url-safe base64 token must give at least 16 bytes, which is 128 bits; newId is
    // checked only for its length of 32 characters.
    EXPECT_GE(QByteArray::fromBase64(t1.toLatin1(), QByteArray::Base64UrlEncoding).size(), 16);
    EXPECT_EQ(crypto::newId().size(), 32);
}

TEST(Crypto, JwtIsHs256OverHeaderAndClaims)
{
    // The signature is recomputed here as HMAC-SHA256, keyed with the same secret, over the first
    // two segments joined by a dot, and compared with the decoded third segment.
    const QString jwt = crypto::signJwtHs256(QJsonObject{{"sub", "u1"}}, "secret");
    const QStringList parts = jwt.split('.');
    ASSERT_EQ(parts.size(), 3);
    const auto header = QJsonDocument::fromJson(
        QByteArray::fromBase64(parts[0].toLatin1(), QByteArray::Base64UrlEncoding));
    EXPECT_EQ(header.object().value("alg").toString(), QStringLiteral("HS256"));
    EXPECT_EQ(QByteArray::fromBase64(parts[2].toLatin1(), QByteArray::Base64UrlEncoding),
              QMessageAuthenticationCode::hash((parts[0] + '.' + parts[1]).toLatin1(), "secret",
                                               QCryptographicHash::Sha256));
    EXPECT_FALSE(parts[2].contains('=')); // unpadded base64url
}

struct PlainCase {
    const char *html;
    const char *plain;
};

void PrintTo(const PlainCase &c, std::ostream *os)
{
    *os << c.html;
}

class PlainText : public ::testing::TestWithParam<PlainCase> {};

TEST_P(PlainText, DropsMarkupAndDecodesEntities)
{
    // Tags are dropped, <br/> becomes a newline and entities are decoded exactly once: &amp;lt;
    // gives the literal &lt;, not <. A paragraph holding only a break yields an empty string.
    EXPECT_EQ(htmlToPlain(QString::fromUtf8(GetParam().html)), QString::fromUtf8(GetParam().plain));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PlainText,
    ::testing::Values(PlainCase{"<p>a <strong>b</strong></p>", "a b"},
                      PlainCase{"<p>1 &lt; 2 &amp;&amp; 3 &gt; 2</p>", "1 < 2 && 3 > 2"},
                      PlainCase{"<p>x<br/>y</p>", "x\ny"}, PlainCase{"<p><br/></p>", ""},
                      PlainCase{"&amp;lt;", "&lt;"}));

TEST(Router, DistinguishesUnknownPathsFromWrongMethods)
{
    Router router;
    // The {} placeholder matches one path segment, and the matched text is percent-decoded into
    // params, so a%20b arrives as "a b".
    router.add("GET", "/api/v1/servers/{}/groups", Router::Access::Authenticated,
               [](Request &) { return Response::noContent(); });
    QStringList params;
    const auto hit = router.match("GET", "/api/v1/servers/a%20b/groups", params);
    ASSERT_TRUE(hit.handler);
    EXPECT_EQ(params, QStringList{QStringLiteral("a b")});
    // An empty segment does not satisfy the placeholder.
    EXPECT_FALSE(router.match("GET", "/api/v1/servers//groups", params).handler);
    // A known path with the wrong method has no handler but sets pathKnown, while an unknown path
    // leaves it false; groupsx is not a match for groups, so segments are compared whole.
    const auto wrongMethod = router.match("POST", "/api/v1/servers/x/groups", params);
    EXPECT_FALSE(wrongMethod.handler);
    EXPECT_TRUE(wrongMethod.pathKnown);
    EXPECT_FALSE(router.match("GET", "/api/v1/servers/x/groupsx", params).pathKnown);
}

struct ArgsCase {
    const char *name;
    QStringList args;
    bool ok;
};

void PrintTo(const ArgsCase &c, std::ostream *os)
{
    *os << c.name;
}

class Arguments : public ::testing::TestWithParam<ArgsCase> {};

TEST_P(Arguments, ParseOrExplain)
{
    ServerConfig config;
    // parseArguments takes argv-style input, so the program name goes first; it returns an error
    // text on failure and nothing on success, and that text is printed when the check fails.
    const auto error = parseArguments(QStringList{"corvalen-server"} + GetParam().args, config);
    EXPECT_EQ(!error.has_value(), GetParam().ok) << (error ? error->toStdString() : "");
}

// --listen needs host:port with a port no larger than 65535; a bare port, a non-numeric TTL, a
// flag without its value and an unknown flag are each refused.
INSTANTIATE_TEST_SUITE_P(
    Cases, Arguments,
    ::testing::Values(
        ArgsCase{"full", {"--listen", "127.0.0.1:0", "--data", "/tmp/x", "--demo"}, true},
        ArgsCase{"ttl", {"--access-token-ttl", "60"}, true},
        ArgsCase{"bad_ttl", {"--access-token-ttl", "soon"}, false},
        ArgsCase{"bad_listen", {"--listen", "8765"}, false},
        ArgsCase{"port_too_big", {"--listen", "127.0.0.1:70000"}, false},
        ArgsCase{"missing_value", {"--data"}, false}, ArgsCase{"unknown", {"--fast"}, false}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(Arguments, DefaultsMatchTheContract)
{
    ServerConfig config;
    // Only --listen is given, so every other field keeps its default: an access-token TTL of 15 *
    // 60 = 900 and an upload limit of 25 MiB, which is 26,214,400 bytes. The port given as 0 is
    // kept as 0.
    ASSERT_FALSE(parseArguments({"corvalen-server", "--listen", "127.0.0.1:0"}, config));
    EXPECT_EQ(config.accessTokenTtl, 15 * 60);
    EXPECT_EQ(config.maxUploadBytes, 25LL * 1024 * 1024);
    EXPECT_FALSE(config.dataDir.isEmpty());
    EXPECT_EQ(config.port, 0);
}

} // namespace
