/*
 * Hash functions for the wire records. Each one feeds the record's fields, in declaration order,
 * into qHashMulti with the given seed. Nested records and lists hash through the overloads here,
 * and optionals through the template in the header.
 */
#include "core/Wire.h"

size_t qHash(const Author &v, size_t seed)
{
    return qHashMulti(seed, v.id, v.username, v.displayName, v.avatarUrl);
}

size_t qHash(const Attachment &v, size_t seed)
{
    return qHashMulti(seed, v.url, v.filename, v.contentType);
}

size_t qHash(const Reaction &v, size_t seed)
{
    return qHashMulti(seed, v.emoji, v.count, v.hasMine);
}

size_t qHash(const Message &v, size_t seed)
{
    // author, attachment and reactions hash through the Author, optional and Reaction overloads.
    return qHashMulti(seed, v.id, v.channelId, v.author, v.content, v.editedAt, v.deleted,
                      v.createdAt, v.parentId, v.replyCount, v.attachment, v.reactions);
}

size_t qHash(const DMMessage &v, size_t seed)
{
    return qHashMulti(seed, v.id, v.conversationId, v.author, v.content, v.editedAt, v.deleted,
                      v.createdAt, v.attachment);
}

size_t qHash(const DMConversation &v, size_t seed)
{
    return qHashMulti(seed, v.id, v.user, v.createdAt, v.lastMessage);
}

size_t qHash(const Server &v, size_t seed)
{
    return qHashMulti(seed, v.id, v.name, v.iconUrl, v.ownerId, v.role);
}

size_t qHash(const Channel &v, size_t seed)
{
    return qHashMulti(seed, v.id, v.serverId, v.name, v.type, v.position, v.topic, v.categoryId,
                      v.positionInCategory);
}

size_t qHash(const ChannelCategory &v, size_t seed)
{
    return qHashMulti(seed, v.id, v.serverId, v.name, v.position);
}

size_t qHash(const Member &v, size_t seed)
{
    return qHashMulti(seed, v.userId, v.username, v.displayName, v.avatarUrl, v.role, v.status);
}

size_t qHash(const Group &v, size_t seed)
{
    // memberCount is hashed as the count, or -1 when absent. An absent count and a count of -1
    // therefore hash the same, while operator== still tells them apart.
    return qHashMulti(seed, v.id, v.serverId, v.name, v.color, v.createdBy,
                      v.memberCount.value_or(-1));
}

size_t qHash(const AccessPrincipal &v, size_t seed)
{
    return qHashMulti(seed, v.principalType, v.principalId);
}
