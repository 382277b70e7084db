/*
 * Builds one style sheet and palette per dialog from the current Theme colours, and tags widgets
 * with string properties that the style sheet's attribute selectors match. apply gives
 * ThemeStyle::follow a callback that rewrites the dialog's palette and style sheet from the Theme
 * values each time it runs. Each helper sets a property such as tone or kind and returns the same
 * pointer, so it can wrap a constructor inline. The tag must be in place before the widget is
 * polished under the sheet, because Qt matches property selectors at polish time.
 */
#include "ui/sheets/SheetStyle.h"

#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"

#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QPalette>
#include <QPushButton>

namespace SheetStyle {

namespace {

// Property names shared by the helpers and the selectors below: tone for labels, kind for buttons.
// A mismatch between the two makes a rule match nothing, with no error.
const char *const kTone = "tone";
const char *const kKind = "kind";

// Every rule is prefixed with QDialog#<objectName>, so it reaches only this dialog and its
// descendants. The placeholders are %2 background, %3 text, %4 dim, %5 red, %6 input, %7 border,
// %8 accent, %9 hover, %10 the translucent accent and %11 active.
QString css(const QString &sheet)
{
    using ThemeStyle::css;
    // Accent at 45% opacity, used only as the background of a disabled primary button.
    QColor softAccent = Theme::accent();
    softAccent.setAlphaF(0.45);
    const QString s = QStringLiteral("QDialog#") + sheet;
    // Focus rules that add a 1px border take 1px off the padding, so the button keeps its size. A
    // primary button has no border and 6px 14px padding; when focused it has 1px plus 5px 13px,
    // the same outer box. Plain buttons go from 2px 4px to 1px plus 1px 3px. The right segment
    // drops its left border so the shared edge stays 1px wide.
    return QStringLiteral(
               "%1 { background: %2; }"
               "%1 QLabel { color: %3; background: transparent; }"
               "%1 QLabel[tone=\"dim\"] { color: %4; }"
               "%1 QLabel[tone=\"error\"] { color: %5; }"
               "%1 QLineEdit { background: %6; color: %3; border: 1px solid %7;"
               " border-radius: 6px; padding: 5px 8px; selection-background-color: %8; }"
               "%1 QLineEdit:focus { border: 1px solid %8; }"
               "%1 QPushButton { background: %6; color: %3; border: 1px solid %7;"
               " border-radius: 6px; padding: 5px 14px; }"
               "%1 QPushButton:hover { background: %9; }"
               "%1 QPushButton:focus { border: 1px solid %8; }"
               "%1 QPushButton:disabled { color: %4; }"
               "%1 QPushButton[kind=\"primary\"] { background: %8; color: white; border: none;"
               " padding: 6px 14px; }"
               "%1 QPushButton[kind=\"primary\"]:focus { border: 1px solid %3; padding: 5px 13px; }"
               "%1 QPushButton[kind=\"primary\"]:disabled { background: %10;"
               " color: rgba(255, 255, 255, 0.6); }"
               "%1 QPushButton[kind=\"plain\"], %1 QPushButton[kind=\"plainDim\"] {"
               " background: transparent; border: none; border-radius: 4px; padding: 2px 4px;"
               " text-align: left; }"
               "%1 QPushButton[kind=\"plainDim\"] { color: %4; }"
               "%1 QPushButton[kind=\"plain\"]:hover, %1 QPushButton[kind=\"plainDim\"]:hover {"
               " background: %9; }"
               "%1 QPushButton[kind=\"plain\"]:focus, %1 QPushButton[kind=\"plainDim\"]:focus {"
               " border: 1px solid %8; padding: 1px 3px; }"
               "%1 QPushButton[kind=\"row\"] { background: transparent; border: none;"
               " border-radius: 0px; padding: 0px; text-align: left; }"
               "%1 QPushButton[kind=\"row\"]:hover { background: %9; }"
               "%1 QPushButton[kind=\"row\"][selected=\"true\"] { background: %11; }"
               "%1 QPushButton[kind=\"row\"]:focus { border: 1px solid %8; }"
               "%1 QPushButton[kind=\"segment\"] { border-radius: 0px; padding: 4px 0px; }"
               "%1 QPushButton[kind=\"segment\"][edge=\"left\"] { border-top-left-radius: 6px;"
               " border-bottom-left-radius: 6px; }"
               "%1 QPushButton[kind=\"segment\"][edge=\"right\"] { border-top-right-radius: 6px;"
               " border-bottom-right-radius: 6px; border-left: none; }"
               "%1 QPushButton[kind=\"segment\"]:checked { background: %8; color: white; }"
               "%1 QCheckBox { color: %3; spacing: 8px; background: transparent; }"
               "%1 QCheckBox:disabled { color: %4; }"
               "%1 QCheckBox::indicator { width: 14px; height: 14px; border: 1px solid %4;"
               " border-radius: 3px; background: %6; }"
               "%1 QCheckBox::indicator:checked { background: %8; border: 1px solid %8; }"
               "%1 QCheckBox::indicator:focus { border: 1px solid %8; }"
               "%1 QScrollArea { background: transparent; border: none; }"
               "%1 QWidget#sheetScrollContent { background: transparent; }"
               "%1 QFrame[divider=\"true\"] { background: %7; border: none; }"
               "%1 QScrollBar:vertical { background: transparent; width: 10px; margin: 0px; }"
               "%1 QScrollBar::handle:vertical { background: %7; border-radius: 4px;"
               " min-height: 24px; margin: 1px; }"
               "%1 QScrollBar::add-line:vertical, %1 QScrollBar::sub-line:vertical {"
               " height: 0px; }"
               "%1 QScrollBar::add-page:vertical, %1 QScrollBar::sub-page:vertical {"
               " background: transparent; }"
               "%1 QListWidget { background: transparent; color: %3; border: none;"
               " outline: none; }"
               "%1 QListWidget::item { padding: 6px 8px; border-radius: 6px; }"
               "%1 QListWidget::item:selected { background: %11; color: %3; }")
        .arg(s, css(Theme::bg()), css(Theme::text()), css(Theme::dim()), css(Theme::red()),
             css(Theme::input()), css(Theme::border()), css(Theme::accent()), css(Theme::hover()),
             css(softAccent), css(Theme::active()));
}

// Sets the property and returns the same widget, so each public helper tags and hands back a
// widget in one expression.
template <class W> W *mark(W *widget, const char *name, const QString &value)
{
    widget->setProperty(name, value);
    return widget;
}

} // namespace

void apply(QDialog *sheet)
{
    // The lambda reads every Theme colour and the sheet's object name again on each run, so a
    // single registration keeps the palette and style sheet current.
    ThemeStyle::follow(sheet, [sheet] {
        // Parts a style sheet does not reach (check box indicators, scroll
        // bars) draw from the palette.
        QPalette palette = sheet->palette();
        palette.setColor(QPalette::Window, Theme::bg());
        palette.setColor(QPalette::Base, Theme::input());
        palette.setColor(QPalette::AlternateBase, Theme::hover());
        palette.setColor(QPalette::Button, Theme::input());
        palette.setColor(QPalette::Text, Theme::text());
        palette.setColor(QPalette::WindowText, Theme::text());
        palette.setColor(QPalette::ButtonText, Theme::text());
        palette.setColor(QPalette::PlaceholderText, Theme::dim());
        palette.setColor(QPalette::Highlight, Theme::accent());
        // White matches the text colour the style sheet gives checked segments and primary
        // buttons.
        palette.setColor(QPalette::HighlightedText, Qt::white);
        // Light, Mid and Dark are the shades a style uses for bevels and frame edges. All three
        // take the border colour, so those edges match the style sheet's 1px borders.
        palette.setColor(QPalette::Light, Theme::border());
        palette.setColor(QPalette::Mid, Theme::border());
        palette.setColor(QPalette::Dark, Theme::border());
        sheet->setPalette(palette);
        sheet->setStyleSheet(css(sheet->objectName()));
    });
}

QLabel *dim(QLabel *label)
{
    return mark(label, kTone, QStringLiteral("dim"));
}

QLabel *error(QLabel *label)
{
    return mark(label, kTone, QStringLiteral("error"));
}

QPushButton *primary(QPushButton *button)
{
    return mark(button, kKind, QStringLiteral("primary"));
}

QPushButton *plain(QPushButton *button)
{
    button->setFlat(true);
    return mark(button, kKind, QStringLiteral("plain"));
}

QPushButton *plainDim(QPushButton *button)
{
    button->setFlat(true);
    return mark(button, kKind, QStringLiteral("plainDim"));
}

QPushButton *row(QPushButton *button, bool selected)
{
    button->setFlat(true);
    // A bool property, which the selected="true" selector matches through its string form. It is
    // set once here; changing it later shows only after a re-polish.
    button->setProperty("selected", selected);
    return mark(button, kKind, QStringLiteral("row"));
}

QPushButton *segment(QPushButton *button, const QString &edge)
{
    // Checkable, so the :checked rule can paint the chosen segment in the accent colour.
    button->setCheckable(true);
    // Only "left" and "right" match an edge rule and round the outer corners; any other value
    // leaves the corners square.
    button->setProperty("edge", edge);
    return mark(button, kKind, QStringLiteral("segment"));
}

QFrame *divider(Qt::Orientation orientation)
{
    auto *line = new QFrame;
    line->setProperty("divider", true);
    // With NoFrame only the widget background remains, and the divider rule paints it in the
    // border colour. The fixed 1px across the line stops layouts from thickening it.
    line->setFrameShape(QFrame::NoFrame);
    if (orientation == Qt::Horizontal)
        line->setFixedHeight(1);
    else
        line->setFixedWidth(1);
    return line;
}

QLabel *label(const QString &text, qreal pixelSize, int weight)
{
    auto *l = new QLabel;
    RemoteText::setLabel(l, text);
    // The int is cast straight to QFont::Weight, so callers pass values on that enum's scale, such
    // as QFont::Bold.
    l->setFont(ThemeStyle::font(pixelSize, QFont::Weight(weight)));
    return l;
}

} // namespace SheetStyle
