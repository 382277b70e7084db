#pragma once

#include <QAbstractButton>
#include <QWidget>

#include <functional>

class QHBoxLayout;

// The button of a section header: the mark ▸ or ▾ and the title.
class SectionToggle : public QAbstractButton {
    Q_OBJECT

public:
    explicit SectionToggle(QWidget *parent = nullptr);

    void setTitle(const QString &title);
    void setCollapsed(bool collapsed);
    QString title() const { return m_title; }
    bool isCollapsed() const { return m_collapsed; }
    // "▸" while collapsed, "▾" while expanded.
    QString mark() const;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    void describe();

    QString m_title;
    bool m_collapsed = false;
};

// A collapsible section title with optional action controls on the right.
class SectionHeader : public QWidget {
    Q_OBJECT

public:
    SectionHeader(const QString &title, bool collapsed, std::function<void()> toggle,
                  QWidget *parent = nullptr);

    SectionToggle *toggleButton() const { return m_toggle; }
    // Adds a control to the actions, left to right.
    void addAction(QWidget *control);

private:
    SectionToggle *m_toggle;
    QHBoxLayout *m_actions;
};
