#pragma once

#include "core/Wire.h"

#include <QString>

#include <functional>

class QAbstractButton;
class QMessageBox;
class QObject;
class QWidget;

// Deletions ask first: a window-modal alert that names what is lost, with
// Cancel as the default and a red button that deletes. Every name in it is
// shown as plain text.
namespace ConfirmDelete {

struct Question {
    QString title;  // "Delete the channel “general”?"
    QString lost;   // what goes with it
    QString action; // the destructive button's text
};

Question channel(const Channel &channel);
Question category(const ChannelCategory &category);
Question group(const Group &group);
Question message();

// Opens the alert over `parent`'s window and returns it (it deletes itself
// when closed). `confirmed` runs only when the destructive button is pressed
// and `context` (what deletes) still lives; the alert closes with `context`.
QMessageBox *ask(QWidget *parent, const Question &question, QObject *context,
                 std::function<void()> confirmed);

// The alert's destructive button, for tests and the keyboard.
QAbstractButton *deleteButton(QMessageBox *alert);

} // namespace ConfirmDelete
