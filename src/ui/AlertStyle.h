#pragma once

#include <QString>

class QMessageBox;
class QDialog;

namespace AlertStyle {

// Gives an alert the window's colours (following the appearance) and a bold
// title line, so that it reads the same in the light and dark appearances.
void apply(QDialog *alert);
// Title in bold above the message, as desktop alerts show it.
void setTitleAndMessage(QMessageBox *alert, const QString &title, const QString &message);

} // namespace AlertStyle
