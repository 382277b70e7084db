/*
 * Keeps the sidebar's menus in the current theme and lets individual actions be drawn in red. A
 * boolean dynamic property on a QAction marks it, and initStyleOption reads that mark each time an
 * item's style option is built, then recolours that item's text. The static button helper builds
 * the borderless tool button that opens such a menu. QToolButton::setMenu does not take ownership,
 * so callers must give the menu a parent themselves.
 */
#include "ui/sidebar/SidebarMenu.h"

#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"

#include <QStyleOptionMenuItem>
#include <QToolButton>

namespace {
// Name of the dynamic property stored on the QAction itself. Any action can be marked, but only
// SidebarMenu's initStyleOption reads the mark.
const char *const kDestructive = "destructive";
}

SidebarMenu::SidebarMenu(QWidget *parent) : QMenu(parent)
{
    // The palette and the style sheet are both set inside the callback given to
    // ThemeStyle::follow, so each run recomputes them from Theme's current colours.
    ThemeStyle::follow(this, [this] {
        // The text colour comes from the palette, so that destructive items
        // can still draw theirs in red.
        QPalette colours = palette();
        for (QPalette::ColorRole role :
             {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
            colours.setColor(role, Theme::text());
        setPalette(colours);
        setStyleSheet(
            QStringLiteral("QMenu { background: %1; border: 1px solid %2;"
                           " border-radius: 6px; padding: 4px; }"
                           "QMenu::item { padding: 4px 18px 4px 12px; border-radius: 4px; }"
                           "QMenu::item:selected { background: %3; color: white; }"
                           "QMenu::separator { height: 1px; background: %2;"
                           " margin: 4px 6px; }")
                .arg(ThemeStyle::css(Theme::panel()), ThemeStyle::css(Theme::border()),
                     ThemeStyle::css(Theme::accent())));
    });
}

void SidebarMenu::markDestructive(QAction *action)
{
    action->setProperty(kDestructive, true);
}

bool SidebarMenu::isDestructive(const QAction *action)
{
    // An action that was never marked has no such property, and the invalid QVariant converts to
    // false.
    return action->property(kDestructive).toBool();
}

void SidebarMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    // The base call fills the option first. Recolouring after it is what keeps the red, because
    // calling the base afterwards would overwrite the palette.
    QMenu::initStyleOption(option, action);
    if (isDestructive(action)) {
        // HighlightedText is the role for a selected item's text, so it is recoloured along with
        // the plain text roles.
        for (QPalette::ColorRole role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText,
                                         QPalette::HighlightedText})
            option->palette.setColor(role, Theme::red());
    }
}

QToolButton *SidebarMenu::button(const QString &symbol, const QString &name, QMenu *menu,
                                 QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setAutoRaise(true);
    // InstantPopup opens the menu on any press, with no separate arrow area, and the style sheet
    // below also gives the menu indicator zero width.
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIconSize(QSize(10, 10));
    ThemeStyle::follow(button, [button, symbol] {
        // Redrawn in Theme::dim at the icon's width, 10 here, each time the follow callback runs.
        button->setIcon(Icons::symbol(symbol, Theme::dim(), button->iconSize().width()));
    });
    button->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 2px 4px; background: transparent; }"
                       "QToolButton:focus { border: 1px solid %1; border-radius: 3px; }"
                       "QToolButton::menu-indicator { image: none; width: 0; }")
            .arg(Theme::accent().name()));
    button->setMenu(menu);
    button->setAccessibleName(name);
    button->setToolTip(name);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}
