#pragma once

#include "core/Wire.h"

#include <QByteArray>
#include <QJsonObject>

// The local copy keeps each record as the JSON the service would send for it,
// so that it is read back through the one decoder (core/Decode.h) and a
// record the decoder refuses is simply not shown.
namespace StoreRecords {

QJsonObject toJson(const Author &author);
QJsonObject toJson(const Attachment &attachment);
QJsonObject toJson(const Reaction &reaction);
QJsonObject toJson(const Message &message);
QJsonObject toJson(const DMMessage &message);
QJsonObject toJson(const DMConversation &conversation);
QJsonObject toJson(const Server &server);
QJsonObject toJson(const Channel &channel);
QJsonObject toJson(const ChannelCategory &category);
QJsonObject toJson(const Member &member);
QJsonObject toJson(const ServerDetail &detail);

// Compact JSON text of any of the above.
template <class T> QByteArray encode(const T &record);

} // namespace StoreRecords
