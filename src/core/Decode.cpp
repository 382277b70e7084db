#include "core/Decode.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QVarLengthArray>

#include <cstring>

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
    const qsizetype size = key.size();
    const QChar *chars = key.constData();
    qsizetype begin = 0;
    while (begin < size && chars[begin] == QLatin1Char('_'))
        ++begin;
    if (begin == size)
        return key; // empty or only underscores
    qsizetype end = size;
    while (chars[end - 1] == QLatin1Char('_'))
        --end;
    qsizetype pieces = 1;
    for (qsizetype i = begin; i < end; ++i) {
        if (chars[i] == QLatin1Char('_') && chars[i + 1] != QLatin1Char('_'))
            ++pieces;
    }
    if (pieces == 1)
        return key;

    // One pass: lower-case the first piece, capitalise the others.
    QString out(size, Qt::Uninitialized);
    QChar *o = out.data();
    qsizetype n = 0;
    for (qsizetype i = 0; i < begin; ++i)
        o[n++] = QLatin1Char('_');
    bool first = true;
    bool pieceStart = true;
    for (qsizetype i = begin; i < end;) {
        if (chars[i] == QLatin1Char('_')) {
            first = false;
            pieceStart = true;
            ++i;
            continue;
        }
        char32_t ucs = chars[i].unicode();
        qsizetype width = 1;
        if (chars[i].isHighSurrogate() && i + 1 < end && chars[i + 1].isLowSurrogate()) {
            ucs = QChar::surrogateToUcs4(chars[i], chars[i + 1]);
            width = 2;
        }
        ucs = (!first && pieceStart) ? QChar::toUpper(ucs) : QChar::toLower(ucs);
        pieceStart = false;
        if (QChar::requiresSurrogates(ucs)) {
            o[n++] = QChar(QChar::highSurrogate(ucs));
            o[n++] = QChar(QChar::lowSurrogate(ucs));
        } else {
            o[n++] = QChar(ucs);
        }
        i += width;
    }
    for (qsizetype i = end; i < size; ++i)
        o[n++] = QLatin1Char('_');
    out.truncate(n);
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

// The field names of one record, in the order its decoder reads them, with
// their snake_case wire forms.
class FieldTable {
public:
    FieldTable(std::initializer_list<const char *> names)
    {
        for (const char *name : names) {
            m_camel.append(QLatin1StringView(name));
            QByteArray snake;
            for (const char *c = name; *c; ++c) {
                if (*c >= 'A' && *c <= 'Z') {
                    snake += '_';
                    snake += char(*c - 'A' + 'a');
                } else {
                    snake += *c;
                }
            }
            m_snake.append(snake);
        }
    }
    qsizetype size() const { return m_camel.size(); }
    QLatin1StringView camel(qsizetype i) const { return m_camel[i]; }
    QLatin1StringView snake(qsizetype i) const { return QLatin1StringView(m_snake[i]); }
    bool hasSnakeForm(qsizetype i) const { return m_snake[i].size() != m_camel[i].size(); }
    qsizetype indexOf(const QString &field) const
    {
        for (qsizetype i = 0; i < m_camel.size(); ++i) {
            if (field == m_camel[i])
                return i;
        }
        return -1;
    }

private:
    QList<QLatin1StringView> m_camel;
    QList<QByteArray> m_snake;
};

// The key rule for a key of plain ASCII, written into `out` (room for `size`
// bytes); returns the converted length.
qsizetype asciiKeyToField(const char *key, qsizetype size, char *out)
{
    qsizetype begin = 0;
    while (begin < size && key[begin] == '_')
        ++begin;
    if (begin == size) {
        std::memcpy(out, key, size_t(size));
        return size;
    }
    qsizetype end = size;
    while (key[end - 1] == '_')
        --end;
    qsizetype pieces = 1;
    for (qsizetype i = begin; i < end; ++i)
        pieces += key[i] == '_' && key[i + 1] != '_';
    if (pieces == 1) {
        std::memcpy(out, key, size_t(size));
        return size;
    }
    qsizetype n = 0;
    for (qsizetype i = 0; i < begin; ++i)
        out[n++] = '_';
    bool first = true;
    bool pieceStart = true;
    for (qsizetype i = begin; i < end; ++i) {
        const char c = key[i];
        if (c == '_') {
            first = false;
            pieceStart = true;
            continue;
        }
        const bool upper = !first && pieceStart;
        out[n++] = upper ? ((c >= 'a' && c <= 'z') ? char(c - 32) : c)
                         : ((c >= 'A' && c <= 'Z') ? char(c + 32) : c);
        pieceStart = false;
    }
    for (qsizetype i = end; i < size; ++i)
        out[n++] = '_';
    return n;
}

// The field a key of a parsed tree maps to, or -1.
qsizetype fieldIndex(const FieldTable &table, const JsonDom::Ref &key)
{
    const char *data = nullptr;
    qsizetype size = 0;
    char buffer[64];
    if (key.rawText(&data, &size) && size <= qsizetype(sizeof buffer)) {
        bool ascii = true;
        for (qsizetype i = 0; i < size && ascii; ++i)
            ascii = static_cast<unsigned char>(data[i]) < 0x80;
        if (ascii) {
            const qsizetype length = asciiKeyToField(data, size, buffer);
            const QLatin1StringView field(buffer, length);
            for (qsizetype i = 0; i < table.size(); ++i) {
                if (table.camel(i) == field)
                    return i;
            }
            return -1;
        }
    }
    return table.indexOf(wireKeyToField(key.toString()));
}

template <class Src> struct SourceOf;
template <> struct SourceOf<QJsonValue> {
    using Value = QJsonValueConstRef;
};
template <> struct SourceOf<JsonDom::Ref> {
    using Value = JsonDom::Ref;
};

bool absent(const QJsonValueConstRef &v)
{
    const QJsonValue::Type type = v.type();
    return type == QJsonValue::Null || type == QJsonValue::Undefined;
}
bool absent(const JsonDom::Ref &v)
{
    return v.isNull();
}

bool readInteger(const QJsonValueConstRef &v, qint64 *out)
{
    if (!v.isDouble())
        return false;
    // toInteger() falls back to its argument when the number is not an exact
    // 64-bit integer; two different fallbacks tell the cases apart.
    const qint64 first = v.toInteger(0);
    if (first != v.toInteger(1))
        return false;
    *out = first;
    return true;
}
bool readInteger(const JsonDom::Ref &v, qint64 *out)
{
    return v.toInteger(out);
}

QJsonValue asSource(const QJsonValueConstRef &v)
{
    return QJsonValue(v);
}
const JsonDom::Ref &asSource(const JsonDom::Ref &v)
{
    return v;
}

// Reads the fields of one JSON object, keys converted by the key rule, from a
// QJsonValue or from a parsed tree alike. The reads come in the table's order.
// When two keys map to one field, the key that sorts last wins (snake_case
// over camelCase); a repeated key, the later one. The first failure is kept
// and every later read is skipped.
template <class Src> class RecordReader {
    using Value = typename SourceOf<Src>::Value;

public:
    RecordReader(const Src &value, const char *record, const FieldTable &table)
        : m_record(record), m_table(table), m_values(table.size())
    {
        if (!value.isObject()) {
            fail(QString(), QStringLiteral("expected an object"));
            return;
        }
        collect(value);
    }

    template <class T> void required(const char *field, T &out)
    {
        const Slot &value = next(field);
        if (failed())
            return;
        if (!value || absent(*value)) {
            fail(QString::fromLatin1(field), QStringLiteral("missing"));
            return;
        }
        read(field, *value, out);
    }

    template <class T> void optional(const char *field, std::optional<T> &out)
    {
        const Slot &value = next(field);
        if (failed() || !value || absent(*value))
            return;
        T inner{};
        if (read(field, *value, inner))
            out = std::move(inner);
    }

    // `out` already holds the default.
    template <class T> void withDefault(const char *field, T &out)
    {
        const Slot &value = next(field);
        if (failed() || !value || absent(*value))
            return;
        read(field, *value, out);
    }

    template <class T> DecodeResult<T> finish(T &&value)
    {
        if (m_error)
            return *std::move(m_error);
        return std::move(value);
    }

private:
    using Slot = std::optional<Value>;

    bool failed() const { return m_error.has_value(); }

    void collect(const QJsonValue &value)
    {
        m_object = value.toObject();
        // Fast path: look every field up by its two canonical spellings. When
        // that accounts for every key of the object, converting each key would
        // give the same result.
        qsizetype matched = 0;
        for (qsizetype i = 0; i < m_table.size(); ++i) {
            if (m_table.hasSnakeForm(i)) {
                const auto it = m_object.constFind(m_table.snake(i));
                if (it != m_object.constEnd()) {
                    m_values[i].emplace(it.value());
                    ++matched;
                }
            }
            const auto it = m_object.constFind(m_table.camel(i));
            if (it != m_object.constEnd()) {
                if (!m_values[i])
                    m_values[i].emplace(it.value());
                ++matched;
            }
        }
        if (matched == m_object.size())
            return;
        // Other spellings or unknown keys: convert every key (they come sorted).
        for (auto &slot : m_values)
            slot.reset();
        for (auto it = m_object.constBegin(); it != m_object.constEnd(); ++it) {
            const qsizetype index = m_table.indexOf(wireKeyToField(it.key()));
            if (index >= 0)
                m_values[index].emplace(it.value());
        }
    }

    void collect(const JsonDom::Ref &value)
    {
        QVarLengthArray<JsonDom::Ref, 12> keys(m_table.size());
        for (JsonDom::Ref key = value.firstChild(); key.isValid();) {
            const JsonDom::Ref item = key.nextSibling();
            const qsizetype index = fieldIndex(m_table, key);
            // A later key wins over an earlier one of the same spelling, as
            // in QJsonDocument; between spellings the one that sorts last.
            if (index >= 0 && (!m_values[index] || !(key.toString() < keys[index].toString()))) {
                m_values[index].emplace(item);
                keys[index] = key;
            }
            key = item.nextSibling();
        }
    }

    const Slot &next(const char *field)
    {
        Q_ASSERT(m_table.camel(m_cursor) == QLatin1StringView(field));
        Q_UNUSED(field);
        return m_values[m_cursor++];
    }

    // Scalars are read straight from the source, without an intermediate value.
    bool read(const char *field, const Value &value, QString &out)
    {
        if (!value.isString())
            return fail(QString::fromLatin1(field), QStringLiteral("expected a string"));
        out = value.toString();
        return true;
    }

    bool read(const char *field, const Value &value, qint64 &out)
    {
        if (!readInteger(value, &out))
            return fail(QString::fromLatin1(field), QStringLiteral("expected an integer"));
        return true;
    }

    bool read(const char *field, const Value &value, bool &out)
    {
        if (!value.isBool())
            return fail(QString::fromLatin1(field), QStringLiteral("expected a boolean"));
        out = value.toBool();
        return true;
    }

    template <class T> bool read(const char *field, const Value &value, T &out)
    {
        auto result = Decoder<T>::decode(asSource(value));
        if (!result) {
            m_error = DecodeDetail::nest(m_record, QString::fromLatin1(field), result.error());
            return false;
        }
        out = std::move(result).value();
        return true;
    }

    bool fail(const QString &field, const QString &reason)
    {
        m_error = DecodeError{QString::fromLatin1(m_record), field, reason};
        return false;
    }

    const char *m_record;
    const FieldTable &m_table;
    QJsonObject m_object;
    QVarLengthArray<Slot, 12> m_values;
    qsizetype m_cursor = 0;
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

DecodeResult<QString> Decoder<QString>::decode(const JsonDom::Ref &value)
{
    if (!value.isString())
        return scalarError(name, "expected a string");
    return value.toString();
}

DecodeResult<qint64> Decoder<qint64>::decode(const QJsonValue &value)
{
    if (!value.isDouble())
        return scalarError(name, "expected an integer");
    const qint64 first = value.toInteger(0);
    if (first != value.toInteger(1))
        return scalarError(name, "expected an integer");
    return first;
}

DecodeResult<qint64> Decoder<qint64>::decode(const JsonDom::Ref &value)
{
    qint64 out = 0;
    if (!value.toInteger(&out))
        return scalarError(name, "expected an integer");
    return out;
}

DecodeResult<bool> Decoder<bool>::decode(const QJsonValue &value)
{
    if (!value.isBool())
        return scalarError(name, "expected a boolean");
    return value.toBool();
}

DecodeResult<bool> Decoder<bool>::decode(const JsonDom::Ref &value)
{
    if (!value.isBool())
        return scalarError(name, "expected a boolean");
    return value.toBool();
}

// A record's decoder takes a QJsonValue (realtime payloads) or a parsed tree
// (REST answers); both go through the one template reader read<Record>.
#define CORVALEN_RECORD_DECODER(Record)                                                            \
    DecodeResult<Record> Decoder<Record>::decode(const QJsonValue &value)                          \
    {                                                                                              \
        return read##Record(value);                                                                \
    }                                                                                              \
    DecodeResult<Record> Decoder<Record>::decode(const JsonDom::Ref &value)                        \
    {                                                                                              \
        return read##Record(value);                                                                \
    }

template <class Src> DecodeResult<Author> readAuthor(const Src &value)
{
    static const FieldTable table{"id", "username", "displayName", "avatarUrl"};
    RecordReader<Src> r(value, Decoder<Author>::name, table);
    Author out;
    r.required("id", out.id);
    r.required("username", out.username);
    r.optional("displayName", out.displayName);
    r.optional("avatarUrl", out.avatarUrl);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(Author)

template <class Src> DecodeResult<Attachment> readAttachment(const Src &value)
{
    static const FieldTable table{"url", "filename", "contentType"};
    RecordReader<Src> r(value, Decoder<Attachment>::name, table);
    Attachment out;
    r.required("url", out.url);
    r.required("filename", out.filename);
    r.required("contentType", out.contentType);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(Attachment)

template <class Src> DecodeResult<Reaction> readReaction(const Src &value)
{
    static const FieldTable table{"emoji", "count", "hasMine"};
    RecordReader<Src> r(value, Decoder<Reaction>::name, table);
    Reaction out; // emoji "", count 1, hasMine false
    r.withDefault("emoji", out.emoji);
    r.withDefault("count", out.count);
    r.withDefault("hasMine", out.hasMine);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(Reaction)

template <class Src> DecodeResult<Message> readMessage(const Src &value)
{
    static const FieldTable table{"id",         "channelId",  "author",    "content",
                                  "editedAt",   "deleted",    "createdAt", "parentId",
                                  "replyCount", "attachment", "reactions"};
    RecordReader<Src> r(value, Decoder<Message>::name, table);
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

CORVALEN_RECORD_DECODER(Message)

template <class Src> DecodeResult<DMMessage> readDMMessage(const Src &value)
{
    static const FieldTable table{"id",       "conversationId", "author",    "content",
                                  "editedAt", "deleted",        "createdAt", "attachment"};
    RecordReader<Src> r(value, Decoder<DMMessage>::name, table);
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

CORVALEN_RECORD_DECODER(DMMessage)

template <class Src> DecodeResult<DMConversation> readDMConversation(const Src &value)
{
    static const FieldTable table{"id", "user", "createdAt", "lastMessage"};
    RecordReader<Src> r(value, Decoder<DMConversation>::name, table);
    DMConversation out;
    r.required("id", out.id);
    r.required("user", out.user);
    r.required("createdAt", out.createdAt);
    r.optional("lastMessage", out.lastMessage);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(DMConversation)

template <class Src> DecodeResult<Server> readServer(const Src &value)
{
    static const FieldTable table{"id", "name", "iconUrl", "ownerId", "role"};
    RecordReader<Src> r(value, Decoder<Server>::name, table);
    Server out;
    r.required("id", out.id);
    r.required("name", out.name);
    r.optional("iconUrl", out.iconUrl);
    r.required("ownerId", out.ownerId);
    r.optional("role", out.role);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(Server)

template <class Src> DecodeResult<ServerDetail> readServerDetail(const Src &value)
{
    static const FieldTable table{"server", "channels", "categories", "members"};
    RecordReader<Src> r(value, Decoder<ServerDetail>::name, table);
    ServerDetail out;
    r.optional("server", out.server);
    r.required("channels", out.channels);
    r.required("categories", out.categories);
    r.required("members", out.members);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(ServerDetail)

template <class Src> DecodeResult<Channel> readChannel(const Src &value)
{
    static const FieldTable table{"id",       "serverId", "name",       "type",
                                  "position", "topic",    "categoryId", "positionInCategory"};
    RecordReader<Src> r(value, Decoder<Channel>::name, table);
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

CORVALEN_RECORD_DECODER(Channel)

template <class Src> DecodeResult<ChannelCategory> readChannelCategory(const Src &value)
{
    static const FieldTable table{"id", "serverId", "name", "position"};
    RecordReader<Src> r(value, Decoder<ChannelCategory>::name, table);
    ChannelCategory out;
    r.required("id", out.id);
    r.required("serverId", out.serverId);
    r.required("name", out.name);
    r.required("position", out.position);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(ChannelCategory)

template <class Src> DecodeResult<Member> readMember(const Src &value)
{
    static const FieldTable table{"userId",    "username", "displayName",
                                  "avatarUrl", "role",     "status"};
    RecordReader<Src> r(value, Decoder<Member>::name, table);
    Member out;
    r.required("userId", out.userId);
    r.required("username", out.username);
    r.optional("displayName", out.displayName);
    r.optional("avatarUrl", out.avatarUrl);
    r.required("role", out.role);
    r.required("status", out.status);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(Member)

template <class Src> DecodeResult<Group> readGroup(const Src &value)
{
    static const FieldTable table{"id", "serverId", "name", "color", "createdBy", "memberCount"};
    RecordReader<Src> r(value, Decoder<Group>::name, table);
    Group out;
    r.required("id", out.id);
    r.required("serverId", out.serverId);
    r.required("name", out.name);
    r.required("color", out.color);
    r.required("createdBy", out.createdBy);
    r.optional("memberCount", out.memberCount);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(Group)

template <class Src> DecodeResult<AccessPrincipal> readAccessPrincipal(const Src &value)
{
    static const FieldTable table{"principalType", "principalId"};
    RecordReader<Src> r(value, Decoder<AccessPrincipal>::name, table);
    AccessPrincipal out;
    r.required("principalType", out.principalType);
    r.required("principalId", out.principalId);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(AccessPrincipal)

template <class Src> DecodeResult<AuthResponse> readAuthResponse(const Src &value)
{
    static const FieldTable table{"accessToken", "refreshToken", "userId",
                                  "username",    "role",         "expiresAt"};
    RecordReader<Src> r(value, Decoder<AuthResponse>::name, table);
    AuthResponse out;
    r.required("accessToken", out.accessToken);
    r.required("refreshToken", out.refreshToken);
    r.required("userId", out.userId);
    r.required("username", out.username);
    r.required("role", out.role);
    r.optional("expiresAt", out.expiresAt);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(AuthResponse)

template <class Src> DecodeResult<Profile> readProfile(const Src &value)
{
    static const FieldTable table{"id",   "username", "displayName", "avatarUrl",
                                  "role", "status",   "manualStatus"};
    RecordReader<Src> r(value, Decoder<Profile>::name, table);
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

CORVALEN_RECORD_DECODER(Profile)

template <class Src> DecodeResult<AvatarUpload> readAvatarUpload(const Src &value)
{
    static const FieldTable table{"avatarUrl"};
    RecordReader<Src> r(value, Decoder<AvatarUpload>::name, table);
    AvatarUpload out;
    r.required("avatarUrl", out.avatarUrl);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(AvatarUpload)

template <class Src> DecodeResult<UploadedFile> readUploadedFile(const Src &value)
{
    static const FieldTable table{"url", "filename", "contentType", "sizeBytes"};
    RecordReader<Src> r(value, Decoder<UploadedFile>::name, table);
    UploadedFile out;
    r.required("url", out.url);
    r.required("filename", out.filename);
    r.required("contentType", out.contentType);
    r.required("sizeBytes", out.sizeBytes);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(UploadedFile)

template <class Src> DecodeResult<JoinVoiceResponse> readJoinVoiceResponse(const Src &value)
{
    static const FieldTable table{"token", "livekitUrl", "roomName"};
    RecordReader<Src> r(value, Decoder<JoinVoiceResponse>::name, table);
    JoinVoiceResponse out;
    r.required("token", out.token);
    r.required("livekitUrl", out.livekitUrl);
    r.required("roomName", out.roomName);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(JoinVoiceResponse)

template <class Src> DecodeResult<Invite> readInvite(const Src &value)
{
    static const FieldTable table{"code"};
    RecordReader<Src> r(value, Decoder<Invite>::name, table);
    Invite out;
    r.required("code", out.code);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(Invite)

template <class Src> DecodeResult<MessageDeletedEvent> readMessageDeletedEvent(const Src &value)
{
    static const FieldTable table{"messageId", "channelId"};
    RecordReader<Src> r(value, Decoder<MessageDeletedEvent>::name, table);
    MessageDeletedEvent out;
    r.required("messageId", out.messageId);
    r.required("channelId", out.channelId);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(MessageDeletedEvent)

template <class Src> DecodeResult<TypingEvent> readTypingEvent(const Src &value)
{
    static const FieldTable table{"channelId", "userId", "username"};
    RecordReader<Src> r(value, Decoder<TypingEvent>::name, table);
    TypingEvent out;
    r.required("channelId", out.channelId);
    r.required("userId", out.userId);
    r.required("username", out.username);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(TypingEvent)

template <class Src> DecodeResult<PresenceEvent> readPresenceEvent(const Src &value)
{
    static const FieldTable table{"userId", "status"};
    RecordReader<Src> r(value, Decoder<PresenceEvent>::name, table);
    PresenceEvent out;
    r.required("userId", out.userId);
    r.required("status", out.status);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(PresenceEvent)

template <class Src> DecodeResult<VoiceEvent> readVoiceEvent(const Src &value)
{
    static const FieldTable table{"channelId", "userId", "username"};
    RecordReader<Src> r(value, Decoder<VoiceEvent>::name, table);
    VoiceEvent out;
    r.required("channelId", out.channelId);
    r.required("userId", out.userId);
    r.required("username", out.username);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(VoiceEvent)

template <class Src> DecodeResult<ReactionUpdatedEvent> readReactionUpdatedEvent(const Src &value)
{
    static const FieldTable table{"messageId", "channelId", "reactions"};
    RecordReader<Src> r(value, Decoder<ReactionUpdatedEvent>::name, table);
    ReactionUpdatedEvent out;
    r.required("messageId", out.messageId);
    r.required("channelId", out.channelId);
    r.required("reactions", out.reactions);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(ReactionUpdatedEvent)

template <class Src> DecodeResult<ErrorEvent> readErrorEvent(const Src &value)
{
    static const FieldTable table{"code", "message"};
    RecordReader<Src> r(value, Decoder<ErrorEvent>::name, table);
    ErrorEvent out;
    r.required("code", out.code);
    r.required("message", out.message);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(ErrorEvent)

#undef CORVALEN_RECORD_DECODER
