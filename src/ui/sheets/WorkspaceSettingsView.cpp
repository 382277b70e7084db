/*
 * Workspace group management in a two-column dialog: the left column lists AppState's groups with
 * a field to create one, and the right column shows the selected group's name, members and the
 * server members who could be added. The view keeps its own state: the selected group, the loaded
 * member ids (empty while loading or after a failure), and rename, busy and load-generation flags.
 * After each change to that state, rebuildGroups or rebuildDetail throws away the affected widgets
 * and builds them again. Each server request is a QCoro task that checks a QPointer after its
 * await, because the sheet may be destroyed while the request is pending.
 */
#include "ui/sheets/WorkspaceSettingsView.h"

#include "state/AppState.h"
#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/ConfirmDelete.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "ui/sheets/MemberSheet.h"
#include "ui/sheets/SheetStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScopeGuard>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// The colour of every group created from this sheet; the field offers no colour choice.
const QString kNewGroupColor = QStringLiteral("#5865F2");

// Draws a filled 9×9 point circle at the given pixel ratio. At ratio 2 the pixmap is 18×18 pixels
// with a device pixel ratio of 2, so it shows as 9×9 points and stays sharp. The painter works in
// logical coordinates.
QPixmap dot(const QColor &color, qreal ratio)
{
    QPixmap pixmap(QSize(9, 9) * ratio);
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color);
    painter.drawEllipse(QRectF(0, 0, 9, 9));
    return pixmap;
}

// widgetResizable lets the content follow the viewport's width, and horizontal scrolling is off.
// The object name sheetScrollContent matches SheetStyle's rule that keeps the content transparent.
QScrollArea *scrollArea(const QString &name, QWidget *content)
{
    auto *scroll = new QScrollArea;
    scroll->setObjectName(name);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    content->setObjectName(QStringLiteral("sheetScrollContent"));
    scroll->setWidget(content);
    return scroll;
}

// Replaces a container's contents; the old widget may be running a click
// handler right now, so it goes at the next turn of the event loop.
void replace(QWidget *&current, QWidget *next, QVBoxLayout *into)
{
    // Removing, hiding and unparenting take the old widget off screen and out of this dialog's
    // children at once, so findChildren lookups stop seeing it before deleteLater destroys it.
    if (current) {
        into->removeWidget(current);
        current->hide();
        current->setParent(nullptr);
        current->deleteLater();
    }
    current = next;
    // Index 0 puts the detail above the Done row added in the constructor, and stretch 1 gives it
    // the spare height.
    into->insertWidget(0, next, 1);
}

} // namespace

WorkspaceSettingsView::WorkspaceSettingsView(AppState &state, QWidget *parent)
    : QDialog(parent), m_state(state), m_groupRows(nullptr), m_newGroup(new QLineEdit),
      m_add(new QPushButton(tr("Add"))), m_done(new QPushButton(tr("Done"))), m_detail(nullptr),
      m_detailLayout(nullptr)
{
    setObjectName(QStringLiteral("workspaceSettingsSheet"));
    setWindowTitle(tr("Workspace Settings"));
    // Window-modal: it blocks input to its parent window only.
    setWindowModality(Qt::WindowModal);
    setFixedSize(620, 480);

    auto *split = new QHBoxLayout(this);
    split->setContentsMargins(0, 0, 0, 0);
    split->setSpacing(0);

    auto *left = new QWidget;
    left->setFixedWidth(220);
    auto *leftColumn = new QVBoxLayout(left);
    leftColumn->setContentsMargins(0, 0, 0, 0);
    leftColumn->setSpacing(0);
    auto *title = SheetStyle::label(tr("Workspace Settings"), 15, QFont::Bold);
    title->setObjectName(QStringLiteral("workspaceSettingsTitle"));
    title->setContentsMargins(12, 12, 12, 12);
    leftColumn->addWidget(title);
    auto *groupList = new QWidget;
    m_groupRows = new QVBoxLayout(groupList);
    m_groupRows->setContentsMargins(0, 0, 0, 0);
    m_groupRows->setSpacing(0);
    // This stretch stays the last item: rebuildGroups removes everything before it and inserts the
    // rows ahead of it.
    m_groupRows->addStretch(1);
    auto *groupScroll = scrollArea(QStringLiteral("workspaceGroups"), groupList);
    groupScroll->setAccessibleName(tr("Groups"));
    leftColumn->addWidget(groupScroll, 1);
    auto *addRow = new QHBoxLayout;
    addRow->setContentsMargins(10, 10, 10, 10);
    addRow->setSpacing(6);
    m_newGroup->setObjectName(QStringLiteral("newGroupField"));
    m_newGroup->setPlaceholderText(tr("New group"));
    m_newGroup->setAccessibleName(tr("New group"));
    m_newGroup->setFont(ThemeStyle::font(13));
    m_add->setObjectName(QStringLiteral("addGroupButton"));
    // Not autoDefault, so Return in a field of this dialog does not also click a button as the
    // dialog's default.
    m_add->setAutoDefault(false);
    addRow->addWidget(m_newGroup, 1);
    addRow->addWidget(m_add);
    leftColumn->addLayout(addRow);
    split->addWidget(left);

    split->addWidget(SheetStyle::divider(Qt::Vertical));

    auto *right = new QWidget;
    m_detailLayout = new QVBoxLayout(right);
    m_detailLayout->setContentsMargins(16, 16, 16, 16);
    m_detailLayout->setSpacing(10);
    auto *doneRow = new QHBoxLayout;
    doneRow->addStretch(1);
    m_done->setObjectName(QStringLiteral("workspaceSettingsDone"));
    m_done->setAutoDefault(false);
    doneRow->addWidget(m_done);
    // The Done row is the first item; each new detail widget is inserted above it.
    m_detailLayout->addLayout(doneRow);
    split->addWidget(right, 1);

    connect(m_newGroup, &QLineEdit::returnPressed, this, [this] { addGroup(); });
    connect(m_add, &QPushButton::clicked, this, [this] { addGroup(); });
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    connect(&m_state, &AppState::groupsChanged, this, &WorkspaceSettingsView::groupsChanged);
    // A server change may also be a member rename or a presence change, so workspaceMembersChanged
    // decides whether to rebuild.
    connect(&m_state, &AppState::currentServerChanged, this,
            &WorkspaceSettingsView::workspaceMembersChanged);
    SheetStyle::apply(this);
    // Rows carry icons drawn in the theme's colours.
    ThemeStyle::follow(this, [this] { rebuildGroups(); });
    // Seeds the comparison so that the first server change which alters nothing shown causes no
    // rebuild.
    m_shownMembers = shownMembers();
    // Nothing is selected yet, so this shows the hint to pick a group.
    rebuildDetail();
    m_newGroup->setFocus();
    // Another member may have changed the groups since they were loaded.
    m_state.loadGroups();
}

// Flattens the current server's members into id/name pairs, for example ["u1", "Ann", "u2",
// "Bob"]. Comparing two of these lists catches changes in ids, shown names and order. The list is
// empty when there is no current server.
QStringList WorkspaceSettingsView::shownMembers() const
{
    QStringList shown;
    if (m_state.currentServer())
        for (const Member &m : m_state.currentServer()->members)
            shown << m.userId << MemberSheet::shownName(m);
    return shown;
}

void WorkspaceSettingsView::workspaceMembersChanged()
{
    // A presence change alone changes nothing shown here.
    QStringList shown = shownMembers();
    if (shown == m_shownMembers)
        return;
    m_shownMembers = std::move(shown);
    rebuildDetail();
}

// Falls back to the raw id when the user is not among the current server's members.
QString WorkspaceSettingsView::memberName(const QString &userId) const
{
    if (m_state.currentServer())
        for (const Member &m : m_state.currentServer()->members)
            if (m.userId == userId)
                return MemberSheet::shownName(m);
    return userId;
}

QPushButton *WorkspaceSettingsView::groupRow(const QString &groupId) const
{
    // Matches the groupId property and also requires the row to be visible, which in Qt also needs
    // the sheet itself to be shown.
    for (auto *row : findChildren<QPushButton *>(QStringLiteral("groupRow")))
        if (row->property("groupId").toString() == groupId && row->isVisible())
            return row;
    return nullptr;
}

QPushButton *WorkspaceSettingsView::removeButton(const QString &userId) const
{
    // Searches only the current detail widget; it returns null before the first detail is built or
    // when no button carries that userId.
    if (!m_detail)
        return nullptr;
    for (auto *button : m_detail->findChildren<QPushButton *>(QStringLiteral("removeMember")))
        if (button->property("userId").toString() == userId)
            return button;
    return nullptr;
}

QPushButton *WorkspaceSettingsView::addMemberButton(const QString &userId) const
{
    if (!m_detail)
        return nullptr;
    for (auto *button : m_detail->findChildren<QPushButton *>(QStringLiteral("addMember")))
        if (button->property("userId").toString() == userId)
            return button;
    return nullptr;
}

void WorkspaceSettingsView::groupsChanged()
{
    // Finds the selected group again by id in the new list, because the stored copy may now be out
    // of date.
    if (m_selected) {
        const QString id = m_selected->id;
        const auto &groups = m_state.groups();
        const auto it =
            std::find_if(groups.begin(), groups.end(), [&](const Group &g) { return g.id == id; });
        if (it == groups.end()) {
            // Deleted here or elsewhere: nothing is selected any more.
            m_selected.reset();
            m_members.reset();
            m_renaming = false;
            // Bumping the generation makes loadMembers drop an answer still in flight for the
            // deleted group.
            ++m_loadGeneration;
        } else {
            m_selected = *it; // a new name or colour
        }
    }
    rebuildGroups();
    rebuildDetail();
}

void WorkspaceSettingsView::rebuildGroups()
{
    // Keeps the last item, the stretch. takeAt hands over the layout item, which is deleted here.
    while (m_groupRows->count() > 1) {
        QLayoutItem *item = m_groupRows->takeAt(0);
        if (QWidget *w = item->widget()) {
            w->hide();
            w->setParent(nullptr);
            // Deleted later because this may run inside a row's own clicked signal: a click calls
            // selectGroup, which calls rebuildGroups.
            w->deleteLater();
        }
        delete item;
    }
    int index = 0;
    // Inserting at increasing indices keeps the order of m_state.groups() above the stretch.
    for (const Group &g : m_state.groups())
        m_groupRows->insertWidget(index++, groupRowWidget(g));
}

QWidget *WorkspaceSettingsView::groupRowWidget(const Group &group)
{
    const bool selected = m_selected && m_selected->id == group.id;
    auto *row = SheetStyle::row(new QPushButton, selected);
    row->setObjectName(QStringLiteral("groupRow"));
    row->setProperty("groupId", group.id);
    row->setAutoDefault(false);
    // Selection shows through the selected property set by SheetStyle::row, not through a checked
    // state.
    row->setCheckable(false);
    row->setAccessibleName(RemoteText::line(group.name));
    row->setAccessibleDescription(selected ? tr("Selected group") : tr("Group"));
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(8);
    auto *colour = new QLabel;
    colour->setPixmap(dot(Theme::hex(group.color), devicePixelRatioF()));
    colour->setFixedSize(9, 9);
    // The dot and the name let mouse events through, so a click anywhere on them selects the row.
    colour->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(colour);
    auto *name = SheetStyle::label(group.name, 13);
    name->setAttribute(Qt::WA_TransparentForMouseEvents);
    layout->addWidget(name, 1);
    auto *remove = SheetStyle::plain(new QPushButton);
    remove->setObjectName(QStringLiteral("deleteGroup"));
    remove->setIcon(Icons::symbol(QStringLiteral("xmark"), Theme::dim(), 9));
    remove->setIconSize(QSize(9, 9));
    remove->setAutoDefault(false);
    remove->setToolTip(tr("Delete group"));
    remove->setAccessibleName(tr("Delete group %1").arg(group.name));
    layout->addWidget(remove);
    // Keeps the row at least as tall as its dot, name and delete button need.
    row->setMinimumHeight(layout->sizeHint().height());

    // Captured by value: the reference points into m_state's group list, which may be replaced
    // before a lambda runs.
    const Group copy = group;
    connect(row, &QPushButton::clicked, this, [this, copy] { selectGroup(copy); });
    connect(remove, &QPushButton::clicked, this, [this, copy] {
        ConfirmDelete::ask(this, ConfirmDelete::group(copy), this,
                           [this, copy] { deleteGroup(copy); });
    });
    return row;
}

void WorkspaceSettingsView::selectGroup(const Group &group)
{
    // Clearing the members and the failure flag before rebuilding makes the detail show Loading…
    // and not the last group's list or error.
    m_selected = group;
    m_members.reset();
    m_membersFailed = false;
    m_renaming = false;
    rebuildGroups();
    rebuildDetail();
    loadMembers(group);
}

// The group is taken by value because a coroutine parameter must outlive its suspension; a
// reference could point at freed data by the time the answer arrives.
QCoro::Task<> WorkspaceSettingsView::loadMembers(Group group)
{
    QPointer<WorkspaceSettingsView> self(this);
    // If A is selected (generation 1) and then B (generation 2), A's answer arrives with 1 ≠ 2 and
    // is dropped.
    const quint64 generation = ++m_loadGeneration;
    const std::optional<QStringList> members = co_await m_state.groupMembers(group);
    // Only the answer for the group still selected counts.
    if (!self || generation != m_loadGeneration)
        co_return;
    m_members = members;
    // An empty optional means the request failed; the detail then shows the error text in place of
    // the list.
    m_membersFailed = !members.has_value();
    rebuildDetail();
    emit membersLoaded();
}

QCoro::Task<> WorkspaceSettingsView::addGroup()
{
    // The button stays disabled while a create is pending, so a second Return or click is ignored.
    if (!m_add->isEnabled())
        co_return;
    QPointer<WorkspaceSettingsView> self(this);
    m_add->setEnabled(false);
    // Sent as typed; the server judges the name and says why it refuses one.
    const bool created = co_await m_state.createGroup(m_newGroup->text(), kNewGroupColor);
    if (!self)
        co_return;
    // Re-enabled whether or not the create succeeded.
    m_add->setEnabled(true);
    // A refused name stays in the field to be corrected.
    if (created)
        m_newGroup->clear();
}

QCoro::Task<> WorkspaceSettingsView::deleteGroup(Group group)
{
    QPointer<WorkspaceSettingsView> self(this);
    co_await m_state.deleteGroup(group);
    if (!self)
        co_return;
    // Back to the no-selection hint; the bumped generation drops any member load still pending.
    m_selected.reset();
    m_members.reset();
    m_renaming = false;
    ++m_loadGeneration;
    rebuildGroups();
    rebuildDetail();
}

QCoro::Task<> WorkspaceSettingsView::addMember(QString userId)
{
    return changeMembership(std::move(userId), true);
}

QCoro::Task<> WorkspaceSettingsView::removeMember(QString userId)
{
    return changeMembership(std::move(userId), false);
}

// m_busy allows one membership change at a time, and the rebuild that follows disables every add
// and remove button.
QCoro::Task<> WorkspaceSettingsView::changeMembership(QString userId, bool add)
{
    if (!m_selected || m_busy)
        co_return;
    QPointer<WorkspaceSettingsView> self(this);
    // Copied before the await, since m_selected may change or be cleared while the request runs.
    const Group group = *m_selected;
    m_busy = true;
    rebuildDetail();
    const bool changed = add ? co_await m_state.addGroupMember(group, userId)
                             : co_await m_state.removeGroupMember(group, userId);
    if (!self)
        co_return;
    m_busy = false;
    // The local list is patched, with no reload, only if the same group is still selected and its
    // members are loaded. Adding "u3" to ["u1", "u2"] gives ["u1", "u2", "u3"]; removeAll drops
    // every copy of the id.
    if (changed && m_selected && m_selected->id == group.id && m_members) {
        if (add)
            m_members->append(userId);
        else
            m_members->removeAll(userId);
    }
    rebuildDetail();
}

void WorkspaceSettingsView::startRename()
{
    if (!m_selected)
        return;
    m_renaming = true;
    // The rebuild creates the rename field, so focusing it must come after.
    rebuildDetail();
    m_renameField->setFocus();
    m_renameField->selectAll();
}

void WorkspaceSettingsView::cancelRename()
{
    m_renaming = false;
    rebuildDetail();
}

QCoro::Task<> WorkspaceSettingsView::renameSelected()
{
    if (!m_selected || !m_renameField || m_busy)
        co_return;
    // Sent trimmed: "  Ops " becomes "Ops", and a name that is all spaces sends nothing.
    const QString name = m_renameField->text().trimmed();
    if (name.isEmpty())
        co_return;
    QPointer<WorkspaceSettingsView> self(this);
    const Group group = *m_selected;
    // The untrimmed text, restored into the field if the server refuses the name.
    const QString typed = m_renameField->text();
    m_busy = true;
    // Read-only with Save disabled while waiting, so the text cannot change and a second submit
    // cannot start.
    m_renameField->setReadOnly(true);
    m_renameSave->setEnabled(false);
    const bool renamed = co_await m_state.renameGroup(group, name);
    if (!self)
        co_return;
    m_busy = false;
    // Refused: the field keeps the new name for another try.
    if (renamed)
        m_renaming = false;
    rebuildDetail();
    // Still renaming means the server refused the name, or the rename continues after this
    // rebuild; the rebuilt field gets the typed text back.
    if (m_renaming && m_renameField)
        m_renameField->setText(typed);
}

bool WorkspaceSettingsView::eventFilter(QObject *watched, QEvent *event)
{
    // Escape in the rename field ends the rename, not the sheet.
    if (watched == m_renameField && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape) {
        cancelRename();
        // Consuming the key stops QDialog from treating Escape as a reject; the filter is
        // installed on each new rename field.
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void WorkspaceSettingsView::rebuildDetail()
{
    // A rename being typed survives the rebuild: text, selection and focus.
    struct TypedName {
        QString text;
        int cursor;
        int selectionStart;
        int selectionLength;
        bool focused;
    };
    std::optional<TypedName> typed;
    if (m_renaming && m_renameField)
        typed = TypedName{m_renameField->text(), m_renameField->cursorPosition(),
                          m_renameField->selectionStart(), m_renameField->selectionLength(),
                          m_renameField->hasFocus()};
    // Runs on every return path after replace has put the new detail into the dialog, so focus
    // lands on the field that is now shown.
    const auto refocus = qScopeGuard([&] {
        if (typed && typed->focused && m_renameField)
            m_renameField->setFocus();
    });

    auto *detail = new QWidget;
    auto *column = new QVBoxLayout(detail);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    // Cleared first, so after this call these pointers never refer to widgets in the detail being
    // replaced.
    m_rename = nullptr;
    m_renameField = nullptr;
    m_renameSave = nullptr;

    if (!m_selected) {
        auto *hint = SheetStyle::dim(SheetStyle::label(tr("Select a group to manage members"), 13));
        hint->setObjectName(QStringLiteral("selectGroupHint"));
        column->addWidget(hint);
        column->addStretch(1);
        replace(m_detail, detail, m_detailLayout);
        return;
    }

    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    if (m_renaming) {
        m_renameField = new QLineEdit(m_selected->name);
        m_renameField->setObjectName(QStringLiteral("renameGroupField"));
        m_renameField->setAccessibleName(tr("Group name"));
        m_renameField->setFont(ThemeStyle::font(13));
        m_renameField->installEventFilter(this);
        m_renameSave = SheetStyle::primary(new QPushButton(tr("Save")));
        m_renameSave->setObjectName(QStringLiteral("renameGroupSave"));
        m_renameSave->setAutoDefault(false);
        auto *cancel = new QPushButton(tr("Cancel"));
        cancel->setObjectName(QStringLiteral("renameGroupCancel"));
        cancel->setAutoDefault(false);
        header->addWidget(m_renameField, 1);
        header->addWidget(cancel);
        header->addWidget(m_renameSave);
        // Save is enabled only when no request is pending and the trimmed name is not empty.
        const auto updateSave = [this] {
            m_renameSave->setEnabled(!m_busy && !m_renameField->text().trimmed().isEmpty());
        };
        connect(m_renameField, &QLineEdit::textChanged, this, updateSave);
        connect(m_renameField, &QLineEdit::returnPressed, this, [this] { renameSelected(); });
        connect(m_renameSave, &QPushButton::clicked, this, [this] { renameSelected(); });
        connect(cancel, &QPushButton::clicked, this, &WorkspaceSettingsView::cancelRename);
        // Restores the snapshot: a selection if there was one, otherwise the cursor position.
        if (typed) {
            m_renameField->setText(typed->text);
            if (typed->selectionLength > 0)
                m_renameField->setSelection(typed->selectionStart, typed->selectionLength);
            else
                m_renameField->setCursorPosition(typed->cursor);
        }
        // Sets Save's initial state, since textChanged fires only on later edits.
        updateSave();
    } else {
        auto *name = SheetStyle::label(m_selected->name, 15, QFont::Bold);
        name->setObjectName(QStringLiteral("selectedGroupName"));
        header->addWidget(name);
        header->addStretch(1);
        m_rename = new QPushButton(tr("Rename"));
        m_rename->setObjectName(QStringLiteral("renameGroupButton"));
        m_rename->setAutoDefault(false);
        connect(m_rename, &QPushButton::clicked, this, &WorkspaceSettingsView::startRename);
        header->addWidget(m_rename);
    }
    column->addLayout(header);
    column->addSpacing(6);

    column->addWidget(SheetStyle::dim(SheetStyle::label(tr("Members"), 11, QFont::Bold)));
    // No member list yet: still loading, or failed when m_membersFailed is set.
    if (!m_members) {
        auto *status = SheetStyle::label(
            m_membersFailed ? tr("The members of this group could not be loaded.") : tr("Loading…"),
            12);
        status->setObjectName(QStringLiteral("groupMembersStatus"));
        status->setWordWrap(true);
        if (m_membersFailed)
            SheetStyle::error(status);
        else
            SheetStyle::dim(status);
        column->addWidget(status);
        column->addStretch(1);
        replace(m_detail, detail, m_detailLayout);
        return;
    }

    auto *memberList = new QWidget;
    auto *memberRows = new QVBoxLayout(memberList);
    memberRows->setContentsMargins(0, 0, 0, 0);
    memberRows->setSpacing(3);
    // std::as_const keeps the range-for from detaching the shared QStringList.
    for (const QString &id : std::as_const(*m_members)) {
        auto *row = new QHBoxLayout;
        const QString shown = memberName(id);
        row->addWidget(SheetStyle::label(shown, 13));
        row->addStretch(1);
        auto *remove = SheetStyle::plainDim(new QPushButton(tr("Remove")));
        remove->setObjectName(QStringLiteral("removeMember"));
        remove->setProperty("userId", id);
        remove->setAutoDefault(false);
        remove->setEnabled(!m_busy);
        remove->setAccessibleName(tr("Remove %1").arg(shown));
        connect(remove, &QPushButton::clicked, this, [this, id] { removeMember(id); });
        row->addWidget(remove);
        memberRows->addLayout(row);
    }
    memberRows->addStretch(1);
    auto *memberScroll = scrollArea(QStringLiteral("groupMembers"), memberList);
    memberScroll->setAccessibleName(tr("Members"));
    // As tall as the list, up to 150 points; longer lists scroll.
    memberScroll->setFixedHeight(std::min(150, memberList->sizeHint().height()));
    column->addWidget(memberScroll);

    column->addSpacing(6);
    column->addWidget(SheetStyle::dim(SheetStyle::label(tr("Add member"), 11, QFont::Bold)));
    auto *candidates = new QWidget;
    auto *candidateRows = new QVBoxLayout(candidates);
    candidateRows->setContentsMargins(0, 0, 0, 0);
    candidateRows->setSpacing(3);
    if (m_state.currentServer())
        for (const Member &m : m_state.currentServer()->members) {
            // Offers only current server members who are not already in the group. Group members
            // missing from the server still appear above under their raw id.
            if (m_members->contains(m.userId))
                continue;
            const QString shown = MemberSheet::shownName(m);
            auto *add = SheetStyle::plain(
                new QPushButton(QStringLiteral("+ ") + RemoteText::menuText(shown)));
            add->setObjectName(QStringLiteral("addMember"));
            add->setProperty("userId", m.userId);
            add->setAutoDefault(false);
            add->setEnabled(!m_busy);
            add->setAccessibleName(tr("Add %1").arg(shown));
            const QString id = m.userId;
            connect(add, &QPushButton::clicked, this, [this, id] { addMember(id); });
            // Left-aligned so each button is only as wide as its text.
            candidateRows->addWidget(add, 0, Qt::AlignLeft);
        }
    candidateRows->addStretch(1);
    auto *candidateScroll = scrollArea(QStringLiteral("groupCandidates"), candidates);
    candidateScroll->setAccessibleName(tr("Add member"));
    // The candidate list takes the rest of the height.
    column->addWidget(candidateScroll, 1);
    replace(m_detail, detail, m_detailLayout);
}
