/*
 * Lists the current workspace's channels, direct conversations and members in a window-modal
 * dialog and opens the one the user picks. rebuild gathers the candidates, filters them by the
 * field's text and refills the list together with m_targets, which holds each row's target at the
 * same index. It runs on every keystroke and whenever the state's channels, conversations or
 * current server change. Keys typed in the field reach the list through eventFilter. openCurrent
 * maps the highlighted row back to its target, and openTarget opens it before accepting.
 */
#include "ui/sheets/QuickSwitcher.h"

#include "state/AppState.h"
#include "text/RemoteText.h"
#include "ui/ThemeStyle.h"
#include "ui/chat/MessageRow.h"
#include "ui/sheets/MemberSheet.h"
#include "ui/sheets/SheetStyle.h"

#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QVBoxLayout>

namespace {

// One candidate row before filtering.
struct Entry {
    QuickSwitcher::Target target;
    QString text;   // what the row shows
    QString kind;   // the row's second line, for the accessible description
    QString search; // what the filter looks in, lower case
};

} // namespace

QuickSwitcher::QuickSwitcher(AppState &state, QWidget *parent)
    : QDialog(parent), m_state(state), m_filter(new QLineEdit), m_list(new QListWidget)
{
    setObjectName(QStringLiteral("quickSwitcher"));
    setWindowTitle(tr("Jump to"));
    setWindowModality(Qt::WindowModal);
    setFixedSize(480, 420);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(10);
    auto *title = SheetStyle::label(tr("Jump to…"), 16, QFont::Bold);
    column->addWidget(title);
    m_filter->setObjectName(QStringLiteral("quickSwitcherFilter"));
    m_filter->setPlaceholderText(tr("Channels, conversations and people"));
    m_filter->setAccessibleName(tr("Jump to"));
    m_filter->setFont(ThemeStyle::font(14));
    m_filter->installEventFilter(this);
    column->addWidget(m_filter);
    m_list->setObjectName(QStringLiteral("quickSwitcherList"));
    m_list->setAccessibleName(tr("Matches"));
    m_list->setFont(ThemeStyle::font(13));
    m_list->setFocusPolicy(Qt::NoFocus); // typing stays in the field; arrows are forwarded
    m_list->setUniformItemSizes(true);
    column->addWidget(m_list, 1);
    auto *hint =
        SheetStyle::dim(SheetStyle::label(tr("↑↓ to move · Return to open · Esc to close"), 11));
    column->addWidget(hint);

    connect(m_filter, &QLineEdit::textChanged, this, &QuickSwitcher::rebuild);
    // Both signals open the entry, so a single click works as well as a double-click or Return on
    // the list.
    connect(m_list, &QListWidget::itemActivated, this, [this] { openCurrent(); });
    connect(m_list, &QListWidget::itemClicked, this, [this] { openCurrent(); });
    connect(&m_state, &AppState::channelsChanged, this, &QuickSwitcher::rebuild);
    connect(&m_state, &AppState::conversationsChanged, this, &QuickSwitcher::rebuild);
    connect(&m_state, &AppState::currentServerChanged, this, &QuickSwitcher::rebuild);
    rebuild();
    SheetStyle::apply(this);
    m_filter->setFocus();
}

void QuickSwitcher::rebuild()
{
    QList<Entry> entries;
    for (const Channel &c : m_state.channels()) {
        const bool voice = c.type == QLatin1String("voice");
        entries.append({c, (voice ? QStringLiteral("🔊 ") : QStringLiteral("# ")) + c.name,
                        voice ? tr("Voice channel") : tr("Channel"), c.name.toLower()});
    }
    // Users who already have a conversation, so their member entry below is skipped.
    QSet<QString> inConversation;
    for (const DMConversation &d : m_state.conversations()) {
        inConversation.insert(d.user.id);
        const QString name = MessageRow::authorName(d.user);
        // The search text holds both the shown name and the user name: a member shown as "Bo" with
        // user name "bob" is searched as "bo bob".
        entries.append({d, QStringLiteral("@ ") + name, tr("Direct message"),
                        (name + QLatin1Char(' ') + d.user.username).toLower()});
    }
    const auto session = m_state.session();
    if (m_state.currentServer())
        for (const Member &m : m_state.currentServer()->members) {
            // Yourself and people you already talk to appear once at most.
            if ((session && m.userId == session->userId) || inConversation.contains(m.userId))
                continue;
            const QString name = MemberSheet::shownName(m);
            entries.append({m, QStringLiteral("@ ") + name, tr("Member"),
                            (name + QLatin1Char(' ') + m.username).toLower()});
        }

    // Matches whose name begins with the text come first, then the rest, each in list order.
    const QString needle = m_filter->text().trimmed().toLower();
    // With "bob" typed, "bo bob" does not start with it but contains it, so that entry lands in
    // the second group; an empty filter puts every entry in the first.
    QList<Entry> starts, contains;
    for (const Entry &e : std::as_const(entries)) {
        if (needle.isEmpty() || e.search.startsWith(needle))
            starts.append(e);
        else if (e.search.contains(needle))
            contains.append(e);
    }
    starts.append(contains);

    m_list->clear();
    // Cleared together with the list so m_targets stays parallel to the rows.
    m_targets.clear();
    for (const Entry &e : std::as_const(starts)) {
        auto *item = new QListWidgetItem(RemoteText::line(e.text));
        item->setToolTip(e.kind);
        item->setData(Qt::AccessibleDescriptionRole, e.kind);
        m_list->addItem(item);
        m_targets.append(e.target);
    }
    // Selecting the top match lets Return open it without moving first; this also resets the
    // selection after each rebuild.
    if (m_list->count() > 0)
        m_list->setCurrentRow(0);
}

QStringList QuickSwitcher::shownTexts() const
{
    QStringList out;
    for (int i = 0; i < m_list->count(); ++i)
        out.append(m_list->item(i)->text());
    return out;
}

void QuickSwitcher::openCurrent()
{
    const int row = m_list->currentRow();
    // Nothing is selected when the list is empty, and a row outside m_targets is ignored.
    if (row < 0 || row >= m_targets.size())
        return;
    openTarget(m_targets.at(row));
}

void QuickSwitcher::openTarget(const Target &target)
{
    // Started, not awaited: the switcher closes at once.
    if (const auto *channel = std::get_if<Channel>(&target))
        m_state.selectChannel(*channel);
    else if (const auto *conversation = std::get_if<DMConversation>(&target))
        m_state.openDm(*conversation);
    else if (const auto *member = std::get_if<Member>(&target))
        m_state.openDm(member->userId);
    accept();
}

bool QuickSwitcher::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_filter && event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        const int count = m_list->count();
        switch (key->key()) {
        case Qt::Key_Down:
            if (count > 0)
                m_list->setCurrentRow((m_list->currentRow() + 1) % count);
            // Returning true keeps the key from the line edit, which would otherwise take it.
            return true;
        case Qt::Key_Up:
            if (count > 0)
                m_list->setCurrentRow((m_list->currentRow() + count - 1) % count);
            return true;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            openCurrent();
            return true;
        default:
            break;
        }
    }
    // Everything else, ordinary typing included, goes on to the field as usual.
    return QDialog::eventFilter(watched, event);
}
