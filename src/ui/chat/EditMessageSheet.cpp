/*
 * A window-modal dialog that edits one message as plain text. Save turns the text into a body with
 * MessageRow::editedBody and hands it to onSave; a false answer keeps the dialog open and shows
 * AppState's refusal text, while true, or no onSave at all, closes it with accept. Return in the
 * field presses Save through the button, so both paths share one check.
 */
#include "ui/chat/EditMessageSheet.h"

#include "state/AppState.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"
#include "ui/chat/MessageRow.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Return saves (the default button); Shift+Return starts a new line.
class EditField : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;
    // The sheet sets this to click Save; while it is null, Return inserts a line break as usual.
    std::function<void()> onReturn;

protected:
    void keyPressEvent(QKeyEvent *event) override
    {
        // Return and keypad Enter both count; any modifier other than Shift still saves.
        if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
            !event->modifiers().testFlag(Qt::ShiftModifier) && onReturn) {
            onReturn();
            return;
        }
        QPlainTextEdit::keyPressEvent(event);
    }
};

} // namespace

EditMessageSheet::EditMessageSheet(const Message &message, const QString &text, QWidget *parent)
    : QDialog(parent), m_message(message)
{
    setObjectName(QStringLiteral("editMessageSheet"));
    setWindowTitle(tr("Edit message"));
    setWindowModality(Qt::WindowModal);
    // Deletes itself on close, which clears ChatPane's QPointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    setFixedWidth(460);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(18, 18, 18, 18);
    column->setSpacing(12);
    auto *title = new QLabel(tr("Edit message"));
    title->setFont(ThemeStyle::font(13, QFont::Bold));
    column->addWidget(title);

    auto *field = new EditField;
    m_field = field;
    m_field->setAccessibleName(tr("Message text"));
    m_field->setPlainText(text);
    m_field->setFixedSize(420, 120);
    // Tab moves focus on to the buttons instead of inserting a tab character.
    m_field->setTabChangesFocus(true);
    column->addWidget(m_field);

    m_error = new QLabel;
    m_error->setObjectName(QStringLiteral("editMessageError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(ThemeStyle::font(11));
    m_error->hide();
    column->addWidget(m_error);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(tr("Cancel"));
    m_save = new QPushButton(tr("Save"));
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] {
        // Neither trimmed nor checked for emptiness: saved as written.
        const QString html = MessageRow::editedBody(m_field->toPlainText());
        if (onSave && !onSave(m_message, html)) {
            // The label is empty if messageRefusal gives no reason.
            m_error->setText(AppState::messageRefusal(html).value_or(QString()));
            m_error->show();
            m_field->setFocus();
            return;
        }
        accept();
    });
    // Return goes through click so the same save path runs.
    field->onReturn = [this] { m_save->click(); };
    ThemeStyle::follow(this, [this, title] {
        setStyleSheet(QStringLiteral("QDialog#editMessageSheet { background: %1; } QLabel { color: "
                                     "%2; } QLabel#editMessageError { color: %3; }")
                          .arg(ThemeStyle::css(Theme::bg()), ThemeStyle::css(Theme::text()),
                               ThemeStyle::css(Theme::red())));
    });
    m_field->setFocus();
}
