#pragma once

#include <QAbstractButton>
#include <QColor>
#include <functional>

// A 44 × 44 rounded rail button showing one symbol (create, sign out).
class RailButton : public QAbstractButton {
    Q_OBJECT

public:
    // `colour` is asked each time the button paints, so it follows the appearance.
    RailButton(const QString &symbol, std::function<QColor()> colour, const QString &tip,
               QWidget *parent = nullptr);

    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    // Focus that came from the keyboard shows a ring; a click does not.
    bool showsFocusRing() const;

private:
    QString m_symbol;
    std::function<QColor()> m_colour;
    bool m_keyboardFocus = false;
};
