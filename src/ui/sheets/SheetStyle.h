#pragma once

#include <QString>
#include <Qt>

class QDialog;
class QFrame;
class QLabel;
class QPushButton;
class QWidget;

// The look shared by the window's sheets: theme colours for the sheet, its
// labels, fields, buttons, check boxes and lists, kept up to date when the
// appearance changes. Widgets opt into a variant through a property set by
// the helpers below before the sheet is styled.
namespace SheetStyle {

// Styles the sheet (its object name must be set) now and on every change of appearance.
void apply(QDialog *sheet);

// Secondary text in Theme.dim.
QLabel *dim(QLabel *label);
// Text in Theme.red.
QLabel *error(QLabel *label);
// The filled, accent-coloured button of a sheet's main action.
QPushButton *primary(QPushButton *button);
// A button without a bezel.
QPushButton *plain(QPushButton *button);
// A plain button drawn in Theme.dim.
QPushButton *plainDim(QPushButton *button);
// A full-width list row drawn as a button; Theme.active when selected.
QPushButton *row(QPushButton *button, bool selected);
// One segment of a segmented picker; `edge` is "left", "right" or "" (middle).
QPushButton *segment(QPushButton *button, const QString &edge);

// A one-point line in Theme.border.
QFrame *divider(Qt::Orientation orientation = Qt::Horizontal);

// A label in the given size and weight, plain text.
QLabel *label(const QString &text, qreal pixelSize, int weight = 400);

} // namespace SheetStyle
