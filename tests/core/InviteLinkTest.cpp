/*
 * Checks the invite link parser, the link builder and the server comparison from outside. A table
 * of links is parsed, and each link must either read back as an expected code and server or be
 * refused with a message containing an expected word. Links produced by make are parsed again to
 * see that they round-trip. Pairs of addresses are compared with sameServer. The three tests share
 * nothing, and every failing case is reported together with the link that caused it.
 */
#include "core/InviteLink.h"

#include <gtest/gtest.h>

namespace {

// Links come from other people: each one either reads back as the code and
// server it names, or yields a message for the user.
TEST(InviteLinks, ParseGoodAndBadLinks)
{
    struct Case {
        QString link;
        QString code;   // empty: the link is refused
        QString server; // expected server, or a word of the expected message
    };
    // The prefix plus kMaxLength filler characters is always longer than kMaxLength, so the parser
    // must refuse this link as too long whatever else it holds.
    const QString tooLong = QStringLiteral("corvalen://join/ABC?server=https://a.example/") +
                            QString(InviteLink::kMaxLength, QLatin1Char('x'));
    // Among the rows: a percent-encoded server is decoded and loses its trailing slash. Scheme and
    // host word are matched without case while the code keeps its case and may end in a slash.
    // Surrounding whitespace is trimmed. Parameters other than server are ignored. The row
    // "<b>x</b>" expects only "not", which both the not-a-link and the not-valid messages contain.
    const std::vector<Case> cases{
        {"corvalen://join/K7PQ2RMZ9A?server=https://chat.example.com", "K7PQ2RMZ9A",
         "https://chat.example.com"},
        {"corvalen://join/K7PQ2RMZ9A?server=https%3A%2F%2Fchat.example.com%3A8443%2F", "K7PQ2RMZ9A",
         "https://chat.example.com:8443"},
        {"CORVALEN://JOIN/abc-def_9/?server=http://127.0.0.1:8080", "abc-def_9",
         "http://127.0.0.1:8080"},
        {"  corvalen://join/ABC\n", "ABC", ""},
        {"corvalen://join/ABC?server=https://a.example&utm=x", "ABC", "https://a.example"},
        {"https://join/ABC?server=https://a.example", "", "not a Corvalen invite link"},
        {"corvalen://leave/ABC?server=https://a.example", "", "not a Corvalen invite link"},
        {"corvalen:join/ABC", "", "not a Corvalen invite link"},
        {"corvalen://user@join/ABC", "", "not a Corvalen invite link"},
        {"corvalen://join:99/ABC", "", "not a Corvalen invite link"},
        {"corvalen://join/ABC#x", "", "not a Corvalen invite link"},
        {"", "", "not a Corvalen invite link"},
        {"corvalen://join/", "", "no invite code"},
        {"corvalen://join?server=https://a.example", "", "no invite code"},
        {"corvalen://join/AB%2FCD", "", "code in this invite link is not valid"},
        {"corvalen://join/AB%0ACD", "", "code in this invite link is not valid"},
        {"corvalen://join/<b>x</b>", "", "not"},
        {"corvalen://join/A/B", "", "code in this invite link is not valid"},
        {"corvalen://join/" + QString(65, QLatin1Char('A')), "",
         "code in this invite link is not valid"},
        {"corvalen://join/ABC?server=ftp://a.example", "", "http:// or https://"},
        {"corvalen://join/ABC?server=file:///etc/passwd", "", "http:// or https://"},
        {"corvalen://join/ABC?server=javascript:alert(1)", "", "http:// or https://"},
        {"corvalen://join/ABC?server=a.example", "", "http:// or https://"},
        {"corvalen://join/ABC?server=", "", "http:// or https://"},
        {"corvalen://join/ABC?server=https://me:pw@a.example", "", "not a plain web address"},
        {"corvalen://join/ABC?server=https%3A%2F%2Fa.example%3Fx%3D1", "",
         "not a plain web address"},
        {"corvalen://join/ABC?server=https://a.example&server=https://b.example", "",
         "more than one server"},
        {tooLong, "", "too long"},
    };
    for (const Case &c : cases) {
        const auto parsed = InviteLink::parse(c.link);
        if (c.code.isEmpty()) {
            // ASSERT ends the whole test at the first wrongly accepted link, so error() is only
            // read from a refused result.
            ASSERT_FALSE(parsed.ok()) << qPrintable(c.link);
            EXPECT_TRUE(parsed.error().contains(c.server))
                << qPrintable(c.link) << " -> " << qPrintable(parsed.error());
        } else {
            // On a wrongly refused link the parser's message is printed, so the failure shows why
            // it said no.
            ASSERT_TRUE(parsed.ok()) << qPrintable(c.link) << " -> " << qPrintable(parsed.error());
            EXPECT_EQ(parsed->code, c.code) << qPrintable(c.link);
            EXPECT_EQ(parsed->server, c.server) << qPrintable(c.link);
        }
    }
}

TEST(InviteLinks, MadeLinksReadBack)
{
    // The rows cover a trailing slash, an IPv6 literal with a port, an address carrying a query
    // and characters that must be encoded inside a link, and no server at all.
    for (const auto &[code, server] :
         std::vector<std::pair<QString, QString>>{{"K7PQ2RMZ9A", "https://chat.example.com/"},
                                                  {"abc", "http://[::1]:8080"},
                                                  {"abc", "https://a.example/base?&#"},
                                                  {"abc", ""}}) {
        const QString link = InviteLink::make(code, server);
        EXPECT_TRUE(link.startsWith(QStringLiteral("corvalen://join/"))) << qPrintable(link);
        const auto parsed = InviteLink::parse(link);
        if (server.contains(QLatin1Char('?'))) {
            // A server address with a query is refused, not cut.
            EXPECT_FALSE(parsed.ok()) << qPrintable(link);
            continue;
        }
        ASSERT_TRUE(parsed.ok()) << qPrintable(link) << " -> " << qPrintable(parsed.error());
        EXPECT_EQ(parsed->code, code);
        // sameServer is used instead of equality because parsing normalises the address. For
        // example, the first row's trailing slash is dropped, as the parse table shows for a
        // similar address.
        EXPECT_TRUE(server.isEmpty() ? parsed->server.isEmpty()
                                     : InviteLink::sameServer(parsed->server, server))
            << qPrintable(link);
    }
}

TEST(InviteLinks, SameServer)
{
    struct Case {
        const char *a;
        const char *b;
        bool same;
    };
    // Host case, a trailing slash, the scheme's default port and the scheme's case make no
    // difference. Port, scheme and host name do. Two empty addresses count as different servers.
    for (const Case &c : {
             Case{"https://chat.example.com", "https://CHAT.example.com/", true},
             Case{"https://chat.example.com", "https://chat.example.com:443", true},
             Case{"HTTP://127.0.0.1:80/", "http://127.0.0.1", true},
             Case{"http://127.0.0.1:8080", "http://127.0.0.1:8081", false},
             Case{"http://chat.example.com", "https://chat.example.com", false},
             Case{"https://chat.example.com", "https://chat.example.org", false},
             Case{"", "", false},
         }) {
        EXPECT_EQ(InviteLink::sameServer(QString::fromLatin1(c.a), QString::fromLatin1(c.b)),
                  c.same)
            << c.a << " vs " << c.b;
    }
}

} // namespace
