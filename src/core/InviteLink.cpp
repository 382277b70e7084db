#include "core/InviteLink.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace {

const QString kScheme = QStringLiteral("corvalen");
const QString kHost = QStringLiteral("join");

QString notAnInviteLink()
{
    return QStringLiteral("This is not a Corvalen invite link.");
}

// Only ASCII letters, digits, '-' and '_' pass, so a code needs no escaping in a URL path; any
// accented or non-Latin letter fails.
bool isCodeCharacter(QChar c)
{
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || (c >= u'0' && c <= u'9') ||
           c == u'-' || c == u'_';
}

QString withoutTrailingSlashes(QString text)
{
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return text;
}

// What is wrong with the server address of a link (empty: nothing). It must
// be an absolute http(s) address with a host and nothing that could smuggle
// credentials or a second request along.
QString serverProblem(const QString &address)
{
    // Strict parsing marks malformed percent-escapes and disallowed characters as invalid instead
    // of correcting them.
    const QUrl url(address, QUrl::StrictMode);
    const QString scheme = url.scheme().toLower();
    if (address.isEmpty() || !url.isValid() ||
        (scheme != QLatin1String("http") && scheme != QLatin1String("https")) ||
        url.host().isEmpty())
        return QStringLiteral("The server address in this invite link must be a web address "
                              "starting with http:// or https://.");
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return QStringLiteral("The server address in this invite link is not a plain web address.");
    return QString();
}

} // namespace

Result<InviteLink, QString> InviteLink::parse(const QString &text)
{
    const QString trimmed = text.trimmed();
    // The limit is checked on the trimmed text before any URL parsing, so oversized input is never
    // parsed.
    if (trimmed.size() > kMaxLength)
        return QStringLiteral("This invite link is too long.");
    const QUrl url(trimmed, QUrl::StrictMode);
    if (!url.isValid() || url.scheme().compare(kScheme, Qt::CaseInsensitive) != 0 ||
        url.host().compare(kHost, Qt::CaseInsensitive) != 0 || !url.userInfo().isEmpty() ||
        url.port() != -1 || url.hasFragment())
        return notAnInviteLink();

    // Example: the path "/ab-C_1/" loses its slashes to "/ab-C_1", and mid(1) gives "ab-C_1". A
    // path "/a/b" gives "a/b", which then fails the character check because '/' is not a code
    // character.
    const QString code = withoutTrailingSlashes(url.path(QUrl::FullyDecoded)).mid(1);
    if (code.isEmpty())
        return QStringLiteral("This invite link has no invite code.");
    if (code.size() > kMaxCodeLength || !std::all_of(code.begin(), code.end(), isCodeCharacter))
        return QStringLiteral("The invite code in this invite link is not valid.");

    InviteLink link{code, QString()};
    const QUrlQuery query(url);
    const QStringList servers =
        query.allQueryItemValues(QStringLiteral("server"), QUrl::FullyDecoded);
    // Repeated server items are refused rather than choosing one of them.
    if (servers.size() > 1)
        return QStringLiteral("This invite link names more than one server.");
    if (!servers.isEmpty()) {
        const QString address = withoutTrailingSlashes(servers.first().trimmed());
        if (const QString problem = serverProblem(address); !problem.isEmpty())
            return problem;
        link.server = address;
    }
    return link;
}

QString InviteLink::make(const QString &code, const QString &server)
{
    QString link = kScheme + QStringLiteral("://") + kHost + QLatin1Char('/') +
                   QString::fromLatin1(QUrl::toPercentEncoding(code));
    const QString address = withoutTrailingSlashes(server.trimmed());
    if (!address.isEmpty())
        link += QStringLiteral("?server=") +
                QString::fromLatin1(QUrl::toPercentEncoding(address, ":/"));
    return link;
}

bool InviteLink::sameServer(const QString &a, const QString &b)
{
    const auto normal = [](const QString &text) {
        QUrl url(withoutTrailingSlashes(text.trimmed()), QUrl::StrictMode);
        const QString scheme = url.scheme().toLower();
        const int port = url.port(scheme == QLatin1String("https")  ? 443
                                  : scheme == QLatin1String("http") ? 80
                                                                    : -1);
        url.setScheme(scheme);
        url.setHost(url.host().toLower());
        url.setPort(port);
        return url.adjusted(QUrl::NormalizePathSegments | QUrl::StripTrailingSlash);
    };
    const QUrl left = normal(a);
    // An invalid or hostless first address never matches anything, not even an identical second
    // one.
    return left.isValid() && !left.host().isEmpty() && left == normal(b);
}
