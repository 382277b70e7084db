#pragma once

#include "core/Wire.h"

#include <QColor>
#include <QFont>
#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>
#include <utility>

class MessageDocument;
class QPainter;
class QTextDocumentFragment;

// What one row shows, taken from a channel message, a thread reply or a
// direct message.
struct RowContent {
    QString id;
    Author author;
    QString content;
    QString createdAt;
    std::optional<QString> editedAt;
    std::optional<Attachment> attachment;
    QList<Reaction> reactions;
    qint64 replyCount = 0;
    bool unsent = false; // the send found the socket down

    bool isPending() const { return id.startsWith(QLatin1String("pending-")); }
    friend bool operator==(const RowContent &, const RowContent &) = default;
};

// The three row shapes: a channel message (avatar 36, reactions, replies,
// attachments inline), a direct message (avatar 36, file link only) and a
// thread reply (avatar 26, text only).
enum class RowStyle { Channel, Direct, Thread };

// What a row needs from outside: addresses and pictures.
struct RowEnvironment {
    std::function<std::optional<QUrl>(const std::optional<QString> &)> avatarURL;
    std::function<std::optional<QUrl>(const std::optional<QString> &)> fileURL;
    // The picture at an address for an area of the row (device-independent
    // pixels; fitted into it or covering it), or a null image while it is not
    // loaded (asking starts the load).
    std::function<QImage(const QUrl &, QSize shown, Qt::AspectRatioMode)> image;
};

// One message row, laid out for a width and painted by the list. The layout
// is kept until the width or the message changes; the body's document can be
// dropped (releaseDocument) and is rebuilt when the row is painted again.
class MessageRow {
public:
    enum class Target { None, Reaction, Reply, Attachment, Link, Retry, Discard };
    struct Hit {
        Target target = Target::None;
        int reaction = -1; // index in the reactions
        QUrl url;          // link or attachment address
    };

    MessageRow(RowStyle style, RowContent content);
    ~MessageRow();
    MessageRow(const MessageRow &) = delete;
    MessageRow &operator=(const MessageRow &) = delete;

    // "HH:mm" in local time for any RFC 3339 date-time; empty when it does
    // not parse.
    static QString time(const QString &createdAt);
    // The display name when present and not empty, else the user name.
    static QString authorName(const Author &author);
    // "1 reply", "2 replies".
    static QString replyLabel(qint64 count);
    // Edit field text back to a body: escaped, one paragraph, line feeds as <br/>.
    static QString editedBody(const QString &text);

    const RowContent &content() const { return m_content; }
    RowStyle style() const { return m_style; }

    // The exact height at a width (lays the row out when needed).
    int height(int width, const RowEnvironment &env);
    // A cheap guess for rows not laid out yet; exact once laid out at `width`.
    int estimatedHeight(int width) const;
    bool isLaidOut(int width) const { return m_layoutWidth == width; }

    // Selected body text [from, to), drawn in these colours.
    struct Highlight {
        int from = 0;
        int to = 0;
        QColor background;
        QColor text;
    };

    void paint(QPainter &painter, const QPoint &topLeft, int width, const RowEnvironment &env,
               const Highlight *highlight = nullptr);
    Hit hitTest(const QPoint &pos, int width, const RowEnvironment &env);
    // Where a target sits in the row laid out at `width` (null when absent).
    QRect targetRect(Target target, int index, int width, const RowEnvironment &env);

    // The body's text for selecting: positions run from 0 to textLength().
    // A body shown as its fallback plain text has none to select.
    int textLength();
    // The position nearest a point of the row laid out at `width`: the start
    // above the body, the end below it.
    int textPositionAt(const QPoint &pos, int width, const RowEnvironment &env);
    bool isOverText(const QPoint &pos, int width, const RowEnvironment &env);
    // [from, to) of the word or the paragraph at a position.
    std::pair<int, int> wordAt(int pos);
    std::pair<int, int> paragraphAt(int pos);
    QTextDocumentFragment fragment(int from, int to);

    // What each run of the body's links to `href` reads.
    QStringList linkTexts(const QUrl &href);

    bool hasDocument() const { return bool(m_doc); }
    void releaseDocument();
    // Forgets the layout (an image arrived, say): the next height lays out again.
    void invalidate() { m_layoutWidth = -1; }

    // The accessible reading, plain text: author, time, "(edited)", body,
    // file name, reactions with their counts, replies, "not sent".
    QString accessibleText() const;

    struct Metrics;

private:
    const Metrics &metrics() const;
    void layout(int width, const RowEnvironment &env);
    void ensureDocument(int textWidth);
    // The body's document for reading its text, made when released.
    MessageDocument *textDocument();
    std::optional<QUrl> attachmentURL(const RowEnvironment &env) const;
    bool showsImage(const RowEnvironment &env) const;
    static QImage attachmentImage(const RowEnvironment &env, const QUrl &url);

    RowStyle m_style;
    RowContent m_content;
    QString m_name;
    QString m_time;
    QString m_plain;
    int m_plainParagraphs = 1;

    std::unique_ptr<MessageDocument> m_doc;
    bool m_fallback = false; // the renderer refused the body
    int m_docWidth = -1;
    // Room for a code box's padding drawn above the first or below the last line.
    int m_bodyTop = 0;
    int m_bodyBottom = 0;

    // layout for m_layoutWidth
    int m_layoutWidth = -1;
    int m_height = 0;
    QRect m_avatarRect, m_bodyRect, m_attachmentRect, m_replyRect, m_unsentRect, m_retryRect,
        m_discardRect;
    QList<QRect> m_chipRects;
    int m_headerBaseline = 0;
};
