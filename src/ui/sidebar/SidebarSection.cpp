/*
 * Stacks a section header above a body widget whose layout holds the rows, and records the rows in
 * the order they were added. The collapsed state is kept here and mirrored into the header's
 * toggle button and the body's visibility. The toggle callback comes from the caller, which
 * decides when setCollapsed runs.
 */
#include "ui/sidebar/SidebarSection.h"

#include "text/RemoteText.h"
#include "ui/sidebar/SectionHeader.h"

#include <QVBoxLayout>

SidebarSection::SidebarSection(const QString &key, const QString &title, bool collapsed,
                               std::function<void()> toggle, QWidget *parent)
    : QWidget(parent), m_key(key), m_collapsed(collapsed),
      m_header(new SectionHeader(title, collapsed, std::move(toggle))), m_body(new QWidget),
      m_bodyLayout(new QVBoxLayout(m_body))
{
    setObjectName(QStringLiteral("sidebarSection"));
    setAccessibleName(RemoteText::line(title));
    m_body->setAccessibleName(RemoteText::line(title));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(1);
    column->addWidget(m_header);
    column->addWidget(m_body);
    m_bodyLayout->setContentsMargins(0, 0, 0, 0);
    m_bodyLayout->setSpacing(1);
    m_body->setVisible(!collapsed);
}

void SidebarSection::setCollapsed(bool collapsed)
{
    // Returns early when nothing changes, so repeated calls leave the header's button alone.
    if (m_collapsed == collapsed)
        return;
    m_collapsed = collapsed;
    m_header->toggleButton()->setCollapsed(collapsed);
    m_body->setVisible(!collapsed);
}

void SidebarSection::addRow(QWidget *row)
{
    m_bodyLayout->addWidget(row);
    m_rows.append(row);
}

QList<QWidget *> SidebarSection::visibleRows() const
{
    // rows() still lists every row while the section is collapsed.
    return m_collapsed ? QList<QWidget *>() : m_rows;
}
