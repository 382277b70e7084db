#pragma once

#include <QPointer>
#include <QWidget>

class ComposerController;
class ComposerTextView;
class QToolButton;

// The composer: the editor above a 30-pixel formatting toolbar. Builds the
// editor once, wires it to the engine both ways, and forwards every user
// change of the text to the engine.
class RichComposerView : public QWidget {
    Q_OBJECT

public:
    RichComposerView(ComposerController *controller, int fontSize, QWidget *parent = nullptr);

    ComposerTextView *editor() const { return m_editor; }
    ComposerController *controller() const { return m_controller; }
    // The toolbar's buttons, left to right.
    QList<QToolButton *> toolbarButtons() const { return m_buttons; }
    QToolButton *emojiButton() const { return m_emojiButton; }

    // A host that paints the same panel colour underneath (with its own
    // rounded outline) switches the toolbar's square background off.
    void setPaintsToolbarBackground(bool paints);

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QToolButton *addButton(const QString &title, const QFont &font, const QString &toolTip,
                           int minimumWidth, const char *name);
    void applyTheme();

    QPointer<ComposerController> m_controller;
    ComposerTextView *m_editor = nullptr;
    QWidget *m_toolbar = nullptr;
    QToolButton *m_emojiButton = nullptr;
    QToolButton *m_sendButton = nullptr;
    QList<QToolButton *> m_buttons;
    QColor m_textColor;
    int m_fontSize;
    bool m_paintsToolbarBackground = true;
};
