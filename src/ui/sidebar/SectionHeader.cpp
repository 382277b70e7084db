/*
 * Builds the sidebar's collapsible section headers. SectionToggle is a focusable button that
 * paints the collapse mark and the elided title; arrow keys and Return only click it.
 * SectionHeader puts that toggle on the left and the action controls on the right, and it runs the
 * given callback on each click. The toggle's collapsed state changes only through setCollapsed, so
 * clicking alone does not change the mark.
 */
#include "ui/sidebar/SectionHeader.h"

#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QPainter>

namespace {

constexpr int kGap = 3;

QFont markFont()
{
    return ThemeStyle::font(9);
}

QFont titleFont()
{
    return ThemeStyle::font(11, QFont::Bold);
}

} // namespace

SectionToggle::SectionToggle(QWidget *parent) : QAbstractButton(parent)
{
    setObjectName(QStringLiteral("sectionToggle"));
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
}

QString SectionToggle::mark() const
{
    return m_collapsed ? QStringLiteral("\u25B8") : QStringLiteral("\u25BE");
}

void SectionToggle::setTitle(const QString &title)
{
    // updateGeometry is needed because sizeHint depends on the title's width.
    m_title = RemoteText::line(title);
    describe();
    updateGeometry();
    update();
}

void SectionToggle::setCollapsed(bool collapsed)
{
    m_collapsed = collapsed;
    describe();
    update();
}

void SectionToggle::describe()
{
    setAccessibleName(m_title);
    setAccessibleDescription(m_collapsed ? tr("Collapsed section") : tr("Expanded section"));
}

QSize SectionToggle::sizeHint() const
{
    const QFontMetrics marks(markFont());
    const QFontMetrics titles(titleFont());
    // The mark is always measured as "▾", so the width does not depend on the collapsed state and
    // setCollapsed needs no updateGeometry; the extra 2 points are spare room.
    return {marks.horizontalAdvance(QStringLiteral("\u25BE")) + kGap +
                titles.horizontalAdvance(m_title) + 2,
            std::max(marks.height(), titles.height())};
}

void SectionToggle::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setPen(Theme::dim());
    painter.setFont(markFont());
    const int markWidth = QFontMetrics(markFont()).horizontalAdvance(QStringLiteral("\u25BE"));
    // The current mark is centred in the width measured for "▾".
    painter.drawText(QRect(0, 0, markWidth, height()), Qt::AlignCenter, mark());
    painter.setFont(titleFont());
    const QRect titleRect(markWidth + kGap, 0, width() - markWidth - kGap, height());
    painter.drawText(
        titleRect, Qt::AlignLeft | Qt::AlignVCenter,
        QFontMetrics(titleFont()).elidedText(m_title, Qt::ElideRight, titleRect.width()));
    // Unlike RowButton, the ring shows for any focus, including focus from a click.
    if (hasFocus()) {
        painter.setPen(QPen(Theme::accent(), 1));
        painter.drawRect(rect().adjusted(0, 0, -1, -1));
    }
}

void SectionToggle::keyPressEvent(QKeyEvent *event)
{
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        click();
        return;
    // Left clicks only while expanded and Right only while collapsed; the key is consumed either
    // way, so it never reaches the parent.
    case Qt::Key_Left:
        if (!m_collapsed)
            click();
        return;
    case Qt::Key_Right:
        if (m_collapsed)
            click();
        return;
    case Qt::Key_Down:
    case Qt::Key_Up:
        focusNextPrevChild(event->key() == Qt::Key_Down);
        return;
    default:
        QAbstractButton::keyPressEvent(event);
    }
}

SectionHeader::SectionHeader(const QString &title, bool collapsed, std::function<void()> toggle,
                             QWidget *parent)
    : QWidget(parent), m_toggle(new SectionToggle), m_actions(new QHBoxLayout)
{
    setObjectName(QStringLiteral("sectionHeader"));
    m_toggle->setTitle(title);
    m_toggle->setCollapsed(collapsed);
    connect(m_toggle, &QAbstractButton::clicked, this, [toggle] { toggle(); });

    auto *row = new QHBoxLayout(this);
    // Margins in points: 10 left and right, 8 above the title and 1 below.
    row->setContentsMargins(10, 8, 10, 1);
    row->setSpacing(3);
    row->addWidget(m_toggle);
    // The stretch pushes the action controls to the right edge, whatever the title's width.
    row->addStretch(1);
    m_actions->setContentsMargins(0, 0, 0, 0);
    m_actions->setSpacing(2);
    row->addLayout(m_actions);
}

void SectionHeader::addAction(QWidget *control)
{
    m_actions->addWidget(control);
}
