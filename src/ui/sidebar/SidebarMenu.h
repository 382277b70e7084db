#pragma once

#include <QMenu>

class QToolButton;

// A menu of the sidebar; actions marked destructive are drawn in red.
class SidebarMenu : public QMenu {
    Q_OBJECT

public:
    explicit SidebarMenu(QWidget *parent = nullptr);

    static void markDestructive(QAction *action);
    static bool isDestructive(const QAction *action);

    // A borderless button showing `symbol` that opens `menu` when pressed.
    static QToolButton *button(const QString &symbol, const QString &name, QMenu *menu,
                               QWidget *parent = nullptr);

protected:
    void initStyleOption(QStyleOptionMenuItem *option, const QAction *action) const override;
};
