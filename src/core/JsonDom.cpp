/*
 * Parses JSON into a flat vector of nodes that point into a kept copy of the source bytes; Ref
 * reads the values back from it. parseValue() is a recursive descent that dispatches on the first
 * byte to a literal, parseString(), parseNumber() or the container loop. Children are linked
 * through the child and next indices, and an object's keys and values alternate in one sibling
 * chain. Any error sets m_ok to false, after which every parser returns -1 and parse() empties the
 * node list, so root() becomes invalid. Strings are only located during parsing; their escapes are
 * decoded only when toString() asks for them.
 */
#include "core/JsonDom.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace {

// Deeper nesting than any answer of the service: refused rather than risking the stack.
constexpr int kMaxDepth = 256;

} // namespace

bool JsonDom::parse(const QByteArray &bytes)
{
    // The bytes are kept because string nodes store only offsets into them; assigning a QByteArray
    // shares its data.
    m_source = bytes;
    m_at = m_source.constData();
    m_end = m_at + m_source.size();
    m_nodes.clear();
    // This is only a guess of one node per 12 bytes plus 4: 1200 bytes reserves 104 nodes. The
    // vector still grows past it.
    m_nodes.reserve(size_t(m_source.size() / 12 + 4));
    // Offsets and lengths are qint32, so a source of 2^31-1 bytes or more is refused before
    // parsing.
    m_ok = m_source.size() < (1LL << 31) - 1;
    skipSpace();
    if (m_ok)
        parseValue(0);
    skipSpace();
    // Anything but whitespace after the value fails, so "1 2" is refused.
    if (m_at != m_end)
        m_ok = false;
    if (!m_ok)
        m_nodes.clear();
    return m_ok;
}

// Callers keep the returned index rather than a pointer, because emplace_back may reallocate the
// vector.
qint32 JsonDom::add(Type type)
{
    m_nodes.emplace_back();
    m_nodes.back().type = type;
    return qint32(m_nodes.size() - 1);
}

void JsonDom::skipSpace()
{
    while (m_at < m_end && (*m_at == ' ' || *m_at == '\n' || *m_at == '\r' || *m_at == '\t'))
        ++m_at;
}

qint32 JsonDom::parseValue(int depth)
{
    // Depth 0 is the top-level value and each container adds one, so a value nested more than
    // kMaxDepth containers deep fails.
    if (!m_ok || m_at >= m_end || depth > kMaxDepth) {
        m_ok = false;
        return -1;
    }
    auto literal = [&](const char *word, qsizetype length) {
        // The remaining length is checked before memcmp, so "nul" at the end of the input fails
        // without reading past m_end.
        if (m_end - m_at < length || std::memcmp(m_at, word, size_t(length)) != 0) {
            m_ok = false;
            return false;
        }
        m_at += length;
        return true;
    };
    switch (*m_at) {
    case 'n':
        return literal("null", 4) ? add(Type::Null) : -1;
    case 't':
        if (!literal("true", 4))
            return -1;
        m_nodes[size_t(add(Type::Bool))].flag = true;
        return qint32(m_nodes.size() - 1);
    case 'f':
        // False keeps the node's default flag of false.
        return literal("false", 5) ? add(Type::Bool) : -1;
    case '"':
        return parseString();
    case '[':
    case '{': {
        const bool object = *m_at == '{';
        const char close = object ? '}' : ']';
        // The container is added before its children, so it precedes them in the vector and the
        // top-level value is always node 0.
        const qint32 self = add(object ? Type::Object : Type::Array);
        ++m_at;
        skipSpace();
        if (m_at < m_end && *m_at == close) {
            ++m_at;
            return self;
        }
        qint32 previous = -1;
        // Example: {"a":1} gives Object 0, String 1 and Number 2, with node 0's child set to 1 and
        // node 1's next set to 2.
        auto link = [&](qint32 node) {
            if (previous < 0)
                m_nodes[size_t(self)].child = node;
            else
                m_nodes[size_t(previous)].next = node;
            previous = node;
        };
        for (;;) {
            skipSpace();
            if (object) {
                if (m_at >= m_end || *m_at != '"') {
                    m_ok = false;
                    return -1;
                }
                // A failed key links -1 here, but the m_ok check below aborts, and parse() then
                // discards every node.
                link(parseString());
                skipSpace();
                if (!m_ok || m_at >= m_end || *m_at != ':') {
                    m_ok = false;
                    return -1;
                }
                ++m_at;
                skipSpace();
            }
            const qint32 value = parseValue(depth + 1);
            if (!m_ok)
                return -1;
            link(value);
            skipSpace();
            // After a comma the loop always expects another value, so in "[1,]" the ']' reaches
            // parseNumber() and fails.
            if (m_at < m_end && *m_at == ',') {
                ++m_at;
                continue;
            }
            if (m_at < m_end && *m_at == close) {
                ++m_at;
                return self;
            }
            m_ok = false;
            return -1;
        }
    }
    default:
        // Any other first byte is tried as a number, which fails unless it is '-' or a digit.
        return parseNumber();
    }
}

// Must be called with m_at on the opening quote. The byte after each backslash is skipped, so an
// escaped quote does not end the string; what the escape holds is only read by toString().
qint32 JsonDom::parseString()
{
    ++m_at; // opening quote
    const char *begin = m_at;
    bool escaped = false;
    while (m_at < m_end && *m_at != '"') {
        // Raw control characters are let through, as QJsonDocument does.
        if (*m_at == '\\') {
            escaped = true;
            ++m_at;
            if (m_at >= m_end) {
                m_ok = false;
                return -1;
            }
        }
        ++m_at;
    }
    if (m_at >= m_end) {
        m_ok = false;
        return -1;
    }
    const qint32 self = add(Type::String);
    Node &n = m_nodes[size_t(self)];
    // The flag marks any backslash, so rawText() hands out source bytes only for strings that need
    // no decoding.
    n.flag = escaped;
    n.text.offset = qint32(begin - m_source.constData());
    n.text.length = qint32(m_at - begin);
    ++m_at; // closing quote
    return self;
}

qint32 JsonDom::parseNumber()
{
    const char *begin = m_at;
    if (m_at < m_end && *m_at == '-')
        ++m_at;
    auto digits = [&] {
        const char *start = m_at;
        while (m_at < m_end && *m_at >= '0' && *m_at <= '9')
            ++m_at;
        return m_at - start;
    };
    const char *intStart = m_at;
    const qsizetype intDigits = digits();
    // "0" and "-0" pass, while "-", "01" and "-01" fail.
    if (intDigits == 0 || (intDigits > 1 && *intStart == '0')) {
        m_ok = false;
        return -1;
    }
    bool plainInteger = true;
    if (m_at < m_end && *m_at == '.') {
        ++m_at;
        plainInteger = false;
        digits(); // "1." is read as 1, as QJsonDocument does
    }
    if (m_at < m_end && (*m_at == 'e' || *m_at == 'E')) {
        ++m_at;
        plainInteger = false;
        if (m_at < m_end && (*m_at == '+' || *m_at == '-'))
            ++m_at;
        // An exponent needs digits: "1e" and "1e+" fail.
        if (digits() == 0) {
            m_ok = false;
            return -1;
        }
    }
    const qint32 self = add(Type::Number);
    Node &n = m_nodes[size_t(self)];
    if (plainInteger) {
        qint64 value = 0;
        // A value beyond qint64, such as "9223372036854775808", makes from_chars report an error,
        // and the token is then read as a double below.
        const auto [end, error] = std::from_chars(begin, m_at, value);
        if (error == std::errc() && end == m_at) {
            n.flag = true;
            n.integer = value;
            return self;
        }
    }
    double real = 0;
    const auto [end, error] = std::from_chars(begin, m_at, real);
    // Only a parse that uses the whole token is accepted; a range error on its own does not fail
    // the document.
    if (end != m_at || (error != std::errc() && error != std::errc::result_out_of_range)) {
        m_ok = false;
        return -1;
    }
    // An integral double within range counts as an integer, as in QJsonValue.
    if (std::isfinite(real) && std::trunc(real) == real && real >= -9223372036854775808.0 &&
        real < 9223372036854775808.0) {
        n.flag = true;
        n.integer = qint64(real);
    } else {
        n.real = real;
    }
    return self;
}

QString JsonDom::Ref::toString() const
{
    const Node &n = node();
    const char *data = m_dom->m_source.constData() + n.text.offset;
    if (!n.flag)
        return QString::fromUtf8(data, n.text.length);

    QString out;
    // The decoded text has no more UTF-16 units than the source has bytes, so this one reservation
    // is enough.
    out.reserve(n.text.length);
    const char *at = data;
    const char *end = data + n.text.length;
    auto hex4 = [&](const char *p, char16_t *unit) {
        if (end - p < 4)
            return false;
        char16_t v = 0;
        for (int i = 0; i < 4; ++i) {
            const char c = p[i];
            v = char16_t(v << 4);
            if (c >= '0' && c <= '9')
                v |= char16_t(c - '0');
            else if (c >= 'a' && c <= 'f')
                v |= char16_t(c - 'a' + 10);
            else if (c >= 'A' && c <= 'F')
                v |= char16_t(c - 'A' + 10);
            else
                return false;
        }
        *unit = v;
        return true;
    };
    while (at < end) {
        const char *run = at;
        while (at < end && *at != '\\')
            ++at;
        if (at > run)
            out += QString::fromUtf8(run, at - run);
        if (at >= end)
            break;
        ++at; // backslash
        // A string never ends on a backslash, because parseString() consumed the byte after each
        // one, so this read stays inside the string.
        const char c = *at++;
        switch (c) {
        case 'b':
            out += QChar(u'\b');
            break;
        case 'f':
            out += QChar(u'\f');
            break;
        case 'n':
            out += QChar(u'\n');
            break;
        case 'r':
            out += QChar(u'\r');
            break;
        case 't':
            out += QChar(u'\t');
            break;
        case 'u': {
            char16_t unit = 0;
            if (hex4(at, &unit)) {
                out += QChar(unit);
                at += 4;
            } else {
                out += QChar(QChar::ReplacementCharacter);
            }
            break;
        }
        default: // " \ / and anything else stand for themselves
            out += QLatin1Char(c);
        }
    }
    return out;
}

// Succeeds for numbers parsed as integers and for integral doubles that were inside the qint64
// range.
bool JsonDom::Ref::toInteger(qint64 *out) const
{
    const Node &n = node();
    if (n.type != Type::Number || !n.flag)
        return false;
    *out = n.integer;
    return true;
}

// Fails for non-strings and for strings with escapes; callers then need toString().
bool JsonDom::Ref::rawText(const char **data, qsizetype *size) const
{
    const Node &n = node();
    if (n.type != Type::String || n.flag)
        return false;
    *data = m_dom->m_source.constData() + n.text.offset;
    *size = n.text.length;
    return true;
}

// Walks the sibling chain, so for an object it counts keys and values together: {"a":1} gives 2.
qsizetype JsonDom::Ref::childCount() const
{
    qsizetype count = 0;
    for (Ref c = firstChild(); c.isValid(); c = c.nextSibling())
        ++count;
    return count;
}
