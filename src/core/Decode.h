#pragma once

#include "core/JsonDom.h"
#include "core/Result.h"
#include "core/Wire.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonValue>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The one decoder for everything the service sends (REST answers and realtime
// payloads). Every object key is first converted from snake_case to camelCase
// (wireKeyToField), then matched against the record's field names with their
// required / optional / default rules. One bad element fails the whole value.

// What was wrong, naming the record and the field path: "Message.author: missing",
// "Message[3].reactions[0].count: expected an integer".
struct DecodeError {
    QString record;
    QString field;  // path inside the record; empty when the value itself is wrong
    QString reason; // "missing", "expected a string", ...

    QString text() const;
    friend bool operator==(const DecodeError &, const DecodeError &) = default;
};

template <class T> using DecodeResult = Result<T, DecodeError>;

// The key rule: "position_in_category" -> "positionInCategory", "avatar_URL" ->
// "avatarUrl", "userId" and "_id" unchanged.
QString wireKeyToField(const QString &key);

// Parses the bytes of any JSON value (also a bare string, number or null).
Result<QJsonValue, DecodeError> parseJsonValue(const QByteArray &bytes);

// Decoder<T>::decode(value) for every record, for QString, qint64 and bool, for
// QList<T> (a JSON array) and for std::optional<T> (JSON null is absent).
template <class T> struct Decoder;

template <class T> DecodeResult<T> decode(const QJsonValue &value)
{
    return Decoder<T>::decode(value);
}

template <class T> DecodeResult<QList<T>> decodeList(const QJsonValue &value)
{
    return Decoder<QList<T>>::decode(value);
}

// Parses and decodes in one step, through a light tree rather than a
// QJsonDocument (same rules, a fraction of the cost).
template <class T> DecodeResult<T> decodeJson(const QByteArray &bytes)
{
    JsonDom dom;
    if (!dom.parse(bytes))
        return DecodeError{QString::fromLatin1(Decoder<T>::name), {}, QStringLiteral("not JSON")};
    return Decoder<T>::decode(dom.root());
}

namespace DecodeDetail {
// Prefixes an element or field error with its position in the enclosing value.
DecodeError nest(const char *record, const QString &step, const DecodeError &inner);
} // namespace DecodeDetail

template <class T> struct Decoder<QList<T>> {
    static constexpr const char *name = Decoder<T>::name;
    static DecodeResult<QList<T>> decode(const QJsonValue &value)
    {
        if (!value.isArray())
            return DecodeError{QString::fromLatin1(name), {}, QStringLiteral("expected a list")};
        const QJsonArray array = value.toArray();
        QList<T> out;
        out.reserve(array.size());
        for (qsizetype i = 0; i < array.size(); ++i) {
            auto element = Decoder<T>::decode(array.at(i));
            if (!element)
                return elementError(i, element.error());
            out.append(std::move(element).value());
        }
        return out;
    }
    static DecodeResult<QList<T>> decode(const JsonDom::Ref &value)
    {
        if (!value.isArray())
            return DecodeError{QString::fromLatin1(name), {}, QStringLiteral("expected a list")};
        QList<T> out;
        out.reserve(value.childCount());
        qsizetype i = 0;
        for (JsonDom::Ref item = value.firstChild(); item.isValid(); item = item.nextSibling()) {
            auto element = Decoder<T>::decode(item);
            if (!element)
                return elementError(i, element.error());
            out.append(std::move(element).value());
            ++i;
        }
        return out;
    }

private:
    static DecodeError elementError(qsizetype i, const DecodeError &inner)
    {
        return DecodeDetail::nest(name, QLatin1Char('[') + QString::number(i) + QLatin1Char(']'),
                                  inner);
    }
};

template <class T> struct Decoder<std::optional<T>> {
    static constexpr const char *name = Decoder<T>::name;
    template <class Src> static DecodeResult<std::optional<T>> decode(const Src &value)
    {
        if (value.isNull() || value.isUndefined())
            return std::optional<T>();
        auto inner = Decoder<T>::decode(value);
        if (!inner)
            return std::move(inner).error();
        return std::optional<T>(std::move(inner).value());
    }
};

#define CORVALEN_DECODER(Type, Name)                                                               \
    template <> struct Decoder<Type> {                                                             \
        static constexpr const char *name = Name;                                                  \
        static DecodeResult<Type> decode(const QJsonValue &value);                                 \
        static DecodeResult<Type> decode(const JsonDom::Ref &value);                               \
    };

CORVALEN_DECODER(QString, "String")
CORVALEN_DECODER(qint64, "Int")
CORVALEN_DECODER(bool, "Bool")
CORVALEN_DECODER(Author, "Author")
CORVALEN_DECODER(Attachment, "Attachment")
CORVALEN_DECODER(Reaction, "Reaction")
CORVALEN_DECODER(Message, "Message")
CORVALEN_DECODER(DMMessage, "DMMessage")
CORVALEN_DECODER(DMConversation, "DMConversation")
CORVALEN_DECODER(Server, "Server")
CORVALEN_DECODER(ServerDetail, "ServerDetail")
CORVALEN_DECODER(Channel, "Channel")
CORVALEN_DECODER(ChannelCategory, "ChannelCategory")
CORVALEN_DECODER(Member, "Member")
CORVALEN_DECODER(Group, "Group")
CORVALEN_DECODER(AccessPrincipal, "AccessPrincipal")
CORVALEN_DECODER(AuthResponse, "AuthResponse")
CORVALEN_DECODER(Profile, "Profile")
CORVALEN_DECODER(AvatarUpload, "AvatarUpload")
CORVALEN_DECODER(UploadedFile, "UploadedFile")
CORVALEN_DECODER(JoinVoiceResponse, "JoinVoiceResponse")
CORVALEN_DECODER(Invite, "Invite")
CORVALEN_DECODER(MessageDeletedEvent, "MessageDeletedEvent")
CORVALEN_DECODER(TypingEvent, "TypingEvent")
CORVALEN_DECODER(PresenceEvent, "PresenceEvent")
CORVALEN_DECODER(VoiceEvent, "VoiceEvent")
CORVALEN_DECODER(ReactionUpdatedEvent, "ReactionUpdatedEvent")
CORVALEN_DECODER(ErrorEvent, "ErrorEvent")

#undef CORVALEN_DECODER
