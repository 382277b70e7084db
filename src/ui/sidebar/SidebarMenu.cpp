#include "ui/sidebar/SidebarMenu.h"

#include "theme/Theme.h"
#include "ui/Icons.h"

#include <QStyleOptionMenuItem>
#include <QToolButton>

namespace {
const char *const kDestructive = "destructive";
}

SidebarMenu::SidebarMenu(QWidget *parent) : QMenu(parent) {}

void SidebarMenu::markDestructive(QAction *action)
{
    action->setProperty(kDestructive, true);
}

bool SidebarMenu::isDestructive(const QAction *action)
{
    return action->property(kDestructive).toBool();
}

void SidebarMenu::initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const
{
    QMenu::initStyleOption(option, action);
    if (isDestructive(action)) {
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
    button->setPopupMode(QToolButton::InstantPopup);
    button->setToolButtonStyle(Qt::ToolButtonIconOnly);
    button->setIcon(Icons::symbol(symbol, Theme::dim(), 10));
    button->setIconSize(QSize(10, 10));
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
