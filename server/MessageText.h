#pragma once

#include <QString>

namespace corvalen::server {

// Plain text of a message body (tags removed, entities decoded), for search.
QString htmlToPlain(const QString &html);

} // namespace corvalen::server
