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
    // Paints the background (highlighted or not) and the focus ring.
    void paintRowBackground(QPainter &painter, bool highlighted) const;
};
