#pragma once

#include "core/Decode.h"

// Every record the service sends, for the decoder targets: each is decoded
// alone, as a list and as an optional value.
template <class Src, class Fn> void forEachRecord(const Src &value, Fn &&fn)
{
    fn.template operator()<Message>(value);
    fn.template operator()<DMMessage>(value);
    fn.template operator()<DMConversation>(value);
    fn.template operator()<Author>(value);
    fn.template operator()<Attachment>(value);
    fn.template operator()<Reaction>(value);
    fn.template operator()<Server>(value);
    fn.template operator()<ServerDetail>(value);
    fn.template operator()<Channel>(value);
    fn.template operator()<ChannelCategory>(value);
    fn.template operator()<Member>(value);
    fn.template operator()<Group>(value);
    fn.template operator()<AccessPrincipal>(value);
    fn.template operator()<AuthResponse>(value);
    fn.template operator()<Profile>(value);
    fn.template operator()<AvatarUpload>(value);
    fn.template operator()<UploadedFile>(value);
    fn.template operator()<JoinVoiceResponse>(value);
    fn.template operator()<Invite>(value);
    fn.template operator()<MessageDeletedEvent>(value);
    fn.template operator()<TypingEvent>(value);
    fn.template operator()<PresenceEvent>(value);
    fn.template operator()<VoiceEvent>(value);
    fn.template operator()<ReactionUpdatedEvent>(value);
    fn.template operator()<ErrorEvent>(value);
    fn.template operator()<QString>(value);
    fn.template operator()<qint64>(value);
    fn.template operator()<bool>(value);
}

// Touches a result so that the work cannot be optimised away, and reads the
// error text (path building) when there is one.
template <class T> void consume(const DecodeResult<T> &result)
{
    if (!result.ok()) {
        volatile qsizetype sink = result.error().text().size();
        (void)sink;
    }
}
