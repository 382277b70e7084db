/*
 * Defines the decoder of every wire record. Each readX template lists the record's fields in a
 * static FieldTable and opens a RecordReader over the value. It then reads every field with
 * required, optional or withDefault in exactly the table's order, because the reader hands out
 * slots by position, and finish() returns the record or the first error. The macro calls each
 * template from both overloads, one for QJsonValue sources and one for parsed-tree references, so
 * both paths share one set of rules. Nested records and lists decode through their own Decoder,
 * and their errors gain this record's field name as a path step.
 */
#include "core/DecodeReader.h"

using DecodeDetail::FieldTable;
using DecodeDetail::RecordReader;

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
    // The table is built once per source type, and from these names it derives snake forms such as
    // "display_name" and "avatar_url" for the direct lookup.
    static const FieldTable table{"id", "username", "displayName", "avatarUrl"};
    RecordReader<Src> r(value, Decoder<Author>::name, table);
    Author out;
    // id and username are required, so a null or missing id fails with "Author.id: missing". The
    // two optional fields stay empty when null or missing but still fail on a wrong type.
    r.required("id", out.id);
    r.required("username", out.username);
    r.optional("displayName", out.displayName);
    r.optional("avatarUrl", out.avatarUrl);
    // finish returns the first error recorded by any read; otherwise it returns the filled record.
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(Author)

template <class Src> DecodeResult<Attachment> readAttachment(const Src &value)
{
    static const FieldTable table{"url", "filename", "contentType"};
    RecordReader<Src> r(value, Decoder<Attachment>::name, table);
    Attachment out;
    // All three fields are required, so an object without contentType fails the attachment and any
    // message that carries it.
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
    // withDefault keeps the preset value when a key is null or missing, so {} decodes to the
    // default reaction. A non-integer count still fails, for example "Reaction.count: expected an
    // integer".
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
    // A nested author error keeps its path, for example "Message.author.username: missing". Inside
    // a list it reads "Message[3].author.username: missing".
    r.required("author", out.author);
    r.withDefault("content", out.content);
    r.optional("editedAt", out.editedAt);
    r.withDefault("deleted", out.deleted);
    // createdAt falls back to its default here, while DMMessage requires it.
    r.withDefault("createdAt", out.createdAt);
    r.optional("parentId", out.parentId);
    r.withDefault("replyCount", out.replyCount);
    r.optional("attachment", out.attachment);
    // A missing reactions list stays at its default, but one bad element fails the whole message:
    // "Message.reactions[0].count: expected an integer".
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
    // Unlike in Message, content, deleted and createdAt are required here, so a DM payload without
    // deleted fails with "DMMessage.deleted: missing".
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
    // An absent or null lastMessage leaves the field empty. A present but malformed one fails the
    // whole conversation, because optional still records read errors.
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
    // ownerId is required, while iconUrl and role may be null or missing.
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
    // The three lists are required. An empty array decodes to an empty list, a missing one fails,
    // and one bad element fails the whole detail, for example
    // "ServerDetail.channels[2].positionInCategory: missing".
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
    // The wire key "position_in_category" lands here through the table's snake form. Every channel
    // must carry it, even when categoryId is absent.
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
    // Every field is required, so a category without its position fails as
    // "ChannelCategory.position: missing".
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
    // A member is identified by userId rather than id. role and status are required, while the two
    // display fields are optional.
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
    // memberCount is the only optional field of a group.
    r.optional("memberCount", out.memberCount);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(Group)

template <class Src> DecodeResult<AccessPrincipal> readAccessPrincipal(const Src &value)
{
    static const FieldTable table{"principalType", "principalId"};
    RecordReader<Src> r(value, Decoder<AccessPrincipal>::name, table);
    AccessPrincipal out;
    // Both fields are required. The key "principal_type" maps here through the snake form, and
    // "principalType" matches directly.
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
    // expiresAt is the only optional field; when it is absent, the response carries no expiry.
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
    // Only id and username are required; each of the other five fields may be null or missing.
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
    // The single field, sent as "avatar_url" or "avatarUrl", must be present.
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
    // Every field, sizeBytes included, must be present.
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
    // The snake form of "livekitUrl" is "livekit_url". A key "live_kit_url" converts to
    // "liveKitUrl", matches no field and so reads as missing.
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
    // A non-object value fails before this read with "Invite: expected an object", and the read is
    // then skipped.
    r.required("code", out.code);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(Invite)

template <class Src> DecodeResult<MessageDeletedEvent> readMessageDeletedEvent(const Src &value)
{
    static const FieldTable table{"messageId", "channelId"};
    RecordReader<Src> r(value, Decoder<MessageDeletedEvent>::name, table);
    MessageDeletedEvent out;
    // Both ids are required, and extra keys in the payload are ignored.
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
    // A typing event without its username fails as "TypingEvent.username: missing".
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
    // Both fields are required, and a null status counts as missing.
    r.required("status", out.status);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(PresenceEvent)

template <class Src> DecodeResult<VoiceEvent> readVoiceEvent(const Src &value)
{
    static const FieldTable table{"channelId", "userId", "username"};
    RecordReader<Src> r(value, Decoder<VoiceEvent>::name, table);
    VoiceEvent out;
    // These are the same three required fields as in TypingEvent, but errors carry this record's
    // own name.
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
    // reactions is required here, unlike the defaulted list in Message, so an update without it
    // fails.
    r.required("reactions", out.reactions);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(ReactionUpdatedEvent)

template <class Src> DecodeResult<ErrorEvent> readErrorEvent(const Src &value)
{
    static const FieldTable table{"code", "message"};
    RecordReader<Src> r(value, Decoder<ErrorEvent>::name, table);
    ErrorEvent out;
    // Both fields are required, and once code fails, the read of message is skipped.
    r.required("code", out.code);
    r.required("message", out.message);
    return r.finish(std::move(out));
}

CORVALEN_RECORD_DECODER(ErrorEvent)

#undef CORVALEN_RECORD_DECODER
