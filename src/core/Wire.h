#pragma once

#include <QHashFunctions>
#include <QList>
#include <QString>

#include <optional>

// The records the chat service sends, as plain values. Wire keys are the
// snake_case forms of these field names; core/Decode.h turns JSON into them.
// Identifiers and times are kept exactly as sent (strings).

// A std::optional field hashes as "absent" or as its value.
template <class T> size_t qHash(const std::optional<T> &value, size_t seed = 0)
{
    return value ? qHashMulti(seed, true, *value) : qHash(false, seed);
}

// --- nested records ---------------------------------------------------------

struct Author {
    QString id;
    QString username;
    std::optional<QString> displayName;
    std::optional<QString> avatarUrl;

    const QString &identity() const { return id; }
    friend bool operator==(const Author &, const Author &) = default;
};
size_t qHash(const Author &value, size_t seed = 0);

struct Attachment {
    QString url;
    QString filename;
    QString contentType;

    friend bool operator==(const Attachment &, const Attachment &) = default;
};
size_t qHash(const Attachment &value, size_t seed = 0);

struct Reaction {
    QString emoji;
    qint64 count = 1;
    bool hasMine = false;

    const QString &identity() const { return emoji; }
    friend bool operator==(const Reaction &, const Reaction &) = default;
};
size_t qHash(const Reaction &value, size_t seed = 0);

// --- messages and conversations ---------------------------------------------

struct Message {
    QString id;
    QString channelId;
    Author author;
    QString content;
    std::optional<QString> editedAt;
    bool deleted = false;
    QString createdAt;
    std::optional<QString> parentId;
    qint64 replyCount = 0;
    std::optional<Attachment> attachment;
    QList<Reaction> reactions;

    const QString &identity() const { return id; }
    friend bool operator==(const Message &, const Message &) = default;
};
size_t qHash(const Message &value, size_t seed = 0);

struct DMMessage {
    QString id;
    QString conversationId;
    Author author;
    QString content;
    std::optional<QString> editedAt;
    bool deleted = false;
    QString createdAt;
    std::optional<Attachment> attachment;

    const QString &identity() const { return id; }
    friend bool operator==(const DMMessage &, const DMMessage &) = default;
};
size_t qHash(const DMMessage &value, size_t seed = 0);

struct DMConversation {
    QString id;
    Author user; // the other party
    QString createdAt;
    std::optional<DMMessage> lastMessage;

    const QString &identity() const { return id; }
    friend bool operator==(const DMConversation &, const DMConversation &) = default;
};
size_t qHash(const DMConversation &value, size_t seed = 0);

// --- workspaces and their structure -----------------------------------------

struct Server {
    QString id;
    QString name;
    std::optional<QString> iconUrl;
    QString ownerId;
    std::optional<QString> role; // the signed-in user's role: "owner", "admin", ...

    const QString &identity() const { return id; }
    friend bool operator==(const Server &, const Server &) = default;
};
size_t qHash(const Server &value, size_t seed = 0);

struct Channel {
    QString id;
    QString serverId;
    QString name;
    QString type; // "text" or "voice"
    qint64 position = 0;
    std::optional<QString> topic;
    std::optional<QString> categoryId;
    qint64 positionInCategory = 0;

    const QString &identity() const { return id; }
    friend bool operator==(const Channel &, const Channel &) = default;
};
size_t qHash(const Channel &value, size_t seed = 0);

struct ChannelCategory {
    QString id;
    QString serverId;
    QString name;
    qint64 position = 0;

    const QString &identity() const { return id; }
    friend bool operator==(const ChannelCategory &, const ChannelCategory &) = default;
};
size_t qHash(const ChannelCategory &value, size_t seed = 0);

struct Member {
    QString userId;
    QString username;
    std::optional<QString> displayName;
    std::optional<QString> avatarUrl;
    QString role;
    QString status; // "online", "away", "busy", ...

    const QString &identity() const { return userId; }
    friend bool operator==(const Member &, const Member &) = default;
};
size_t qHash(const Member &value, size_t seed = 0);

// Never compared: the sidebar replaces it as a whole.
struct ServerDetail {
    std::optional<Server> server;
    QList<Channel> channels;
    QList<ChannelCategory> categories;
    QList<Member> members;
};

struct Group {
    QString id;
    QString serverId;
    QString name;
    QString color;
    QString createdBy;
    // Absent when the server does not count the members in its list.
    std::optional<qint64> memberCount;

    const QString &identity() const { return id; }
    friend bool operator==(const Group &, const Group &) = default;
};
size_t qHash(const Group &value, size_t seed = 0);

struct AccessPrincipal {
    QString principalType; // "group" or "user"
    QString principalId;

    friend bool operator==(const AccessPrincipal &, const AccessPrincipal &) = default;
};
size_t qHash(const AccessPrincipal &value, size_t seed = 0);

// --- account and service answers (never compared) ---------------------------

struct AuthResponse {
    QString accessToken;
    QString refreshToken;
    QString userId;
    QString username;
    QString role;
    std::optional<QString> expiresAt; // ISO-8601
};

struct Profile {
    QString id;
    QString username;
    std::optional<QString> displayName;
    std::optional<QString> avatarUrl;
    std::optional<QString> role;
    std::optional<QString> status;
    std::optional<QString> manualStatus;
};

// The answer to an avatar upload.
struct AvatarUpload {
    QString avatarUrl;
};

struct UploadedFile {
    QString url;
    QString filename;
    QString contentType;
    qint64 sizeBytes = 0;
};

struct JoinVoiceResponse {
    QString token; // for the media server
    QString livekitUrl;
    QString roomName;
};

// The answer may be JSON null: decode as std::optional<Invite>.
struct Invite {
    QString code;
};

// --- realtime event payloads ------------------------------------------------

struct MessageDeletedEvent {
    QString messageId;
    QString channelId;
};

struct TypingEvent {
    QString channelId;
    QString userId;
    QString username;
};

struct PresenceEvent {
    QString userId;
    QString status;
};

struct VoiceEvent {
    QString channelId;
    QString userId;
    QString username;
};

struct ReactionUpdatedEvent {
    QString messageId;
    QString channelId;
    QList<Reaction> reactions;
};

struct ErrorEvent {
    QString code;
    QString message;
};
