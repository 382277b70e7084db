#include "text/HtmlToText.h"

// Three linear passes instead of seven regular-expression replacements: each
// pass reproduces exactly what the corresponding replacements do in order, and
// this runs for every notification and every edit.

namespace {

bool isBlank(char16_t c)
{
    return QChar::isSpace(c);
}

bool startsWith(const char16_t *p, const char16_t *end, const char16_t *literal, qsizetype n)
{
    if (end - p < n)
        return false;
    for (qsizetype i = 0; i < n; ++i)
        if (p[i] != literal[i])
            return false;
    return true;
}

// "<br\s*/?>" and "</p>" become a line feed. The two patterns cannot overlap
// and the replacement contains none of their characters, so one pass equals
// the two replacements one after the other.
QString replaceBreaks(const QString &in)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(in.constData());
    const char16_t *const end = p + in.size();
    QString out;
    out.resize(in.size());
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    char16_t *const start = o;
    while (p < end) {
        if (*p == u'<') {
            if (startsWith(p, end, u"</p>", 4)) {
                *o++ = u'\n';
                p += 4;
                continue;
            }
            if (startsWith(p, end, u"<br", 3)) {
                const char16_t *q = p + 3;
                while (q < end && isBlank(*q))
                    ++q;
                if (q < end && *q == u'/')
                    ++q;
                if (q < end && *q == u'>') {
                    *o++ = u'\n';
                    p = q + 1;
                    continue;
                }
            }
        }
        *o++ = *p++;
    }
    out.truncate(o - start);
    return out;
}

// "<[^>]+>" removed: a "<" starts a tag when at least one character other than
// ">" follows it before the next ">".
QString removeTags(const QString &in)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(in.constData());
    const char16_t *const end = p + in.size();
    QString out;
    out.resize(in.size());
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    char16_t *const start = o;
    const char16_t *nextClose = p; // cached position of the next ">" (or end)
    while (p < end) {
        if (*p == u'<' && p + 1 < end && p[1] != u'>') {
            if (nextClose <= p)
                for (nextClose = p + 1; nextClose < end && *nextClose != u'>'; ++nextClose) {
                }
            if (nextClose < end) {
                p = nextClose + 1;
                continue;
            }
        }
        *o++ = *p++;
    }
    out.truncate(o - start);
    return out;
}

// Returns the character an entity at p stands for ("&lt;" "&gt;" "&quot;"),
// or 0, with its length in n.
char16_t entityAt(const char16_t *p, const char16_t *end, qsizetype &n)
{
    if (startsWith(p, end, u"&lt;", 4)) {
        n = 4;
        return u'<';
    }
    if (startsWith(p, end, u"&gt;", 4)) {
        n = 4;
        return u'>';
    }
    if (startsWith(p, end, u"&quot;", 6)) {
        n = 6;
        return u'"';
    }
    return 0;
}

// "&amp;" then "&lt;", "&gt;", "&quot;" decoded, each on the result of the one
// before: an "&" that came from "&amp;" may start one of the later entities
// with the text that follows it.
QString decodeEntities(const QString &in)
{
    const char16_t *p = reinterpret_cast<const char16_t *>(in.constData());
    const char16_t *const end = p + in.size();
    QString out;
    out.resize(in.size());
    char16_t *o = reinterpret_cast<char16_t *>(out.data());
    char16_t *const start = o;
    while (p < end) {
        if (*p != u'&') {
            *o++ = *p++;
            continue;
        }
        if (startsWith(p, end, u"&amp;", 5)) {
            // The decoded "&" followed by "lt;" etc. forms a later entity.
            const char16_t *rest = p + 5;
            if (startsWith(rest, end, u"lt;", 3)) {
                *o++ = u'<';
                p = rest + 3;
            } else if (startsWith(rest, end, u"gt;", 3)) {
                *o++ = u'>';
                p = rest + 3;
            } else if (startsWith(rest, end, u"quot;", 5)) {
                *o++ = u'"';
                p = rest + 5;
            } else {
                *o++ = u'&';
                p = rest;
            }
            continue;
        }
        qsizetype n = 0;
        if (const char16_t c = entityAt(p, end, n)) {
            *o++ = c;
            p += n;
            continue;
        }
        *o++ = *p++;
    }
    out.truncate(o - start);
    return out;
}

} // namespace

QString htmlToText(const QString &html)
{
    return decodeEntities(removeTags(replaceBreaks(html))).trimmed();
}
