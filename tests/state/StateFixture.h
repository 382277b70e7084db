/*
 * Builds one AppState for state tests from parts the fixture owns: a signed-in session, a
 * recording notifier, a manual clock and an auth store. The session reaches the state through a
 * callback that reads signedIn and session on every call. A test can therefore edit either one
 * after construction and the state sees the change. The static helpers build JSON objects,
 * authors, messages and channels with only the fields a test names set.
 */
#pragma once

#include "ManualClock.h"
#include "core/AuthStore.h"
#include "state/AppState.h"
#include "state/RecordingNotifier.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

// An AppState with injected contents, clock, notifier and session, and no
// server behind it (requests fail with "No server configured").
struct StateFixture {
    StateFixture()
    {
        session.serverURL = QStringLiteral("http://chat.example.com:8765");
        session.accessToken = QStringLiteral("tok");
        session.refreshToken = QStringLiteral("ref");
        session.userId = QStringLiteral("me");
        session.username = QStringLiteral("meuser");
        session.role = QStringLiteral("member");
        session.displayName = QStringLiteral("Me Myself");
        AppStateServices services;
        services.notifier = &notifier;
        services.clock = &clock;
        // Each call copies the session as it is at that moment, and setting signedIn to false
        // makes the state see no session at all.
        services.session = [this] { return signedIn ? std::optional(session) : std::nullopt; };
        state = std::make_unique<AppState>(auth, services);
    }

    static QJsonObject json(const char *text)
    {
        return QJsonDocument::fromJson(QByteArray(text)).object();
    }

    static Author author(const QString &id, const QString &username,
                         std::optional<QString> displayName = std::nullopt)
    {
        return Author{id, username, std::move(displayName), std::nullopt};
    }

    static Message message(const QString &id, const QString &channelId, const Author &by,
                           const QString &content, const QString &createdAt = QString())
    {
        Message m;
        m.id = id;
        m.channelId = channelId;
        m.author = by;
        m.content = content;
        m.createdAt = createdAt;
        return m;
    }

    static Channel channel(const QString &id, const QString &name, qint64 positionInCategory = 0,
                           const QString &type = QStringLiteral("text"))
    {
        Channel c;
        c.id = id;
        // Every channel made here belongs to the workspace s1, whatever the test passes.
        c.serverId = QStringLiteral("s1");
        c.name = name;
        c.type = type;
        c.positionInCategory = positionInCategory;
        return c;
    }

    AuthStore auth;
    RecordingNotifier notifier;
    ManualClock clock;
    Session session;
    bool signedIn = true;
    // Declared last, so it is destroyed first, while the notifier and clock it was given still
    // exist.
    std::unique_ptr<AppState> state;
};
