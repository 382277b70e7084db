#pragma once

#include <QString>

namespace UrlEncoding {

// A query value: ASCII letters, digits and !$'()*,-./:;=?@_~ stay as they
// are, every other UTF-8 byte becomes "%" and two upper-case hex digits.
// "&" and "+" are encoded too: left bare, a search for "R&D" would end the
// value at "R" and a search for "C++" would reach the server as "C  ".
QString queryValue(const QString &value);

// One path segment (an identifier inside a request path): everything but
// letters, digits and -._~ is percent-encoded, so that an identifier can never
// change which resource a request addresses.
QString pathSegment(const QString &value);

} // namespace UrlEncoding
