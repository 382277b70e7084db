#pragma once

#include <QUrl>
#include <QWidget>

#include <functional>

class ComposerController;
class QLabel;
class RichComposerView;

// The composer as a pane shows it: the composer view in a rounded, outlined
// panel, a placeholder over the editor while it is empty, and send() turning
// the content into (html, plain text) for the pane.
class ComposerBar : public QWidget {
    Q_OBJECT

public:
    explicit ComposerBar(const QString &placeholder = {}, QWidget *parent = nullptr);

    QString placeholder() const { return m_placeholder; }
    // A new placeholder means a new conversation: the engine's callbacks are
    // wired again so they reach the current one.
    void setPlaceholder(const QString &placeholder);

    bool allowsEmptySend = false;
    // Asked before sending; a message it refuses stays in the composer.
    std::function<bool(const QString &html, const QString &text)> accepts;
    std::function<void(const QString &html, const QString &text)> onSend;
    std::function<void()> onTyping;
    std::function<void()> onAttach;
    std::function<void(const QByteArray &data, const QString &fileName, const QString &mimeType)>
        onPasteImage;
    // Kept for the direct-message pane; the bar offers no drop target.
    std::function<void(const QUrl &file)> onDropFile;

    ComposerController *controller() const { return m_controller; }
    RichComposerView *composerView() const { return m_view; }
    bool isPlaceholderVisible() const;

    // Sends the content when it holds text (or when empty sends are
    // allowed) and is accepted, then clears the composer; otherwise keeps it.
    void send();

protected:
    void showEvent(QShowEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    void wireCallbacks();
    void updatePlaceholder();

    QString m_placeholder;
    ComposerController *m_controller = nullptr;
    RichComposerView *m_view = nullptr;
    QLabel *m_placeholderLabel = nullptr;
};
