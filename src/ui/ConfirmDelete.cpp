/*
 * Builds the confirmation alerts shown before a deletion and wires their answer to a callback.
 * Each Question factory fills a title, a line about what is lost and the destructive button's
 * text. ask turns that into a self-deleting, window-modal QMessageBox and runs the callback only
 * for the destructive button while the context object lives.
 */
#include "ui/ConfirmDelete.h"

#include "theme/Theme.h"
#include "ui/AlertStyle.h"
#include "ui/ThemeStyle.h"

#include <QCoreApplication>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace ConfirmDelete {

namespace {

// The namespace has no QObject to call tr on, so texts are translated under the "ConfirmDelete"
// context.
QString tr(const char *text)
{
    return QCoreApplication::translate("ConfirmDelete", text);
}

// Object name given to the destructive button; deleteButton finds the button by it.
const char *const kDestructive = "destructiveButton";

} // namespace

Question channel(const Channel &channel)
{
    return {tr("Delete the channel “%1”?").arg(channel.name),
            tr("All of its messages are erased for everyone. This cannot be undone."),
            tr("Delete channel")};
}

Question category(const ChannelCategory &category)
{
    return {tr("Delete the category “%1”?").arg(category.name),
            tr("Its channels and their messages stay, outside any category."),
            tr("Delete category")};
}

Question group(const Group &group)
{
    return {tr("Delete the group “%1”?").arg(group.name),
            tr("Its members lose the access it gives them: a channel open only to this group "
               "is then open to owners and admins only. This cannot be undone."),
            tr("Delete group")};
}

Question message()
{
    return {tr("Delete this message?"), tr("It is erased for everyone. This cannot be undone."),
            tr("Delete")};
}

QMessageBox *ask(QWidget *parent, const Question &question, QObject *context,
                 std::function<void()> confirmed)
{
    // Parenting to the top-level window makes the alert modal over that whole window; with no
    // parent it has no window to block.
    auto *alert = new QMessageBox(parent ? parent->window() : nullptr);
    alert->setObjectName(QStringLiteral("confirmDelete"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    alert->setIcon(QMessageBox::Warning);
    alert->setWindowTitle(question.action);
    alert->setText(question.title);
    alert->setInformativeText(question.lost);
    // Names come from other people: never markup, never links.
    alert->setTextFormat(Qt::PlainText);
    // setTextFormat covers only the main text, so every label, the informative one included, is
    // switched to plain text here and kept from opening links.
    for (auto *label : alert->findChildren<QLabel *>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
    // The main text label is found by Qt's internal object name; if it is not there, the title
    // stays regular weight.
    if (auto *title = alert->findChild<QLabel *>(QStringLiteral("qt_msgbox_label"))) {
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
    }
    AlertStyle::apply(alert);

    QPushButton *cancel = alert->addButton(QMessageBox::Cancel);
    QPushButton *remove = alert->addButton(question.action, QMessageBox::DestructiveRole);
    remove->setObjectName(QLatin1String(kDestructive));
    remove->setAccessibleDescription(question.lost);
    // Cancel is both the default and the escape button, so Return and Escape decline the deletion.
    alert->setDefaultButton(cancel);
    alert->setEscapeButton(cancel);
    // The button's own sheet overrides the alert's QPushButton rule, filling it red; its focus
    // border uses the text colour.
    ThemeStyle::follow(remove, [remove] {
        remove->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: white;"
                           " border: 1px solid %1; border-radius: 5px;"
                           " padding: 4px 14px; min-width: 56px; }"
                           "QPushButton:focus { border-color: %2; }")
                .arg(ThemeStyle::css(Theme::red()), ThemeStyle::css(Theme::text())));
    });
    // The row that asked may be rebuilt while the alert is open: the deletion
    // belongs to `context`, and goes with it.
    QObject::connect(alert, &QMessageBox::buttonClicked, context,
                     [remove, confirmed = std::move(confirmed)](QAbstractButton *button) {
                         if (button == remove && confirmed)
                             confirmed();
                     });
    // Closing with the context also deletes the alert, because of WA_DeleteOnClose.
    QObject::connect(context, &QObject::destroyed, alert, &QWidget::close);
    // open returns at once; the answer arrives only through buttonClicked.
    alert->open();
    return alert;
}

QAbstractButton *deleteButton(QMessageBox *alert)
{
    // A null alert gives nullptr instead of a search.
    return alert ? alert->findChild<QPushButton *>(QLatin1String(kDestructive)) : nullptr;
}

} // namespace ConfirmDelete
