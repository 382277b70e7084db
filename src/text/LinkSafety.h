#pragma once

#include <QString>
#include <QStringList>
#include <QUrl>

class QMenu;
class QTextDocument;
class QWidget;

// Links in message bodies are written by other people: what a link shows
// may not be where it goes. A link's target is shown before it opens, only
// web and mail links reach the desktop, and a link whose text is another
// address than its target is opened only after the reader agrees.
namespace LinkSafety {

// What may be handed to the desktop for a link target: http and https as
// they are, mailto with only its address, subject and body (no cc, bcc or
// attachment a mail program would act on); an empty URL for anything else.
QUrl openableTarget(const QUrl &href);

// The host a link's text names when the text itself reads as an address
// ("example.com", "https://example.com/a", "ana@example.com"), lower case and
// without a leading "www."; empty when the text is not an address.
QString hostNamedBy(const QString &linkText);
// The same for a target: its host, or a mail target's domain.
QString hostOf(const QUrl &target);

// The text of every link in the document that goes to `href`, one entry per
// run of the link.
QStringList linkTexts(const QTextDocument &doc, const QUrl &href);

// The first text among `texts` that names a host other than the target's,
// or an empty string when none does.
QString misleadingText(const QStringList &texts, const QUrl &target);

// The target as shown before it opens: in a tool tip and at the top of the
// link's context menu.
QString toolTip(const QUrl &href);
// Puts the target (not clickable) and "Copy link" at the top of a menu.
void addLinkActions(QMenu *menu, const QUrl &href);

enum class Outcome { Opened, Asked, Refused };

// Opens a link of a body whose runs read `texts`: refused when it may not go
// to the desktop, opened at once when no text names another host, otherwise
// a window-modal question naming both hosts opens it only when the reader
// agrees.
Outcome activate(QWidget *parent, const QUrl &href, const QStringList &texts);

} // namespace LinkSafety
