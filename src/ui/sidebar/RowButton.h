#pragma once

#include <QAbstractButton>

// A sidebar row: the whole row rectangle is the hit area; Return and Space
// press it, the arrow keys move between rows.
class RowButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit RowButton(QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    // Focus that came from the keyboard shows a ring; a click does not.
    bool showsFocusRing() const;
    // Paints the background (highlighted or not) and the focus ring.
    void paintRowBackground(QPainter &painter, bool highlighted) const;

private:
    bool m_keyboardFocus = false;
};
