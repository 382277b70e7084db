#pragma once

#include "core/Wire.h"

#include <QAbstractButton>

// One workspace in the rail: a 44 × 44 rounded tile with the workspace's
// initial, filled and outlined while the workspace is selected.
class WorkspaceTile : public QAbstractButton {
    Q_OBJECT

public:
    static constexpr int kSide = 44;
    static constexpr int kRadius = 14;

    explicit WorkspaceTile(const Server &server, QWidget *parent = nullptr);

    const Server &server() const { return m_server; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);
    QString initial() const { return initialOf(m_server.name); }

    // The first grapheme of the name, upper-cased; "?" for an empty name.
    static QString initialOf(const QString &name);

    QSize sizeHint() const override { return {kSide, kSide}; }

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    void focusInEvent(QFocusEvent *event) override;
    // Focus that came from the keyboard shows a ring; a click does not.
    bool showsFocusRing() const;

private:
    void describe();

    Server m_server;
    bool m_selected = false;
    bool m_keyboardFocus = false;
};
