// Nothing the user sends is lost without a word, against the local server:
// an over-long message is refused with the limit and the next one arrives; a
// message the server does not echo becomes "Not sent".
#include "LiveFixture.h"
#include "ManualClock.h"
#include "StateFixture.h"

#include <algorithm>

using namespace std::chrono_literals;

namespace {

using LiveWire = LiveFixture;

bool delivered(const AppState &state, const QString &content)
{
    return std::any_of(state.messages().begin(), state.messages().end(), [&](const Message &m) {
        return m.content == content && !m.id.startsWith(QLatin1String("pending-"));
    });
}

TEST_F(LiveWire, AnOverLongMessageIsRefusedAndTheNextOneDelivered)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    const QString huge =
        QStringLiteral("<p>") + QString(66000, QLatin1Char('x')) + QStringLiteral("</p>");

    // The composer's check: refused before anything is sent, saying the limit.
    EXPECT_FALSE((*alice)->acceptsMessage(huge, QString(66000, QLatin1Char('x'))));
    ASSERT_TRUE((*alice)->lastError().has_value());
    EXPECT_TRUE((*alice)->lastError()->contains(QStringLiteral("40,000 characters")));
    (*alice)->clearLastError();

    // A client without that check: the server refuses it, on a socket that goes on.
    (*alice)->ws().send(QStringLiteral("message.send"),
                        {{QStringLiteral("channel_id"), (*alice)->currentChannel()->id},
                         {QStringLiteral("content"), huge}});
    ASSERT_TRUE(eventually([&] { return (*alice)->lastError().has_value(); }, 10000))
        << "the server said nothing";
    EXPECT_EQ(*(*alice)->lastError(),
              QStringLiteral("too_large: Messages are limited to 40000 characters"));
    EXPECT_TRUE((*alice)->ws().isConnected());

    (*alice)->sendMessage(QStringLiteral("<p>next</p>"), QStringLiteral("next"), std::nullopt);
    EXPECT_TRUE(
        eventually([&] { return delivered(**alice, QStringLiteral("<p>next</p>")); }, 10000))
        << "the message after the refused one was lost";
}

TEST_F(LiveWire, AMessageTheServerNeverEchoesBecomesNotSent)
{
    ManualClock clock;
    auto alice = ready(QStringLiteral("alice@example.com"), &clock);
    ASSERT_TRUE(alice);
    // A channel the server does not know: it answers with an error, never an echo.
    const Channel gone = StateFixture::channel(QStringLiteral("no-such-channel"), "gone");
    (*alice)->setContentsForTesting({gone}, gone, {});
    (*alice)->sendMessage(QStringLiteral("<p>into the void</p>"), QStringLiteral("into the void"),
                          std::nullopt);
    const QString id = (*alice)->messages().first().id;
    ASSERT_TRUE(eventually([&] { return (*alice)->lastError().has_value(); }));
    EXPECT_FALSE((*alice)->isUnsent(id));
    clock.advance(AppState::kEchoTimeout);
    EXPECT_TRUE((*alice)->isUnsent(id));
}

} // namespace
