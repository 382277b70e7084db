#pragma once

#include <QPointer>
#include <QTextEdit>

class ComposerController;

// The composer's editor surface: a rich-text edit whose Return sends, whose
// formatting shortcuts drive the engine, and whose paste hands images to the
// engine instead of inserting them.
class ComposerTextView : public QTextEdit {
    Q_OBJECT

public:
    explicit ComposerTextView(QWidget *parent = nullptr);

    QPointer<ComposerController> controller;

    // Inserts the emoji in place of the selection, as typing does.
    void insertEmoji(const QString &emoji);

    // Re-encodes clipboard image data as PNG: PNG, else TIFF, else (where the
    // platform offers it) any image. Empty when there is none or it does not
    // decode.
    static QByteArray pastedImagePng(const QMimeData *source);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void insertFromMimeData(const QMimeData *source) override;

private:
    bool runShortcut(QKeyEvent *event);
};
