#include "core/Decode.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVarLengthArray>

QString DecodeError::text() const
{
    QString out = record;
    if (!field.isEmpty()) {
        if (!field.startsWith(QLatin1Char('[')))
            out += QLatin1Char('.');
        out += field;
    }
    return out + QLatin1String(": ") + reason;
}

QString wireKeyToField(const QString &key)
{
    // Fast path: a key without underscores is a single piece and stays as it is.
    if (!key.contains(QLatin1Char('_')))
        return key;

    qsizetype begin = 0;
    qsizetype end = key.size();
    while (begin < end && key.at(begin) == QLatin1Char('_'))
        ++begin;
    if (begin == end)
        return key; // only underscores
    while (end > begin && key.at(end - 1) == QLatin1Char('_'))
        --end;

    const QStringView middle = QStringView(key).mid(begin, end - begin);
    const auto pieces = middle.split(QLatin1Char('_'), Qt::SkipEmptyParts);
    if (pieces.size() == 1)
        return key;

    QString out = key.left(begin);
    out.reserve(key.size());
    out += pieces.front().toString().toLower();
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        const QStringView piece = pieces.at(i);
        // The first character may be a surrogate pair.
        const qsizetype head = piece.at(0).isHighSurrogate() && piece.size() > 1 ? 2 : 1;
        out += piece.left(head).toString().toUpper();
        out += piece.mid(head).toString().toLower();
    }
    out += QStringView(key).mid(end);
    return out;
}

Result<QJsonValue, DecodeError> parseJsonValue(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error == QJsonParseError::NoError) {
        if (document.isArray())
            return QJsonValue(document.array());
        return QJsonValue(document.object());
    }
    // The document form takes only objects and arrays; a bare scalar parses
    // as the single element of an array.
    const QJsonDocument wrapped = QJsonDocument::fromJson('[' + bytes + ']', &error);
    if (error.error == QJsonParseError::NoError && wrapped.array().size() == 1)
        return wrapped.array().at(0);
    return DecodeError{QString(), QString(), QStringLiteral("not JSON")};
}

namespace DecodeDetail {

DecodeError nest(const char *record, const QString &step, const DecodeError &inner)
{
    QString field = step;
    if (!inner.field.isEmpty()) {
        if (!inner.field.startsWith(QLatin1Char('[')))
            field += QLatin1Char('.');
        field += inner.field;
    }
    return DecodeError{QString::fromLatin1(record), field, inner.reason};
}

} // namespace DecodeDetail

namespace {

// Reads the fields of one JSON object after converting its keys. The first
// failure is kept and every later read is skipped.
class RecordReader {
public:
    RecordReader(const QJsonValue &value, const char *record) : m_record(record)
    {
        if (!value.isObject()) {
            fail(QString(), QStringLiteral("expected an object"));
            return;
        }
        const QJsonObject object = value.toObject();
        for (auto it = object.constBegin(); it != object.constEnd(); ++it)
            m_entries.append({wireKeyToField(it.key()), it.value()});
    }

    bool failed() const { return m_error.has_value(); }

    template <class T> void required(const char *field, T &out)
    {
        if (failed())
            return;
        const QJsonValue value = find(field);
        if (value.isNull() || value.isUndefined())
            return fail(QString::fromLatin1(field), QStringLiteral("missing"));
        read(field, value, out);
    }

    template <class T> void optional(const char *field, std::optional<T> &out)
    {
        if (failed())
            return;
        const QJsonValue value = find(field);
        if (value.isNull() || value.isUndefined())
            return;
        T inner{};
        if (read(field, value, inner))
            out = std::move(inner);
    }

    // `out` already holds the default.
    template <class T> void withDefault(const char *field, T &out)
    {
        if (failed())
            return;
        const QJsonValue value = find(field);
        if (value.isNull() || value.isUndefined())
            return;
        read(field, value, out);
    }

    template <class T> DecodeResult<T> finish(T &&value)
    {
        if (m_error)
            return *std::move(m_error);
        return std::move(value);
    }

private:
    struct Entry {
        QString key;
        QJsonValue value;
    };

    QJsonValue find(const char *field) const
    {
        // The last of two keys converting to the same field wins.
        const QLatin1StringView name(field);
        for (qsizetype i = m_entries.size() - 1; i >= 0; --i) {
            if (m_entries[i].key == name)
                return m_entries[i].value;
        }
        return QJsonValue(QJsonValue::Undefined);
    }

    template <class T> bool read(const char *field, const QJsonValue &value, T &out)
    {
        auto result = Decoder<T>::decode(value);
        if (!result) {
            m_error = DecodeDetail::nest(m_record, QString::fromLatin1(field), result.error());
            return false;
        }
        out = std::move(result).value();
        return true;
    }

    void fail(const QString &field, const QString &reason)
    {
        m_error = DecodeError{QString::fromLatin1(m_record), field, reason};
    }

    const char *m_record;
    QVarLengthArray<Entry, 16> m_entries;
    std::optional<DecodeError> m_error;
};

DecodeError scalarError(const char *name, const char *reason)
{
    return DecodeError{QString::fromLatin1(name), QString(), QString::fromLatin1(reason)};
}

} // namespace

DecodeResult<QString> Decoder<QString>::decode(const QJsonValue &value)
{
    if (!value.isString())
        return scalarError(name, "expected a string");
    return value.toString();
}

DecodeResult<qint64> Decoder<qint64>::decode(const QJsonValue &value)
{
    if (!value.isDouble())
        return scalarError(name, "expected an integer");
    // toInteger() falls back to its argument when the number is not an exact
    // 64-bit integer; two different fallbacks tell the cases apart.
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1))
        return scalarError(name, "expected an integer");
    return first;
}

DecodeResult<bool> Decoder<bool>::decode(const QJsonValue &value)
{
    if (!value.isBool())
        return scalarError(name, "expected a boolean");
    return value.toBool();
}

DecodeResult<Author> Decoder<Author>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    Author out;
    r.required("id", out.id);
    r.required("username", out.username);
    r.optional("displayName", out.displayName);
    r.optional("avatarUrl", out.avatarUrl);
    return r.finish(std::move(out));
}

DecodeResult<Attachment> Decoder<Attachment>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    Attachment out;
    r.required("url", out.url);
    r.required("filename", out.filename);
    r.required("contentType", out.contentType);
    return r.finish(std::move(out));
}

DecodeResult<Reaction> Decoder<Reaction>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    Reaction out; // emoji "", count 1, hasMine false
    r.withDefault("emoji", out.emoji);
    r.withDefault("count", out.count);
    r.withDefault("hasMine", out.hasMine);
    return r.finish(std::move(out));
}

DecodeResult<Message> Decoder<Message>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    Message out;
    r.required("id", out.id);
    r.required("channelId", out.channelId);
    r.required("author", out.author);
    r.withDefault("content", out.content);
    r.optional("editedAt", out.editedAt);
    r.withDefault("deleted", out.deleted);
    r.withDefault("createdAt", out.createdAt);
    r.optional("parentId", out.parentId);
    r.withDefault("replyCount", out.replyCount);
    r.optional("attachment", out.attachment);
    r.withDefault("reactions", out.reactions);
    return r.finish(std::move(out));
}

DecodeResult<DMMessage> Decoder<DMMessage>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    DMMessage out;
    r.required("id", out.id);
    r.required("conversationId", out.conversationId);
    r.required("author", out.author);
    r.required("content", out.content);
    r.optional("editedAt", out.editedAt);
    r.required("deleted", out.deleted);
    r.required("createdAt", out.createdAt);
    r.optional("attachment", out.attachment);
    return r.finish(std::move(out));
}

DecodeResult<DMConversation> Decoder<DMConversation>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    DMConversation out;
    r.required("id", out.id);
    r.required("user", out.user);
    r.required("createdAt", out.createdAt);
    r.optional("lastMessage", out.lastMessage);
    return r.finish(std::move(out));
}

DecodeResult<Server> Decoder<Server>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    Server out;
    r.required("id", out.id);
    r.required("name", out.name);
    r.optional("iconUrl", out.iconUrl);
    r.required("ownerId", out.ownerId);
    r.optional("role", out.role);
    return r.finish(std::move(out));
}

DecodeResult<ServerDetail> Decoder<ServerDetail>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    ServerDetail out;
    r.optional("server", out.server);
    r.required("channels", out.channels);
    r.required("categories", out.categories);
    r.required("members", out.members);
    return r.finish(std::move(out));
}

DecodeResult<Channel> Decoder<Channel>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    Channel out;
    r.required("id", out.id);
    r.required("serverId", out.serverId);
    r.required("name", out.name);
    r.required("type", out.type);
    r.required("position", out.position);
    r.optional("topic", out.topic);
    r.optional("categoryId", out.categoryId);
    r.required("positionInCategory", out.positionInCategory);
    return r.finish(std::move(out));
}

DecodeResult<ChannelCategory> Decoder<ChannelCategory>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    ChannelCategory out;
    r.required("id", out.id);
    r.required("serverId", out.serverId);
    r.required("name", out.name);
    r.required("position", out.position);
    return r.finish(std::move(out));
}

DecodeResult<Member> Decoder<Member>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    Member out;
    r.required("userId", out.userId);
    r.required("username", out.username);
    r.optional("displayName", out.displayName);
    r.optional("avatarUrl", out.avatarUrl);
    r.required("role", out.role);
    r.required("status", out.status);
    return r.finish(std::move(out));
}

DecodeResult<Group> Decoder<Group>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    Group out;
    r.required("id", out.id);
    r.required("serverId", out.serverId);
    r.required("name", out.name);
    r.required("color", out.color);
    r.required("createdBy", out.createdBy);
    return r.finish(std::move(out));
}

DecodeResult<AccessPrincipal> Decoder<AccessPrincipal>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    AccessPrincipal out;
    r.required("principalType", out.principalType);
    r.required("principalId", out.principalId);
    return r.finish(std::move(out));
}

DecodeResult<AuthResponse> Decoder<AuthResponse>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    AuthResponse out;
    r.required("accessToken", out.accessToken);
    r.required("refreshToken", out.refreshToken);
    r.required("userId", out.userId);
    r.required("username", out.username);
    r.required("role", out.role);
    r.optional("expiresAt", out.expiresAt);
    return r.finish(std::move(out));
}

DecodeResult<Profile> Decoder<Profile>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    Profile out;
    r.required("id", out.id);
    r.required("username", out.username);
    r.optional("displayName", out.displayName);
    r.optional("avatarUrl", out.avatarUrl);
    r.optional("role", out.role);
    r.optional("status", out.status);
    r.optional("manualStatus", out.manualStatus);
    return r.finish(std::move(out));
}

DecodeResult<AvatarUpload> Decoder<AvatarUpload>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    AvatarUpload out;
    r.required("avatarUrl", out.avatarUrl);
    return r.finish(std::move(out));
}

DecodeResult<UploadedFile> Decoder<UploadedFile>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    UploadedFile out;
    r.required("url", out.url);
    r.required("filename", out.filename);
    r.required("contentType", out.contentType);
    r.required("sizeBytes", out.sizeBytes);
    return r.finish(std::move(out));
}

DecodeResult<JoinVoiceResponse> Decoder<JoinVoiceResponse>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    JoinVoiceResponse out;
    r.required("token", out.token);
    r.required("livekitUrl", out.livekitUrl);
    r.required("roomName", out.roomName);
    return r.finish(std::move(out));
}

DecodeResult<Invite> Decoder<Invite>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    Invite out;
    r.required("code", out.code);
    return r.finish(std::move(out));
}

DecodeResult<MessageDeletedEvent> Decoder<MessageDeletedEvent>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    MessageDeletedEvent out;
    r.required("messageId", out.messageId);
    r.required("channelId", out.channelId);
    return r.finish(std::move(out));
}

DecodeResult<TypingEvent> Decoder<TypingEvent>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    TypingEvent out;
    r.required("channelId", out.channelId);
    r.required("userId", out.userId);
    r.required("username", out.username);
    return r.finish(std::move(out));
}

DecodeResult<PresenceEvent> Decoder<PresenceEvent>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    PresenceEvent out;
    r.required("userId", out.userId);
    r.required("status", out.status);
    return r.finish(std::move(out));
}

DecodeResult<VoiceEvent> Decoder<VoiceEvent>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    VoiceEvent out;
    r.required("channelId", out.channelId);
    r.required("userId", out.userId);
    r.required("username", out.username);
    return r.finish(std::move(out));
}

DecodeResult<ReactionUpdatedEvent> Decoder<ReactionUpdatedEvent>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    ReactionUpdatedEvent out;
    r.required("messageId", out.messageId);
    r.required("channelId", out.channelId);
    r.required("reactions", out.reactions);
    return r.finish(std::move(out));
}

DecodeResult<ErrorEvent> Decoder<ErrorEvent>::decode(const QJsonValue &value)
{
    RecordReader r(value, name);
    ErrorEvent out;
    r.required("code", out.code);
    r.required("message", out.message);
    return r.finish(std::move(out));
}
