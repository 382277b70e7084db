// The sidebar over a hand-filled application state: order, badges, sections,
// collapse, presence and the controls only owners and admins get.
#include "FakeHttpServer.h"
#include "SidebarFixture.h"

#include "core/APIClient.h"
#include "theme/Theme.h"
#include "ui/sidebar/ChannelRow.h"
#include "ui/sidebar/ConversationRow.h"
#include "ui/sidebar/MemberRow.h"
#include "ui/sidebar/SectionHeader.h"
#include "ui/sidebar/SidebarSection.h"
#include "ui/sidebar/UserBar.h"

#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

namespace {

// Keeps channel rows by channel name and member rows by display name, in row order; any other
// widget kind is skipped, so the result can be shorter than the list passed in.
QStringList names(const QList<QWidget *> &rows)
{
    QStringList out;
    for (QWidget *row : rows) {
        if (auto *channel = qobject_cast<ChannelRow *>(row))
            out << channel->channel().name;
        else if (auto *member = qobject_cast<MemberRow *>(row))
            out << member->name();
    }
    return out;
}

// Reads each section's header toggle title in the order the sidebar holds its sections, so tests
// can compare the visible top-to-bottom order as one list.
QStringList titles(const SidebarView &sidebar)
{
    QStringList out;
    for (SidebarSection *section : sidebar.sections())
        out << section->header()->toggleButton()->title();
    return out;
}

// Flattens a tool button's menu into its action texts, writing each separator as an em dash so the
// expected lists show where separators fall; the button must have a menu, since menu() is
// dereferenced unchecked.
QStringList menuTexts(QToolButton *button)
{
    QStringList out;
    for (QAction *action : button->menu()->actions())
        out << (action->isSeparator() ? QStringLiteral("—") : action->text());
    return out;
}

// Returns the first action whose text matches exactly, or nullptr; the tests call trigger() on the
// result without a check, so the text must be present in the menu.
QAction *actionNamed(QMenu *menu, const QString &text)
{
    for (QAction *action : menu->actions())
        if (action->text() == text)
            return action;
    return nullptr;
}

// Gathers every QToolButton under a section header, nested ones included because findChildren
// searches recursively by default; the tests count these as the header's administration menus, and
// for a member the list is empty.
QList<QToolButton *> headerMenus(SidebarSection *section)
{
    return section->header()->findChildren<QToolButton *>();
}

using Sidebar = SidebarFixture;

// Ordering is checked in three places: category sections by their position, channels inside a
// category by position then case-insensitive name, and channels that have no live category
// collected under CHANNELS.
TEST_F(Sidebar, ListsCategoriesByPositionThenUncategorisedChannelsInChannelOrder)
{
    // The categories are passed out of position order (2, 1, 3), so the section order below proves
    // sorting, not input order; c6 points at a category id that is not in the list.
    setWorkspace(QStringLiteral("member"),
                 {
                     channel("c1", "Banana", 0, QStringLiteral("k-a")),
                     channel("c2", "apple", 0, QStringLiteral("k-a")),
                     channel("c3", "zulu", -1, QStringLiteral("k-a")),
                     channel("c4", "same", 1, QStringLiteral("k-a")),
                     channel("c5", "same", 1, QStringLiteral("k-a")),
                     channel("c6", "orphan", 0, QStringLiteral("k-deleted")),
                     channel("c7", "loose", 0),
                 },
                 {category("k-b", "Later", 2), category("k-a", "Text rooms", 1),
                  category("k-e", "Empty", 3)});
    // The sidebar is built only after the workspace is set, so its first layout already reflects
    // this state.
    makeSidebar();

    // Categories by position, each title upper-cased; CHANNELS always last.
    EXPECT_EQ(titles(*sidebar).mid(0, 4),
              (QStringList{"TEXT ROOMS", "LATER", "EMPTY", "CHANNELS"}));
    // Category sections are looked up by category id; section() returns nullptr for an unknown
    // key, hence the ASSERT before the section is used.
    SidebarSection *texts = sidebar->section("k-a");
    ASSERT_NE(texts, nullptr);
    // Position first; equal positions by name ignoring case; equal names keep
    // the service's order.
    EXPECT_EQ(names(texts->rows()), (QStringList{"zulu", "apple", "Banana", "same", "same"}));
    // The two channels named "same" share position 1; their ids show c4 still precedes c5, so the
    // sort keeps the service's order for full ties.
    EXPECT_EQ(qobject_cast<ChannelRow *>(texts->rows().at(3))->channel().id, "c4");
    EXPECT_EQ(qobject_cast<ChannelRow *>(texts->rows().at(4))->channel().id, "c5");
    // An empty category keeps its header; a channel whose category is gone,
    // and one without a category, are listed under CHANNELS.
    EXPECT_TRUE(sidebar->section("k-e")->rows().isEmpty());
    // Trace: c6 and c7 both have position 0, and "loose" sorts before "orphan" by name, so
    // CHANNELS applies the same ordering rule as a category even though c6 came first in the
    // input.
    EXPECT_EQ(names(sidebar->section(SidebarView::kChannelsKey)->rows()),
              (QStringList{"loose", "orphan"}));
}

// Every channel here belongs to category "k", yet CHANNELS must still exist with no rows.
TEST_F(Sidebar, ChannelsHeaderIsShownWithoutAnyUncategorisedChannel)
{
    setWorkspace(QStringLiteral("member"), {channel("c1", "general", 0, QStringLiteral("k"))},
                 {category("k", "Text", 0)});
    makeSidebar();
    ASSERT_NE(sidebar->section(SidebarView::kChannelsKey), nullptr);
    EXPECT_TRUE(sidebar->section(SidebarView::kChannelsKey)->rows().isEmpty());
}

// A workspace id is one path segment of the invite request, whatever it holds.
TEST_F(Sidebar, InviteRequestKeepsTheWorkspaceIdInItsSegment)
{
    // The fallback answers every request with 201 and a JSON body holding an invite code, so each
    // case below gets a success without routing.
    FakeHttpServer server;
    server.setFallback([](const FakeHttpRequest &) {
        return FakeHttpResponse::json(201, R"({"code":"abc123"})");
    });
    // Points the API client at the fake server, so the invite click is sent there as a real HTTP
    // request.
    auth.api()->configure(server.baseUrl(), QStringLiteral("tok"), QStringLiteral("ref"));
    makeSidebar();
    struct Case {
        QString id;
        QString target;
    };
    // Each id carries a character that would otherwise change the URL: '/' becomes %2F, '?' %3F,
    // '=' %3D and '#' %23, so the id can neither add path segments, start a query or fragment, nor
    // climb with "..".
    for (const Case &c :
         {Case{QStringLiteral("a/b"), QStringLiteral("/api/v1/servers/a%2Fb/invites")},
          Case{QStringLiteral("x?role=admin#f"),
               QStringLiteral("/api/v1/servers/x%3Frole%3Dadmin%23f/invites")},
          Case{QStringLiteral("../../users/me"),
               QStringLiteral("/api/v1/servers/..%2F..%2Fusers%2Fme/invites")}}) {
        // The role here is "member", so the invite button is clicked from a member's view.
        Server summary{c.id, QStringLiteral("Acme"), std::nullopt, QStringLiteral("u-owner"),
                       QStringLiteral("member")};
        ServerDetail detail;
        detail.server = summary;
        // Swaps in a workspace with this case's id before each click; the sidebar is not rebuilt
        // between cases.
        state->setServerForTesting(summary, detail);
        // The count taken before the click lets the wait below look for a request made by this
        // case, not one left over from the previous iteration.
        const qsizetype before = server.requests().size();
        sidebar->inviteButton()->click();
        // The invite request is sent asynchronously, so the event loop is polled for up to 5000 ms
        // until the server has recorded a new request.
        ASSERT_TRUE(QTest::qWaitFor([&] { return server.requests().size() > before; }, 5000));
        EXPECT_EQ(server.requests().last().method, QByteArray("POST"));
        // The raw request target is compared, so the percent-encoding is checked exactly as it
        // went over the wire.
        EXPECT_EQ(server.requests().last().target, c.target);
    }
}

TEST_F(Sidebar, HeaderNamesTheWorkspaceOrTheProduct)
{
    makeSidebar();
    // With no workspace loaded, the title falls back to the product name.
    EXPECT_EQ(sidebar->titleLabel()->text(), "Corvalen");
    // Without a workspace the invite has nothing to ask for.
    sidebar->inviteButton()->click();
    // Runs pending events so that any asynchronous invite work would have finished before the
    // checks.
    settle();
    EXPECT_EQ(sidebar->inviteAlert(), nullptr);
    EXPECT_FALSE(sidebar->inviteCode().has_value());

    // The title follows the workspace change on an already-built sidebar; makeSidebar is not
    // called again.
    setWorkspace(QStringLiteral("member"), {channel("c1", "general")});
    EXPECT_EQ(sidebar->titleLabel()->text(), "Acme");
    EXPECT_EQ(sidebar->workspaceSettingsButton()->toolTip(), "Workspace settings");
    sidebar->workspaceSettingsButton()->click();
    // The fixture's requests record what the sidebar asked the application to show; the settings
    // button only raises that request.
    EXPECT_TRUE(requests.showWorkspace);
#ifdef Q_OS_MACOS
    // The search button's label carries its shortcut after three spaces; on macOS it is the
    // Command-key glyph with K, elsewhere Ctrl+Shift+F.
    EXPECT_EQ(sidebar->searchButton()->text(), QString::fromUtf8("Search   \u2318K"));
#else
    EXPECT_EQ(sidebar->searchButton()->text(), "Search   Ctrl+Shift+F");
#endif
    sidebar->searchButton()->click();
    EXPECT_TRUE(requests.showSearch);
}

// One badge scenario: name becomes the instantiated test's suffix, unread is how many messages
// arrive, mentions is how many of the first ones mention the user, and badge and spoken are the
// expected badge text and accessible name.
struct BadgeCase {
    const char *name;
    int unread;
    int mentions;
    const char *badge;
    const char *spoken;
};

// Pairs the sidebar fixture with gtest parameters so each BadgeCase runs as its own test.
class ChannelBadge : public SidebarFixture, public ::testing::WithParamInterface<BadgeCase> {};

TEST_P(ChannelBadge, ShowsMentionsFirstAndCapsAt99)
{
    const BadgeCase c = GetParam();
    setWorkspace(QStringLiteral("member"), {channel("c1", "general"), channel("c2", "random", 1)});
    // Makes random the current channel, so the messages below arrive at general while it is not
    // the channel on screen.
    state->setContentsForTesting(state->channels(), state->channels().at(1), {});
    makeSidebar();
    // The first c.mentions messages are mentions and the rest plain; for the "mentions" case, 3 of
    // the 150 are mentions.
    for (int i = 0; i < c.unread; ++i)
        receiveMessage("c1", i < c.mentions);
    settle();
    ChannelRow *general = row("general");
    ASSERT_NE(general, nullptr);
    EXPECT_EQ(general->badgeText(), QString::fromUtf8(c.badge));
    EXPECT_EQ(general->accessibleName(), QString::fromUtf8(c.spoken));
}

// Trace: 150 plain messages show "99" but are spoken as "150 unread"; with 3 of 150 as mentions
// the badge switches to "@3" and the spoken text counts only mentions; 120 mentions show "@99"
// while the spoken count stays 120.
INSTANTIATE_TEST_SUITE_P(
    Sidebar, ChannelBadge,
    ::testing::Values(BadgeCase{"none", 0, 0, "", "general"},
                      BadgeCase{"three", 3, 0, "3", "general, 3 unread"},
                      BadgeCase{"capped", 150, 0, "99", "general, 150 unread"},
                      BadgeCase{"mentions", 150, 3, "@3", "general, 3 mentions"},
                      BadgeCase{"mentionsCapped", 120, 120, "@99", "general, 120 mentions"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(Sidebar, BadgeIsDrawnAsARedCapsule)
{
    setWorkspace(QStringLiteral("member"), {channel("c1", "general"), channel("c2", "random", 1)});
    state->setContentsForTesting(state->channels(), state->channels().at(1), {});
    makeSidebar();
    ChannelRow *general = row("general");
    // Counts pixels exactly equal to the theme's red; since the row starts with zero, nothing
    // besides the badge is drawn in that colour.
    auto redPixels = [&] {
        const QImage image = general->grab().toImage();
        int n = 0;
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                n += image.pixelColor(x, y) == Theme::red();
        return n;
    };
    EXPECT_EQ(redPixels(), 0);
    receiveMessage("c1");
    settle();
    // More than 40 red pixels requires a filled shape, not just an outline or a glyph.
    EXPECT_GT(redPixels(), 40);
}

TEST_F(Sidebar, DirectConversationCountIsNotCapped)
{
    setWorkspace(QStringLiteral("member"), {channel("c1", "general")});
    DMConversation dm;
    dm.id = QStringLiteral("d1");
    // The third field is an empty display name, the case the name fallback below depends on.
    dm.user = Author{QStringLiteral("u-other"), QStringLiteral("other"), QString(), std::nullopt};
    // No conversation is passed as the open one, so the incoming messages count as unread.
    state->setConversationsForTesting({dm}, std::nullopt, {});
    makeSidebar();
    // Each event carries its own message id, so the state counts 150 separate messages for
    // conversation d1.
    for (int i = 0; i < 150; ++i)
        state->handle(QStringLiteral("dm.new"),
                      QJsonObject{{"id", QStringLiteral("dm%1").arg(i)},
                                  {"conversation_id", "d1"},
                                  {"author", QJsonObject{{"id", "u-other"}, {"username", "other"}}},
                                  {"content", "<p>hey</p>"},
                                  {"deleted", false},
                                  {"created_at", "2026-01-01T10:00:00Z"}});
    settle();
    ASSERT_EQ(sidebar->conversationRows().size(), 1);
    ConversationRow *conversation = sidebar->conversationRows().first();
    // An empty display name falls back to the user name.
    EXPECT_EQ(conversation->name(), "other");
    // 150 is shown in full here, unlike channel badges, which stop at 99.
    EXPECT_EQ(conversation->badgeText(), "150");
    EXPECT_EQ(conversation->accessibleName(), "other, 150 unread");
    // The DIRECT MESSAGES section appears once at least one conversation exists.
    EXPECT_EQ(titles(*sidebar).contains("DIRECT MESSAGES"), true);
}

TEST_F(Sidebar, NoDirectMessageSectionWithoutConversations)
{
    setWorkspace(QStringLiteral("member"), {channel("c1", "general")});
    makeSidebar();
    // With no conversations, section() finds no DM section at all, rather than an empty one.
    EXPECT_EQ(sidebar->section(SidebarView::kDmsKey), nullptr);
}

TEST_F(Sidebar, SelectedChannelYieldsItsHighlightToAnOpenConversation)
{
    setWorkspace(QStringLiteral("member"), {channel("c1", "general"), channel("c2", "random", 1)});
    // general becomes the current channel before the sidebar is built, so it starts highlighted.
    state->setContentsForTesting(state->channels(), state->channels().at(0), {});
    DMConversation dm;
    dm.id = QStringLiteral("d1");
    dm.user =
        Author{QStringLiteral("u-other"), QStringLiteral("other"), std::nullopt, std::nullopt};
    makeSidebar();
    EXPECT_TRUE(row("general")->isSelected());
    EXPECT_FALSE(row("random")->isSelected());
    // Pixel (5, 5) lies in the row's background, which for the selected row is filled with the
    // theme's active colour.
    const QColor activeBefore = row("general")->grab().toImage().pixelColor(5, 5);
    EXPECT_EQ(activeBefore, Theme::active());

    // Opening the conversation takes general's highlight even though general remains the current
    // channel.
    state->setConversationsForTesting({dm}, dm, {});
    settle();
    EXPECT_FALSE(row("general")->isSelected());
    EXPECT_TRUE(sidebar->conversationRows().first()->isActive());

    // Clearing the open conversation hands the highlight back to the current channel.
    state->setConversationsForTesting({dm}, std::nullopt, {});
    settle();
    EXPECT_TRUE(row("general")->isSelected());
}

TEST_F(Sidebar, VoiceChannelShowsOccupancy)
{
    setWorkspace(QStringLiteral("member"),
                 {channel("c1", "general"),
                  channel("v1", "Lounge", 1, std::nullopt, QStringLiteral("voice"))});
    makeSidebar();
    EXPECT_EQ(row("general")->symbolName(), "number");
    EXPECT_EQ(row("Lounge")->symbolName(), "speaker.wave.2");
    EXPECT_EQ(row("Lounge")->voiceCount(), 0);

    // Two joins from different users raise the occupancy to 2; each event names the channel, user
    // id and user name.
    for (const char *user : {"u-a", "u-b"})
        state->handle(QStringLiteral("voice.joined"),
                      QJsonObject{{"channel_id", "v1"}, {"user_id", user}, {"username", user}});
    settle();
    // The symbol switches to its filled form only once someone is in the channel.
    EXPECT_EQ(row("Lounge")->symbolName(), "speaker.wave.2.fill");
    EXPECT_EQ(row("Lounge")->voiceCount(), 2);
    EXPECT_EQ(row("Lounge")->accessibleName(), "Lounge, voice channel, 2 in voice");
    // Some green drawing must appear on the occupied voice row; the threshold of 5 pixels only
    // rules out stray matches.
    const QImage image = row("Lounge")->grab().toImage();
    int green = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            green += image.pixelColor(x, y) == Theme::green();
    EXPECT_GT(green, 5);
}

TEST_F(Sidebar, MembersSplitByPresenceWithDotsAndDimming)
{
    // Only exact lowercase "online", "away" and "busy" count as online; "offline", "hidden" and
    // the capitalised "Online" all go to OFFLINE, giving 3 and 3.
    setWorkspace(QStringLiteral("member"), {channel("c1", "general")}, {},
                 {member("u1", "olga", "online"), member("u2", "anna", "away"),
                  member("u3", "ben", "busy"), member("u4", "otto", "offline"),
                  member("u5", "hana", "hidden"), member("u6", "caps", "Online")});
    makeSidebar();
    SidebarSection *online = sidebar->section(SidebarView::kOnlineKey);
    SidebarSection *offline = sidebar->section(SidebarView::kOfflineKey);
    ASSERT_TRUE(online && offline);
    // Each presence header shows its row count after an em dash.
    EXPECT_EQ(online->header()->toggleButton()->title(), QString::fromUtf8("ONLINE — 3"));
    EXPECT_EQ(offline->header()->toggleButton()->title(), QString::fromUtf8("OFFLINE — 3"));
    // The service's order, not sorted.
    EXPECT_EQ(names(online->rows()), (QStringList{"olga", "anna", "ben"}));
    EXPECT_EQ(names(offline->rows()), (QStringList{"otto", "hana", "caps"}));

    // Expected look per member: dot colour and whether the row is dimmed. Only "offline" dims the
    // row; "hidden" and "Online" get the dim dot without dimming.
    struct Expect {
        const char *name;
        QColor dot;
        bool dimmed;
    };
    const Expect expected[] = {{"olga", Theme::green(), false}, {"anna", Theme::yellow(), false},
                               {"ben", Theme::red(), false},    {"otto", Theme::dim(), true},
                               {"hana", Theme::dim(), false},   {"caps", Theme::dim(), false}};
    // Members are found by name across both presence sections, since rows are checked by person,
    // not by position.
    for (const Expect &e : expected) {
        MemberRow *found = nullptr;
        for (MemberRow *r : sidebar->memberRows())
            if (r->name() == QLatin1String(e.name))
                found = r;
        ASSERT_NE(found, nullptr) << e.name;
        EXPECT_EQ(found->isDimmed(), e.dimmed) << e.name;
        // The dot's centre: bottom-left of the 22-point avatar, 1 point out.
        const QImage image = found->grab().toImage();
        EXPECT_EQ(image.pixelColor(12, 22), e.dot) << e.name;
    }

    // A press opens the member card.
    sidebar->memberRows().at(1)->click();
    ASSERT_TRUE(requests.selectedMember.has_value());
    EXPECT_EQ(requests.selectedMember->userId, "u2");
}

TEST_F(Sidebar, MemberSectionsWithoutMembersAreNotShown)
{
    setWorkspace(QStringLiteral("member"), {channel("c1", "general")}, {},
                 {member("u1", "olga", "offline")});
    makeSidebar();
    EXPECT_EQ(sidebar->section(SidebarView::kOnlineKey), nullptr);
    ASSERT_NE(sidebar->section(SidebarView::kOfflineKey), nullptr);

    // A presence change moves the member across.
    state->handle(QStringLiteral("presence"), QJsonObject{{"user_id", "u1"}, {"status", "online"}});
    settle();
    EXPECT_EQ(sidebar->section(SidebarView::kOfflineKey), nullptr);
    ASSERT_NE(sidebar->section(SidebarView::kOnlineKey), nullptr);
}

TEST_F(Sidebar, CollapsingHidesRowsKeepsHeadersAndCarriesOverToTheNextWorkspace)
{
    // The admin role gives the CHANNELS header its plus menu, which the checks below expect to
    // stay visible when the section is collapsed.
    setWorkspace(QStringLiteral("admin"),
                 {channel("c1", "general"), channel("c2", "design", 0, QStringLiteral("k"))},
                 {category("k", "Work", 0)}, {member("u1", "olga", "online")});
    makeSidebar();
    SidebarSection *channels = sidebar->section(SidebarView::kChannelsKey);
    SectionToggle *toggle = channels->header()->toggleButton();
    // The mark shows ▾ while expanded and ▸ while collapsed.
    EXPECT_EQ(toggle->mark(), QString::fromUtf8("▾"));
    toggle->click();
    // collapsed() holds section keys, which lets the state outlive the widgets of any one
    // workspace.
    EXPECT_TRUE(sidebar->collapsed().contains(SidebarView::kChannelsKey));
    EXPECT_EQ(toggle->mark(), QString::fromUtf8("▸"));
    EXPECT_FALSE(row("general")->isVisible());
    EXPECT_TRUE(channels->header()->isVisible());
    // The plus menu stays with the header.
    EXPECT_EQ(headerMenus(channels).size(), 1);
    EXPECT_TRUE(headerMenus(channels).first()->isVisible());
    // Only the collapsed section's rows are hidden.
    EXPECT_TRUE(row("design")->isVisible());

    sidebar->section("k")->header()->toggleButton()->click();
    EXPECT_FALSE(row("design")->isVisible());
    // The online section is collapsed too, so the carry-over check below covers a member section
    // as well as CHANNELS.
    sidebar->section(SidebarView::kOnlineKey)->header()->toggleButton()->click();
    EXPECT_FALSE(sidebar->memberRows().first()->isVisible());

    // Another workspace: the fixed sections stay as the user left them.
    Server other{QStringLiteral("s2"), QStringLiteral("Other"), std::nullopt,
                 QStringLiteral("u-owner"), QStringLiteral("member")};
    ServerDetail detail;
    detail.server = other;
    detail.channels = {channel("c9", "lobby")};
    detail.members = {member("u1", "olga", "online")};
    state->setServerForTesting(other, detail);
    settle();
    EXPECT_TRUE(sidebar->section(SidebarView::kChannelsKey)->isCollapsed());
    // The new workspace's lobby row is built hidden because its section arrives already collapsed.
    EXPECT_FALSE(row("lobby")->isVisible());
    EXPECT_TRUE(sidebar->section(SidebarView::kOnlineKey)->isCollapsed());

    // Toggling again expands.
    sidebar->section(SidebarView::kChannelsKey)->header()->toggleButton()->click();
    EXPECT_TRUE(row("lobby")->isVisible());
}

TEST_F(Sidebar, KeyboardTogglesASectionAndKeepsFocusThroughARebuild)
{
    setWorkspace(QStringLiteral("member"), {channel("c1", "general"), channel("c2", "random", 1)});
    makeSidebar();
    // Activates the window first; without an active window QApplication::focusWidget() would stay
    // null despite setFocus.
    sidebar->activateWindow();
    row("random")->setFocus();
    // A structure change rebuilds the rows; the focused channel keeps the focus.
    setWorkspace(QStringLiteral("member"),
                 {channel("c1", "general"), channel("c2", "random", 1), channel("c3", "new", 2)});
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget(), row("random"));

    SectionToggle *toggle = sidebar->section(SidebarView::kChannelsKey)->header()->toggleButton();
    toggle->setFocus();
    // On the focused toggle, the Left key collapses the section and Return toggles it back to
    // expanded.
    QTest::keyClick(toggle, Qt::Key_Left);
    EXPECT_TRUE(sidebar->section(SidebarView::kChannelsKey)->isCollapsed());
    QTest::keyClick(toggle, Qt::Key_Return);
    EXPECT_FALSE(sidebar->section(SidebarView::kChannelsKey)->isCollapsed());
}

TEST_F(Sidebar, MemberSeesNoAdministrationControls)
{
    setWorkspace(QStringLiteral("member"),
                 {channel("c1", "general"), channel("c2", "design", 0, QStringLiteral("k"))},
                 {category("k", "Work", 0)});
    makeSidebar();
    EXPECT_FALSE(sidebar->newCategoryButton()->isVisible());
    // For a member every section header has zero tool buttons, and every channel row has no menu
    // button.
    for (SidebarSection *section : sidebar->sections())
        EXPECT_TRUE(headerMenus(section).isEmpty()) << section->key().toStdString();
    for (ChannelRow *r : sidebar->channelRows())
        EXPECT_EQ(r->menuButton(), nullptr);
    // Settings and invite are for everyone.
    EXPECT_TRUE(sidebar->workspaceSettingsButton()->isVisible());
    EXPECT_TRUE(sidebar->inviteButton()->isVisible());
}

TEST_F(Sidebar, AdministratorMenusAskForTheRightForms)
{
    setWorkspace(QStringLiteral("owner"),
                 {channel("c1", "general"), channel("c2", "design", 0, QStringLiteral("k"))},
                 {category("k", "Work", 0)});
    makeSidebar();
    EXPECT_TRUE(sidebar->newCategoryButton()->isVisible());
    EXPECT_EQ(sidebar->newCategoryButton()->text(), "+  New category");

    // A category header holds two menus: the first adds rename and delete after a separator, and
    // the second offers only the two channel creations.
    const QList<QToolButton *> categoryMenus = headerMenus(sidebar->section("k"));
    ASSERT_EQ(categoryMenus.size(), 2);
    EXPECT_EQ(menuTexts(categoryMenus.at(0)),
              (QStringList{"New text channel", "New voice channel", "—", "Rename category",
                           "Delete category"}));
    EXPECT_EQ(menuTexts(categoryMenus.at(1)),
              (QStringList{"New text channel", "New voice channel"}));
    const QList<QToolButton *> channelsMenus =
        headerMenus(sidebar->section(SidebarView::kChannelsKey));
    ASSERT_EQ(channelsMenus.size(), 1);
    EXPECT_EQ(menuTexts(channelsMenus.first()),
              (QStringList{"New text channel", "New voice channel"}));
    ASSERT_NE(row("general")->menuButton(), nullptr);
    EXPECT_EQ(menuTexts(row("general")->menuButton()),
              (QStringList{"Manage access", "—", "Delete channel"}));

    // Choosing a voice channel from category k records a create request carrying that category id
    // and type "voice".
    actionNamed(categoryMenus.at(1)->menu(), "New voice channel")->trigger();
    ASSERT_TRUE(requests.channelForm.has_value());
    const ChannelFormRequest first = *requests.channelForm;
    EXPECT_EQ(first.mode, ChannelFormRequest::Mode::createChannel);
    EXPECT_EQ(first.categoryId, std::optional<QString>("k"));
    EXPECT_EQ(first.type, "voice");

    // From the CHANNELS header the request carries no category and type "text".
    actionNamed(channelsMenus.first()->menu(), "New text channel")->trigger();
    EXPECT_EQ(requests.channelForm->categoryId, std::nullopt);
    EXPECT_EQ(requests.channelForm->type, "text");
    // Each request is new, even for the same thing.
    EXPECT_NE(requests.channelForm->id, first.id);

    // Renaming carries the whole category, so the form can start from its current name.
    actionNamed(categoryMenus.at(0)->menu(), "Rename category")->trigger();
    EXPECT_EQ(requests.channelForm->mode, ChannelFormRequest::Mode::renameCategory);
    ASSERT_TRUE(requests.channelForm->category.has_value());
    EXPECT_EQ(requests.channelForm->category->name, "Work");

    // The header's new-category button asks for the same form in createCategory mode.
    sidebar->newCategoryButton()->click();
    EXPECT_EQ(requests.channelForm->mode, ChannelFormRequest::Mode::createCategory);

    // Manage access on the design row names that row's channel, c2, as the channel to edit.
    actionNamed(row("design")->menuButton()->menu(), "Manage access")->trigger();
    ASSERT_TRUE(requests.accessChannel.has_value());
    EXPECT_EQ(requests.accessChannel->id, "c2");
}

TEST_F(Sidebar, UserBarWithoutSessionReadsYouOnline)
{
    makeSidebar();
    // With no signed-in session the bar shows the name "You" and the status "Online".
    EXPECT_EQ(sidebar->userBar()->name(), "You");
    EXPECT_EQ(sidebar->userBar()->statusText(), "Online");
    // Same flattening as menuTexts, applied to the user bar's menu directly because that menu has
    // no tool button.
    QStringList items;
    for (QAction *action : sidebar->userBar()->menu()->actions())
        items << (action->isSeparator() ? QStringLiteral("—") : action->text());
    EXPECT_EQ(items, (QStringList{"Online", "Away", "Busy", "Hidden", "—", "Settings", "What's new",
                                  "—", "Sign out"}));
    actionNamed(sidebar->userBar()->menu(), "What's new")->trigger();
    EXPECT_TRUE(requests.showChangelog);
    actionNamed(sidebar->userBar()->menu(), "Settings")->trigger();
    EXPECT_TRUE(requests.showSettings);
}

// capitalisedWords lowers each word and raises its first letter: "AWAY" becomes "Away", and each
// space-separated word of "do not disturb" is capitalised.
TEST(SidebarText, StatusIsCapitalisedWordByWord)
{
    EXPECT_EQ(UserBar::capitalisedWords("hidden"), "Hidden");
    EXPECT_EQ(UserBar::capitalisedWords("AWAY"), "Away");
    EXPECT_EQ(UserBar::capitalisedWords("do not disturb"), "Do Not Disturb");
}

} // namespace
