#pragma once

#include <QString>

class QAbstractButton;
class QLabel;
class QLineEdit;
class QMessageBox;
class QWidget;

// Text that came from the server or another person (names, topics, error
// texts, invite codes, file names, window titles, release notes) shown as
// exactly that text: never markup, never a keyboard shortcut, never reordered
// by invisible direction marks. Message bodies do not come through here; they
// have their own renderer.
namespace RemoteText {

// The text without the characters that change how the rest of it is ordered
// or hide what it spells: bidi embeddings, overrides, isolates and marks,
// zero-width spaces and joiners between Latin letters, and control
// characters other than the line feed and the tab. With an override gone,
// "invoice<RLO>fdp.sh" reads "invoicefdp.sh", as it is stored.
QString shown(const QString &text);

// As shown(), on one line: line and paragraph breaks and tabs become spaces.
QString line(const QString &text);

// Plain-text label (or placeholder) showing the text.
void setLabel(QLabel *label, const QString &text);
void setPlaceholder(QLineEdit *field, const QString &text);

// A tool tip is read as markup when it looks like markup; this one shows the
// text itself either way.
QString toolTip(const QString &text);
void setToolTip(QWidget *widget, const QString &text);

// Text for a menu item or a button: each '&' doubled, so that a name makes
// no keyboard shortcut and shows its ampersands.
QString menuText(const QString &text);
void setButtonText(QAbstractButton *button, const QString &text);

// The alert's detail line (its informative text) as plain text that opens
// nothing: Qt's own informative label reads markup and hands links to the
// desktop. Safe to call again to change the text.
void setAlertDetail(QMessageBox *alert, const QString &text);

} // namespace RemoteText
