#pragma once

#include "theme/Theme.h"

#include <QStringList>
#include <QTextDocument>
#include <QTextFormat>
#include <QUrl>

#include <memory>

// A message body's document. Bodies come from other people: a document never
// loads a resource a body names (images, style sheets; local or remote), it
// only notes that one was asked for.
class MessageDocument : public QTextDocument {
    Q_OBJECT

public:
    using QTextDocument::QTextDocument;

    // The resources the layout asked for and did not get, in order.
    const QList<QUrl> &refusedResources() const { return m_refused; }

    // The appearance whose text colours the runs carry.
    Theme::Appearance appearance() const { return m_appearance; }
    void setAppearance(Theme::Appearance appearance) { m_appearance = appearance; }

protected:
    QVariant loadResource(int type, const QUrl &name) override;

private:
    QList<QUrl> m_refused;
    Theme::Appearance m_appearance = Theme::Appearance::Dark;
};

namespace MessageRenderer {

// Block markers the renderer leaves for the view, which draws the decoration
// Qt's CSS support cannot: the quote's bar and the code block's rounded box.
inline constexpr int QuoteBarProperty = QTextFormat::UserProperty + 1;
inline constexpr int CodeBoxProperty = QTextFormat::UserProperty + 2;
// The MessageStyle::ColorRole of a run (and of a block's list marker), so
// that its colour can follow the appearance without importing it again.
inline constexpr int ColorRoleProperty = QTextFormat::UserProperty + 3;

// The body as styled text: the style block followed by the body, imported as
// UTF-8 HTML, with the rules Qt leaves out applied by hand. Returns null when
// the import fails: the body cannot be encoded as UTF-8 (an unpaired
// surrogate), or the importer kept no visible text of a body whose
// tag-stripped text is not blank (everything it holds would be lost).
// Text colours are those of the appearance in effect.
std::unique_ptr<MessageDocument> render(const QString &html);

// Gives the runs of a rendered body the text colours of the appearance in
// effect, when they carry another's; returns whether anything changed.
bool followAppearance(MessageDocument &doc);

// The fallback text: every "<[^>]+>" removed, entities left as written.
QString strippedText(const QString &html);

// Whether a link target may be handed to the system's default handler:
// http, https and mailto only.
bool opensExternally(const QUrl &url);

} // namespace MessageRenderer
