#pragma once

#include <QList>
#include <QWidget>

#include <functional>

class QVBoxLayout;
class SectionHeader;

// A header and the rows below it, 1 point apart; collapsing hides the rows
// and keeps the header (and its actions).
class SidebarSection : public QWidget {
    Q_OBJECT

public:
    SidebarSection(const QString &key, const QString &title, bool collapsed,
                   std::function<void()> toggle, QWidget *parent = nullptr);

    QString key() const { return m_key; }
    SectionHeader *header() const { return m_header; }
    bool isCollapsed() const { return m_collapsed; }
    void setCollapsed(bool collapsed);
    void addRow(QWidget *row);
    QList<QWidget *> rows() const { return m_rows; }
    // The rows shown: none while collapsed.
    QList<QWidget *> visibleRows() const;

private:
    QString m_key;
    bool m_collapsed;
    SectionHeader *m_header;
    QWidget *m_body;
    QVBoxLayout *m_bodyLayout;
    QList<QWidget *> m_rows;
};
