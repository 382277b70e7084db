/*
 * Implements the shared pieces of decoding: the error text, the snake_case-to-camelCase key rule,
 * parsing of any JSON value, the path nesting of errors, and the scalar decoders for strings,
 * integers and booleans. Record decoders rely on nest() to put a field or element step in front of
 * an inner error, and on wireKeyToField() to match keys when the direct lookup misses. Each scalar
 * decoder has a QJsonValue overload and a parsed-tree overload with the same checks and messages.
 */
#include "core/Decode.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

// Joins record, path and reason. A path that starts with an index is added without a dot, so
// "Message" with "[3].reactions" gives "Message[3].reactions: reason", and an empty path gives
// "Message: reason".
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
    // The loop above stopped before size, so at least one non-underscore character remains and
    // this loop cannot run past the start.
    while (chars[end - 1] == QLatin1Char('_'))
        --end;
    // Counts the underscores that begin a new piece: "position_in_category" gives 3, while in
    // "a__b" only the second underscore counts, giving 2.
    qsizetype pieces = 1;
    for (qsizetype i = begin; i < end; ++i) {
        if (chars[i] == QLatin1Char('_') && chars[i + 1] != QLatin1Char('_'))
            ++pieces;
    }
    // A single piece also keeps its case, so "userId", "_id" and "ID" come back as they were.
    if (pieces == 1)
        return key;

    // One pass: lower-case the first piece, capitalise the others.
    QString out(size, Qt::Uninitialized);
    QChar *o = out.data();
    qsizetype n = 0;
    // Leading and trailing underscores are copied unchanged and only inner ones are dropped, so
    // "__foo_bar_" becomes "__fooBar_".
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
        // The first piece is lower-cased throughout; each later piece gets an upper-case first
        // character and a lower-case rest, which turns "avatar_URL" into "avatarUrl".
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
    // Dropping inner underscores leaves n at or below size, so the buffer is cut down to the
    // length written.
    out.truncate(n);
    return out;
}

Result<QJsonValue, DecodeError> parseJsonValue(const QByteArray &bytes)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    // The document form accepts only a top-level object or array, so a success here is one of the
    // two.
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
    // The outer step comes first and the inner path follows, so step "reactions" and inner
    // "[0].count" become "reactions[0].count" under the outer record name.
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
    // toInteger returns its argument when the number is not an exact 64-bit integer. So 3.0 gives
    // 3 both times, while 2.5 gives 0 and then 1 and is rejected.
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
