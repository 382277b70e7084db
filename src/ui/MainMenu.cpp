/*
 * Fills a QMenuBar with an application menu and an Edit menu. The application items call the
 * optional callbacks passed in Actions. The Edit items carry the standard shortcuts and, when
 * triggered, look up a slot with the same name on whichever widget has keyboard focus and invoke
 * it through Qt's meta-object system.
 */
#include "ui/MainMenu.h"

#include <QAction>
#include <QApplication>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QMetaObject>

namespace MainMenu {

// Finds the target at trigger time, so the same menu item serves whichever field is focused at
// that moment.
bool sendToFocus(const char *action)
{
    QWidget *focus = QApplication::focusWidget();
    if (!focus)
        return false;
    // Text widgets (QLineEdit, QTextEdit, QPlainTextEdit and their subclasses)
    // expose these as slots; anything else is left alone.
    const QMetaObject *meta = focus->metaObject();
    // indexOfSlot needs the normalised signature with parentheses: "undo" becomes "undo()".
    // Checking first means a widget without that slot returns false quietly instead of reaching
    // invokeMethod.
    const QByteArray signature = QByteArray(action) + "()";
    if (meta->indexOfSlot(signature.constData()) < 0)
        return false;
    return QMetaObject::invokeMethod(focus, action);
}

void install(QMenuBar *bar, const Actions &actions)
{
    QMenu *app = bar->addMenu(QObject::tr("Corvalen"));
    app->setObjectName(QStringLiteral("applicationMenu"));
    QAction *about = app->addAction(QObject::tr("About Corvalen"));
    about->setMenuRole(QAction::AboutRole);
    // Each lambda keeps its own copy of the callback, so the Actions struct may be a temporary. An
    // empty callback makes the item do nothing. Using bar as the context ends the connection when
    // the menu bar is destroyed.
    QObject::connect(about, &QAction::triggered, bar, [f = actions.about] {
        if (f)
            f();
    });
    app->addSeparator();
    QAction *hide = app->addAction(QObject::tr("Hide Corvalen"));
    hide->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_H));
    QObject::connect(hide, &QAction::triggered, bar, [f = actions.hide] {
        if (f)
            f();
    });
    app->addSeparator();
    QAction *quit = app->addAction(QObject::tr("Quit Corvalen"));
    // Qt::CTRL is Command on macOS and Ctrl elsewhere. The Quit and About roles let Qt move these
    // items to the platform's own application menu.
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    quit->setMenuRole(QAction::QuitRole);
    QObject::connect(quit, &QAction::triggered, bar, [f = actions.quit] {
        if (f)
            f();
    });

    QMenu *edit = bar->addMenu(QObject::tr("Edit"));
    edit->setObjectName(QStringLiteral("editMenu"));
    // The action name is a pointer to a string literal, which lives for the whole program, so
    // capturing only the pointer is enough.
    const auto add = [edit](const QString &text, const QKeySequence &key, const char *action) {
        QAction *item = edit->addAction(text);
        item->setShortcut(key);
        QObject::connect(item, &QAction::triggered, edit, [action] { sendToFocus(action); });
    };
    add(QObject::tr("Undo"), QKeySequence(Qt::CTRL | Qt::Key_Z), "undo");
    add(QObject::tr("Redo"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z), "redo");
    edit->addSeparator();
    add(QObject::tr("Cut"), QKeySequence(Qt::CTRL | Qt::Key_X), "cut");
    add(QObject::tr("Copy"), QKeySequence(Qt::CTRL | Qt::Key_C), "copy");
    add(QObject::tr("Paste"), QKeySequence(Qt::CTRL | Qt::Key_V), "paste");
    add(QObject::tr("Select All"), QKeySequence(Qt::CTRL | Qt::Key_A), "selectAll");
}

} // namespace MainMenu
