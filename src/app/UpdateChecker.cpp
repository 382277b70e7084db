/*
 * Fetches the release feed once per check() and parses its JSON object. When the feed's version
 * compares newer than the local one, it stores that version and the download address and signals
 * each change. check() goes through the shared network with cookies and authentication left
 * manual. It ends with checked() unless the reply or the checker was destroyed while waiting.
 * Versions compare by their dotted numeric parts only.
 */
#include "app/UpdateChecker.h"

#include "app/BuildSettings.h"
#include "app/SharedNetwork.h"
#include "core/AppInfo.h"
#include "core/SignalOrDestroyed.h"

#include <QDesktopServices>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPointer>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>

UpdateChecker::UpdateChecker(QObject *parent)
    : UpdateChecker(BuildSettings::feedURL(), AppInfo::version(), parent)
{
}

UpdateChecker::UpdateChecker(const QUrl &feedURL, const QString &localVersion, QObject *parent)
    : QObject(parent), m_feedURL(feedURL), m_localVersion(localVersion)
{
}

QList<qint64> UpdateChecker::numericParts(const QString &version)
{
    // Example: 1.10.0-beta gives [1, 10], because the part 0-beta is not a whole number and is
    // dropped.
    static const QRegularExpression whole(QStringLiteral("^[+-]?[0-9]+$"));
    QList<qint64> parts;
    for (const QString &part : version.split(QLatin1Char('.'), Qt::SkipEmptyParts)) {
        if (!whole.match(part).hasMatch())
            continue;
        bool ok = false;
        const qint64 value = part.toLongLong(&ok);
        if (ok) // a number too large for 64 bits is not a number either
            parts.append(value);
    }
    return parts;
}

bool UpdateChecker::isNewer(const QString &remote, const QString &local)
{
    if (remote == local)
        return false;
    const QList<qint64> r = numericParts(remote);
    const QList<qint64> l = numericParts(local);
    // Compares part by part, and a shorter list that is a prefix of the other counts as older. So
    // 1.2.0 is newer than 1.2, while 1.2.0 against 1.2.00 gives [1, 2, 0] on both sides and is not
    // newer.
    return std::lexicographical_compare(l.begin(), l.end(), r.begin(), r.end());
}

bool UpdateChecker::isOpenable(const QUrl &url)
{
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() &&
           (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

bool UpdateChecker::openDownload() const
{
    if (!isOpenable(m_downloadURL))
        return false;
    return QDesktopServices::openUrl(m_downloadURL);
}

QCoro::Task<> UpdateChecker::check()
{
    // Held across the await: the checker may be deleted before the reply finishes.
    QPointer<UpdateChecker> self(this);
    if (!m_feedURL.isValid() || m_feedURL.isEmpty()) {
        emit checked();
        co_return;
    }
    QNetworkRequest request(m_feedURL);
    // Manual control keeps this request from reading or storing cookies and from reusing saved
    // credentials on the shared manager.
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::AuthenticationReuseAttribute, QNetworkRequest::Manual);
    QNetworkReply *reply = SharedNetwork::manager()->get(request);
    // A whole-request deadline, not just an idle one.
    QTimer::singleShot(m_timeoutMs, reply, &QNetworkReply::abort);
    if (!reply->isFinished() && !co_await SignalOrDestroyed(reply, &QNetworkReply::finished))
        co_return; // the shared network went away with the reply (the program is ending)
    // Queued for deletion before the self check, so the reply is freed even when the checker is
    // gone.
    reply->deleteLater();
    if (!self)
        co_return;
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // Only a 200 answer without a network error is read; anything else changes neither property.
    if (reply->error() == QNetworkReply::NoError && status.isValid() && status.toInt() == 200)
        apply(reply->readAll());
    emit checked();
}

void UpdateChecker::apply(const QByteArray &body)
{
    const QJsonDocument document = QJsonDocument::fromJson(body);
    if (!document.isObject())
        return;
    const QJsonObject feed = document.object();
    if (feed.isEmpty() || !feed.value(QLatin1String("version")).isString())
        return;
    const QString version = feed.value(QLatin1String("version")).toString();
    if (!isNewer(version, m_localVersion))
        return;

    if (m_availableVersion != version) {
        m_availableVersion = version;
        emit availableVersionChanged();
    }
    // A url member that is absent or not a string leaves the download address as it was, while an
    // invalid or empty one clears it; each property signals only when its value changes.
    const QJsonValue url = feed.value(QLatin1String("url"));
    if (url.isString()) {
        const QUrl parsed(url.toString(), QUrl::StrictMode);
        const QUrl next = parsed.isValid() && !parsed.isEmpty() ? parsed : QUrl();
        if (next != m_downloadURL) {
            m_downloadURL = next;
            emit downloadURLChanged();
        }
    }
}
