#pragma once

#include <QTextBrowser>
#include <QWidget>

class QLabel;
class MessageDocument;

// The styled text of one body: selectable and copyable, links activatable
// (see LinkSafety: the target shows on hover and in the context menu), as
// wide as it is offered and exactly as tall as the wrapped text.
class MessageTextBrowser : public QTextBrowser {
    Q_OBJECT

public:
    explicit MessageTextBrowser(QWidget *parent = nullptr);

    void setMessageDocument(MessageDocument *doc);
    // Takes the text colours of the appearance in effect (the body's runs
    // and the list markers).
    void followAppearance();
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

    // Draws what Qt's rich text cannot (code boxes, quote bars) under a laid
    // out body document; list rows that paint bodies themselves use it too.
    static void paintDecoration(QPainter &painter, QTextDocument *doc, qreal width);

signals:
    // A link was activated; `opened` tells whether it went to the system.
    void linkActivated(const QUrl &url, bool opened);

protected:
    bool viewportEvent(QEvent *event) override;
    void contextMenuEvent(QContextMenuEvent *event) override;
    void paintEvent(QPaintEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;
    void wheelEvent(QWheelEvent *event) override;

private:
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};

class MessageBodyView : public QWidget {
    Q_OBJECT
    Q_PROPERTY(QString html READ html WRITE setHtml)

public:
    explicit MessageBodyView(const QString &html = {}, QWidget *parent = nullptr);

    QString html() const { return m_html; }
    void setHtml(const QString &html);

    // The styled view, or null when the body fell back to plain text.
    MessageTextBrowser *browser() const { return m_browser; }
    // The plain-text fallback, or null when the body rendered.
    QLabel *fallbackLabel() const { return m_fallback; }

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;

private:
    void applyTheme();

    QString m_html;
    MessageTextBrowser *m_browser = nullptr;
    QLabel *m_fallback = nullptr;
};
