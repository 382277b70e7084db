#pragma once

#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/RichComposerView.h"

#include <QTest>
#include <QTextCursor>
#include <gtest/gtest.h>

// A composer as the user meets it: the engine, the view with its editor, and
// helpers that drive the editor through real key events.
class ComposerFixture {
public:
    ComposerFixture()
    {
        view.resize(600, 200);
        view.show();
        editor()->setFocus();
    }

    ComposerTextView *editor() const { return view.editor(); }

    // Types each character as a key press; characters beyond ASCII arrive
    // as text-only key events, the way an input method delivers them.
    void type(const QString &text)
    {
        for (qsizetype i = 0; i < text.size(); ++i) {
            const QChar c = text.at(i);
            if (c.unicode() < 0x80) {
                QTest::keyClick(editor(), char(c.unicode()));
                continue;
            }
            const qsizetype n = c.isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
            QTest::sendKeyEvent(QTest::Click, editor(), Qt::Key_unknown, text.mid(i, n),
                                Qt::NoModifier);
            i += n - 1;
        }
    }
    void key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        QTest::keyClick(editor(), key, modifiers);
    }
    void newline() { key(Qt::Key_Return, Qt::ShiftModifier); }
    void select(int start, int end)
    {
        QTextCursor cursor = editor()->textCursor();
        cursor.setPosition(start);
        cursor.setPosition(end, QTextCursor::KeepAnchor);
        editor()->setTextCursor(cursor);
    }
    void caretTo(int position) { select(position, position); }
    std::string html() const { return controller.serialize().toStdString(); }

    ComposerController controller;
    RichComposerView view{&controller, 14};
};
