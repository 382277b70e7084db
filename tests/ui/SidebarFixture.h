#pragma once

#include "MemorySecretBackend.h"

#include "core/AuthStore.h"
#include "state/AppState.h"
#include "state/RecordingNotifier.h"
#include "ui/sidebar/ChannelRow.h"
#include "ui/sidebar/SidebarView.h"

#include <QJsonArray>
#include <QJsonObject>

#include <gtest/gtest.h>

#include <memory>

// The request fields a sidebar writes to, kept here instead of in a layout.
struct SidebarRequests {
    bool showSettings = false;
    bool showWorkspace = false;
    bool showSearch = false;
    bool showChangelog = false;
    std::optional<ChannelFormRequest> channelForm;
    std::optional<Channel> accessChannel;
    std::optional<Member> selectedMember;

    template <typename T> static Binding<T> bind(T &field)
    {
        return Binding<T>([&field] { return field; }, [&field](T value) { field = value; });
    }

    SidebarBindings bindings()
    {
        SidebarBindings b;
        b.showSettings = bind(showSettings);
        b.showWorkspace = bind(showWorkspace);
        b.showSearch = bind(showSearch);
        b.showChangelog = bind(showChangelog);
        b.channelForm = bind(channelForm);
        b.accessChannel = bind(accessChannel);
        b.selectedMember = bind(selectedMember);
        return b;
    }
};

// A sidebar over an application state filled by hand (no server): the
// signed-in user is "me" (id u-me).
class SidebarFixture : public ::testing::Test {
protected:
    SidebarFixture()
    {
        AppStateServices services;
        services.notifier = &notifier;
        services.session = [] {
            Session session;
            session.serverURL = QStringLiteral("http://127.0.0.1:9");
            session.userId = QStringLiteral("u-me");
            session.username = QStringLiteral("me");
            return std::optional<Session>(session);
        };
        state = std::make_unique<AppState>(auth, services);
    }

    void makeSidebar()
    {
        sidebar = std::make_unique<SidebarView>(*state, auth, requests.bindings());
        sidebar->resize(240, 900);
        sidebar->show();
        settle();
    }

    // Lets queued rebuilds run.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }

    static Channel channel(const QString &id, const QString &name, qint64 position = 0,
                           std::optional<QString> categoryId = std::nullopt,
                           const QString &type = QStringLiteral("text"))
    {
        Channel c;
        c.id = id;
        c.serverId = QStringLiteral("s1");
        c.name = name;
        c.type = type;
        c.categoryId = std::move(categoryId);
        c.positionInCategory = position;
        return c;
    }

    static ChannelCategory category(const QString &id, const QString &name, qint64 position)
    {
        return ChannelCategory{id, QStringLiteral("s1"), name, position};
    }

    static Member member(const QString &id, const QString &name, const QString &status)
    {
        Member m;
        m.userId = id;
        m.username = name;
        m.role = QStringLiteral("member");
        m.status = status;
        return m;
    }

    // Puts a workspace in place; `role` is the signed-in user's role in it.
    void setWorkspace(const QString &role, QList<Channel> channels,
                      QList<ChannelCategory> categories = {}, QList<Member> members = {})
    {
        Server server{QStringLiteral("s1"), QStringLiteral("Acme"), std::nullopt,
                      QStringLiteral("u-owner"), role};
        ServerDetail detail;
        detail.server = server;
        detail.channels = std::move(channels);
        detail.categories = std::move(categories);
        detail.members = std::move(members);
        state->setServerForTesting(server, detail);
        settle();
    }

    // A realtime message from someone else, optionally mentioning the user.
    void receiveMessage(const QString &channelId, bool mentioningMe = false)
    {
        static int next = 0;
        const QString content = mentioningMe ? QStringLiteral("<p><span data-type=\"mention\" "
                                                              "data-id=\"u-me\">@me</span> hi</p>")
                                             : QStringLiteral("<p>hi</p>");
        state->handle(QStringLiteral("message.new"),
                      QJsonObject{{"id", QStringLiteral("m%1").arg(++next)},
                                  {"channel_id", channelId},
                                  {"author", QJsonObject{{"id", "u-other"}, {"username", "other"}}},
                                  {"content", content},
                                  {"created_at", "2026-01-01T10:00:00Z"}});
    }

    ChannelRow *row(const QString &name) const
    {
        for (ChannelRow *r : sidebar->channelRows())
            if (r->channel().name == name)
                return r;
        return nullptr;
    }

    AuthStore auth{std::make_unique<MemorySecretBackend>()};
    RecordingNotifier notifier;
    std::unique_ptr<AppState> state;
    SidebarRequests requests;
    std::unique_ptr<SidebarView> sidebar;
};
