#pragma once

#include <QJsonObject>
#include <QString>
#include <QUrl>

#include <optional>

// The realtime socket's wire rules, kept apart from the connection so that
// they can be checked without a network.
namespace WSProtocol {

// The socket address for a server text: ws (wss for https), the server's host
// and port, its path + "/ws", and the query items token, v, os in that order.
// Blanks around the text are ignored. Absent when the text is not an address.
std::optional<QUrl> address(const QString &serverText, const QString &token, const QString &version,
                            const QString &platform);

struct Envelope {
    QString type;
    QJsonObject data;
};

// One incoming frame: a JSON object with a String "type"; "d" when it is an
// object, else an empty payload. Absent for anything else.
std::optional<Envelope> parse(const QByteArray &frame);

// One outgoing frame: {"type": type, "d": data}, compact.
QByteArray encode(const QString &type, const QJsonObject &data);

} // namespace WSProtocol
