#pragma once

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTextCharFormat>

#include <functional>

class ComposerTextView;
class QMenu;
class QTextEdit;
class QWidget;

// The composer's formatting engine. Formatting lives only in the editor's
// character and block formats; on sending, serialize() writes the message
// HTML dialect. The engine owns no view: it holds the editor weakly and is
// driven by it (key handling, the toolbar, textDidChange after user edits).
class ComposerController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool hasText READ hasText NOTIFY hasTextChanged)
    Q_PROPERTY(QString text READ text)

public:
    enum class Trait { Bold, Italic };

    explicit ComposerController(QObject *parent = nullptr);

    // The editor surface; set by the composer view that builds it.
    QPointer<ComposerTextView> textView;

    std::function<void()> onSend;
    std::function<void()> onTextChange;
    std::function<void()> onAttach;
    std::function<void(const QByteArray &data, const QString &fileName, const QString &mimeType)>
        onPasteImage;

    // The code background that marks code-block lines, #2B2D31.
    QColor codeBackground() const { return m_codeBackground; }

    bool hasText() const { return m_hasText; }
    // The editor's text with line breaks (only line breaks) removed at both ends.
    QString text() const;

    QString serialize() const;
    void clear();

    // Called by the editor after every change the user makes.
    void textDidChange();
    // True while the engine itself edits the text: user-change notifications
    // that Qt raises for those edits are not user changes and are ignored.
    bool isEditing() const { return m_editing > 0; }

    // Runs an undo or redo step of the editor. The text it brings back is
    // history, not typing: no rule fires on it and nothing is restyled.
    void replayHistory(const std::function<void()> &step);

    void applyMarkdownRules();
    bool tryToggleCodeFence();

    // Adds the format to a non-empty range, or merges it into the typing
    // format for a caret; then gives the focus back to the editor.
    void apply(const QTextCharFormat &format, int start, int length);

    void applyFontTrait(Trait trait);
    void toggleStrikethrough();
    void toggleInlineCode();
    void toggleCodeBlock();
    void toggleQuote();
    void toggleBullet();

    // The toolbar's actions.
    void boldAction() { applyFontTrait(Trait::Bold); }
    void italicAction() { applyFontTrait(Trait::Italic); }
    void strikeAction() { toggleStrikethrough(); }
    void codeAction() { toggleInlineCode(); }
    void codeBlockAction() { toggleCodeBlock(); }
    void quoteAction() { toggleQuote(); }
    void bulletAction() { toggleBullet(); }
    void attachAction();
    void emojiAction(QWidget *button) { showEmojiMenu(button); }
    void sendAction();

    // Pops up the emoji menu under the button; returns it (it deletes itself
    // when closed), or nullptr without an editor.
    QMenu *showEmojiMenu(QWidget *button);

    // The typing format of plain body text: system 14 in Theme.text.
    static QTextCharFormat baseAttributes();

signals:
    void hasTextChanged(bool hasText);

private:
    friend class EditGuard;
    QTextEdit *edit() const;
    // The editor's raw text with paragraph and line separators as '\n'; its
    // positions are the document's positions.
    QString rawText() const;
    // The character format at a position (none past the end).
    QTextCharFormat formatAt(int position) const;
    bool hasFormatAt(int position) const;
    bool isCodeLineAt(int position) const;
    bool isQuoteAt(int position) const;
    // The paragraph containing the position: [start, end) including its line feed.
    struct Range {
        int start = 0;
        int length = 0;
    };
    Range paragraphRange(int position) const;
    int caretPosition() const;
    void setTypingFormat(const QTextCharFormat &format, bool replace);
    void setCaret(int position);
    QString inlineHTML(const QString &line, int offset, int skip) const;
    // Gives emoji in the caret's paragraph the colour emoji font.
    void colourEmoji();

    QColor m_codeBackground;
    bool m_hasText = false;
    bool m_applyingRule = false;
    bool m_replayingHistory = false;
    int m_editing = 0;
};
