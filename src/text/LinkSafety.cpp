/*
 * Decides how a link clicked in a message opens. openableTarget keeps only links MessageRenderer
 * lets open externally and cuts a mailto link down to its address, subject and body. linkTexts
 * gathers the visible text anchored to the link, and misleadingText compares the host each text
 * names with the target's host. activate then refuses, opens at once, or asks in a window-modal
 * warning. toolTip and addLinkActions show the target shortened to 80 characters.
 */
#include "text/LinkSafety.h"

#include "text/MessageRenderer.h"
#include "text/RemoteText.h"

#include <QAction>
#include <QClipboard>
#include <QDesktopServices>
#include <QGuiApplication>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QRegularExpression>
#include <QTextBlock>
#include <QTextDocument>
#include <QUrlQuery>

namespace LinkSafety {

namespace {

constexpr int kShownTargetLength = 80;

// Lower case, no trailing dot, international names in their ASCII form (so
// that look-alike letters compare unequal), and "www." is the same site.
QString normalisedHost(const QString &host)
{
    QString h = host.toLower();
    while (h.endsWith(u'.'))
        h.chop(1);
    const QByteArray ace = QUrl::toAce(h);
    if (!ace.isEmpty())
        h = QString::fromLatin1(ace);
    if (h.startsWith(QLatin1String("www.")))
        h = h.mid(4);
    return h;
}

// "example.com", "sub.example.co.uk", "127.0.0.1": dot-separated labels of
// letters, digits and hyphens, the last one letters (or all of them digits).
bool readsAsHostName(const QString &text)
{
    const QStringList labels = text.split(u'.');
    // A single label such as "localhost" never reads as a host name.
    if (labels.size() < 2)
        return false;
    bool numeric = true;
    for (const QString &label : labels) {
        if (label.isEmpty())
            return false;
        for (const QChar c : label) {
            if (!c.isLetterOrNumber() && c != u'-')
                return false;
            if (!c.isDigit())
                numeric = false;
        }
    }
    // All-digit names count only with four labels, like an IPv4 address: "1.2.3" does not.
    if (numeric)
        return labels.size() == 4;
    // Otherwise the last label needs two or more characters and a leading letter, so "version1.5"
    // does not count.
    return labels.last().size() >= 2 && labels.last().at(0).isLetter();
}

QString shownTarget(const QUrl &href)
{
    // Encoded, so that an international host shows its ASCII form.
    const QUrl target = openableTarget(href);
    QString text = (target.isEmpty() ? href : target).toString(QUrl::FullyEncoded);
    // Over 80 characters, keeps the first 40 and the last 39 around a one-character ellipsis, 80
    // in all.
    if (text.size() > kShownTargetLength)
        text = text.left(kShownTargetLength / 2) + QStringLiteral("…") +
               text.right(kShownTargetLength / 2 - 1);
    return text;
}

} // namespace

QUrl openableTarget(const QUrl &href)
{
    if (!MessageRenderer::opensExternally(href))
        return {};
    if (href.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) != 0)
        return href;
    QUrl mail;
    mail.setScheme(QStringLiteral("mailto"));
    mail.setPath(href.path(QUrl::FullyEncoded), QUrl::TolerantMode);
    QUrlQuery kept;
    const QUrlQuery asked(href);
    for (const auto &[key, value] : asked.queryItems(QUrl::FullyEncoded)) {
        const QString lower = key.toLower();
        if (lower == QLatin1String("subject") || lower == QLatin1String("body"))
            kept.addQueryItem(lower, value);
    }
    if (!kept.isEmpty())
        mail.setQuery(kept.query(QUrl::FullyEncoded), QUrl::StrictMode);
    return mail;
}

// Takes link text as a host only when it looks like one: text with a space, or an authority that
// fails readsAsHostName, gives an empty string.
QString hostNamedBy(const QString &linkText)
{
    QString text = RemoteText::line(linkText).trimmed();
    if (text.isEmpty() || text.contains(u' '))
        return {};
    if (text.startsWith(QLatin1String("mailto:"), Qt::CaseInsensitive))
        text = text.mid(7);
    if (text.contains(QLatin1String("://"))) {
        const QUrl url(text);
        return url.isValid() && !url.host().isEmpty() ? normalisedHost(url.host()) : QString();
    }
    const qsizetype end = text.indexOf(QRegularExpression(QStringLiteral("[/?#]")));
    QString authority = end < 0 ? text : text.left(end);
    // An address's domain, or the host after a user name.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.mid(at + 1);
    const qsizetype colon = authority.indexOf(u':');
    if (colon >= 0)
        authority = authority.left(colon);
    return readsAsHostName(authority) ? normalisedHost(authority) : QString();
}

// A mailto target's host is the domain of its first comma-separated address, and is empty when
// that address has no "@".
QString hostOf(const QUrl &target)
{
    if (target.scheme().compare(QLatin1String("mailto"), Qt::CaseInsensitive) == 0) {
        const QString address = target.path().section(u',', 0, 0);
        const qsizetype at = address.lastIndexOf(u'@');
        return at < 0 ? QString() : normalisedHost(address.mid(at + 1));
    }
    return normalisedHost(target.host());
}

// Adjacent fragments anchored to href join into one text, so a link styled in parts reads as one
// string; a fragment with another format, or the end of a block, closes the run.
QStringList linkTexts(const QTextDocument &doc, const QUrl &href)
{
    QStringList texts;
    for (QTextBlock block = doc.begin(); block.isValid(); block = block.next()) {
        QString run;
        for (auto it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            if (format.isAnchor() && QUrl(format.anchorHref()) == href) {
                run += it.fragment().text();
                continue;
            }
            if (!run.isEmpty())
                texts.append(run);
            run.clear();
        }
        if (!run.isEmpty())
            texts.append(run);
    }
    return texts;
}

// Texts that name no host never count as misleading; the first one naming a host other than the
// target's is returned.
QString misleadingText(const QStringList &texts, const QUrl &target)
{
    const QString targetHost = hostOf(target);
    for (const QString &text : texts) {
        const QString shown = hostNamedBy(text);
        if (!shown.isEmpty() && shown != targetHost)
            return text;
    }
    return {};
}

QString toolTip(const QUrl &href)
{
    return RemoteText::toolTip(shownTarget(href));
}

void addLinkActions(QMenu *menu, const QUrl &href)
{
    // The target line and "Copy link" go above the menu's existing actions, with a separator only
    // when there are some; with none, insertAction with a null "before" appends.
    QAction *first = menu->actions().isEmpty() ? nullptr : menu->actions().constFirst();
    auto *target = new QAction(RemoteText::menuText(shownTarget(href)), menu);
    target->setEnabled(false);
    auto *copy = new QAction(QObject::tr("Copy link"), menu);
    copy->setObjectName(QStringLiteral("copyLink"));
    // Copies the link as written, not the cut-down mailto target.
    const QString address = href.toString(QUrl::FullyEncoded);
    QObject::connect(copy, &QAction::triggered, menu,
                     [address] { QGuiApplication::clipboard()->setText(address); });
    menu->insertAction(first, target);
    menu->insertAction(first, copy);
    if (first)
        menu->insertSeparator(first);
}

Outcome activate(QWidget *parent, const QUrl &href, const QStringList &texts)
{
    const QUrl target = openableTarget(href);
    if (target.isEmpty())
        return Outcome::Refused;
    const QString text = misleadingText(texts, target);
    if (text.isEmpty()) {
        QDesktopServices::openUrl(target);
        return Outcome::Opened;
    }
    // Returns Asked at once: the box is shown with open(), not exec(), deletes itself when closed,
    // and opens the link only from its Open button; Cancel is both the default and the escape
    // button.
    auto *ask = new QMessageBox(parent);
    ask->setObjectName(QStringLiteral("linkConfirmation"));
    ask->setAttribute(Qt::WA_DeleteOnClose);
    ask->setWindowModality(Qt::WindowModal);
    ask->setIcon(QMessageBox::Warning);
    ask->setWindowTitle(QObject::tr("Open link?"));
    // Plain text, so host names taken from message text are shown literally.
    ask->setTextFormat(Qt::PlainText);
    ask->setText(
        QObject::tr("This link shows %1 but opens %2.").arg(hostNamedBy(text), hostOf(target)));
    RemoteText::setAlertDetail(ask, target.toString(QUrl::FullyEncoded));
    QPushButton *open = ask->addButton(QObject::tr("Open"), QMessageBox::AcceptRole);
    open->setObjectName(QStringLiteral("openLink"));
    QPushButton *cancel = ask->addButton(QObject::tr("Cancel"), QMessageBox::RejectRole);
    ask->setDefaultButton(cancel);
    ask->setEscapeButton(cancel);
    QObject::connect(open, &QPushButton::clicked, ask,
                     [target] { QDesktopServices::openUrl(target); });
    ask->open();
    return Outcome::Asked;
}

} // namespace LinkSafety
