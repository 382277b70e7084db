// Two people against the local server: the sidebar's badges follow the
// other person's messages live, and the invite flow hands out a code.
#include "SidebarFixture.h"
#include "state/LiveFixture.h"

#include "core/InviteLink.h"
#include "core/KeychainStore.h"

#include "ui/sidebar/ChannelRow.h"
#include "ui/sidebar/UserBar.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMenu>
#include <QPushButton>

namespace {

class SidebarLive : public LiveFixture {
protected:
    // The fixture keeps sessions in the settings fallback; later suites of
    // this program expect their own credential stores to be used again.
    void TearDown() override
    {
        KeychainStore::removeFallback();
        qunsetenv("CORVALEN_NO_KEYCHAIN");
    }

    std::unique_ptr<SidebarView> sidebarFor(Client &client)
    {
        auto view = std::make_unique<SidebarView>(*client.state, client.auth, requests.bindings());
        view->resize(240, 900);
        view->show();
        return view;
    }

    static ChannelRow *row(const SidebarView &sidebar, const QString &name)
    {
        for (ChannelRow *r : sidebar.channelRows())
            if (r->channel().name == name)
                return r;
        return nullptr;
    }

    SidebarRequests requests;
};

TEST_F(SidebarLive, UnreadAndMentionBadgesRiseLiveAndClearWhenTheChannelOpens)
{
    createChannel(QStringLiteral("random"));
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    auto sidebar = sidebarFor(*alice);
    ASSERT_TRUE(eventually([&] { return row(*sidebar, "random") != nullptr; }));
    EXPECT_EQ(row(*sidebar, "random")->badgeText(), "");

    const auto random = channelNamed(**bob, QStringLiteral("random"));
    ASSERT_TRUE(random.has_value());
    QCoro::waitFor((*bob)->selectChannel(*random));
    (*bob)->sendMessage(QStringLiteral("<p>one</p>"), QStringLiteral("one"), std::nullopt);
    (*bob)->sendMessage(QStringLiteral("<p>two</p>"), QStringLiteral("two"), std::nullopt);
    ASSERT_TRUE(eventually([&] { return row(*sidebar, "random")->badgeText() == "2"; }));

    const QString mention = QStringLiteral("<p><span data-type=\"mention\" data-id=\"%1\">"
                                           "@alice</span> look</p>")
                                .arg(alice->userId);
    (*bob)->sendMessage(mention, QStringLiteral("@alice look"), std::nullopt);
    ASSERT_TRUE(eventually([&] { return row(*sidebar, "random")->badgeText() == "@1"; }));
    EXPECT_EQ(row(*sidebar, "random")->accessibleName(), "random, 1 mention");

    // Opening the channel clears both counts and moves the highlight.
    row(*sidebar, "random")->click();
    ASSERT_TRUE(eventually([&] { return row(*sidebar, "random")->isSelected(); }));
    EXPECT_EQ(row(*sidebar, "random")->badgeText(), "");
    EXPECT_FALSE(row(*sidebar, "general")->isSelected());
}

TEST_F(SidebarLive, InviteShowsACodeThatCopiesAndLetsSomeoneIn)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    auto sidebar = sidebarFor(*alice);
    sidebar->inviteButton()->click();
    ASSERT_TRUE(eventually([&] { return sidebar->inviteAlert() != nullptr; }));
    QMessageBox *alert = sidebar->inviteAlert();
    ASSERT_TRUE(sidebar->inviteCode().has_value());
    const QString code = *sidebar->inviteCode();
    EXPECT_FALSE(code.isEmpty());
    EXPECT_EQ(alert->windowTitle(), "Invite");
    // Only the bare code.
    EXPECT_EQ(alert->informativeText(), code);

    QPointer<QMessageBox> guard(alert);
    QPushButton *copy = nullptr;
    for (QAbstractButton *button : alert->buttons())
        if (button->text() == QLatin1String("Copy"))
            copy = qobject_cast<QPushButton *>(button);
    ASSERT_NE(copy, nullptr);
    copy->click();
    EXPECT_EQ(QGuiApplication::clipboard()->text(), code);
    ASSERT_TRUE(eventually([&] { return guard.isNull() || !guard->isVisible(); }));

    // The code lets a new person into the workspace.
    const auto carol = server.registerUser(QStringLiteral("carol"),
                                           QStringLiteral("carol@example.com"), kPassword);
    const auto joined = server.request(QStringLiteral("POST"),
                                       QStringLiteral("/api/v1/invites/%1/accept").arg(code),
                                       QJsonObject{}, carol.accessToken);
    EXPECT_EQ(joined.status, 200);
    EXPECT_FALSE((*alice)->lastError().has_value());
}

// "Copy link" beside the code: a link that leads back to this code on this server.
TEST_F(SidebarLive, InviteAlertCopiesALinkToThisServer)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    auto sidebar = sidebarFor(*alice);
    sidebar->inviteButton()->click();
    ASSERT_TRUE(eventually([&] { return sidebar->inviteAlert() != nullptr; }));
    QPointer<QMessageBox> alert(sidebar->inviteAlert());
    const QString code = sidebar->inviteCode().value_or(QString());
    ASSERT_FALSE(code.isEmpty());
    QPushButton *copyLink = alert->findChild<QPushButton *>(QStringLiteral("inviteCopyLink"));
    ASSERT_NE(copyLink, nullptr);
    EXPECT_EQ(copyLink->text(), "Copy link");
    QGuiApplication::clipboard()->clear();
    copyLink->click();
    const QString link = QGuiApplication::clipboard()->text();
    const auto parsed = InviteLink::parse(link);
    ASSERT_TRUE(parsed.ok()) << qPrintable(link);
    EXPECT_EQ(parsed->code, code);
    EXPECT_TRUE(InviteLink::sameServer(parsed->server, server.baseUrl().toString()))
        << qPrintable(link);
    ASSERT_TRUE(eventually([&] { return alert.isNull() || !alert->isVisible(); }));
}

TEST_F(SidebarLive, ChosenStatusShowsCapitalisedUnderTheName)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    auto bob = ready(QStringLiteral("bob@example.com"));
    ASSERT_TRUE(alice && bob);
    auto sidebar = sidebarFor(*alice);
    EXPECT_EQ(sidebar->userBar()->name(), "alice");
    EXPECT_EQ(sidebar->userBar()->statusText(), "Online");
    for (QAction *action : sidebar->userBar()->menu()->actions())
        if (action->text() == QLatin1String("Away"))
            action->trigger();
    EXPECT_EQ(sidebar->userBar()->statusText(), "Away");
    // The others see it through the realtime announcement.
    ASSERT_TRUE(
        eventually([&] { return memberStatus(**bob, alice->userId) == QLatin1String("away"); }));
}

// While the socket is down the user bar says so, whatever status was chosen,
// in its text and to a screen reader; it reads the status again once back.
TEST_F(SidebarLive, TheStatusSaysOfflineWhileTheServerCannotBeReached)
{
    auto alice = ready(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    auto sidebar = sidebarFor(*alice);
    UserBar *bar = sidebar->userBar();
    EXPECT_EQ(bar->statusText(), "Online");
    server.stop();
    ASSERT_TRUE(eventually([&] { return bar->statusText() == QLatin1String("Offline"); }));
    EXPECT_TRUE(bar->accessibleDescription().startsWith(QStringLiteral("Offline: not connected")))
        << bar->accessibleDescription().toStdString();
    ASSERT_TRUE(server.restart());
    EXPECT_TRUE(eventually([&] { return bar->statusText() == QLatin1String("Online"); }, 30000));
    EXPECT_EQ(bar->accessibleDescription(), "Online");
}

// The start reads "Offline" only once a connection was lost or refused,
// never while the first one is still being made.
TEST_F(SidebarLive, TheStartDoesNotReadOfflineBeforeAConnectionFailed)
{
    auto alice = signIn(QStringLiteral("alice@example.com"));
    ASSERT_TRUE(alice);
    auto sidebar = sidebarFor(*alice);
    QStringList shown; // the status each time the bar has been refreshed
    const auto record = [&] { shown.append(sidebar->userBar()->statusText()); };
    QObject::connect(&(*alice)->ws(), &WSClient::isConnectedChanged, record);
    QObject::connect(alice->state.get(), &AppState::bootstrappedChanged, record);
    QCoro::waitFor((*alice)->bootstrap());
    ASSERT_TRUE(eventually([&] { return (*alice)->ws().isConnected(); }));
    EXPECT_FALSE(shown.contains(QStringLiteral("Offline"))) << shown.join(", ").toStdString();
    EXPECT_EQ(sidebar->userBar()->statusText(), "Online");

    // A start whose first attempt is refused reads "Offline" once it has been.
    sidebar.reset();
    server.stop();
    AppStateServices services;
    services.notifier = &alice->notifier;
    alice->state = std::make_unique<AppState>(alice->auth, services);
    sidebar = sidebarFor(*alice);
    QCoro::waitFor((*alice)->bootstrap());
    EXPECT_TRUE(
        eventually([&] { return sidebar->userBar()->statusText() == QLatin1String("Offline"); }));
}

} // namespace
