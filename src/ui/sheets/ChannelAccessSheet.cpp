/*
 * Lets the user pick which groups and members may access one channel. The constructor lays out the
 * member checkboxes at once, all disabled, and starts load(). load() first fetches groups and adds
 * their rows, then fetches the channel's current list, and only then ticks and enables the boxes
 * and allows Save. Each box writes its id straight into m_selectedGroups or m_selectedUsers
 * through its toggled signal, and principals() turns those sets back into an ordered list for
 * save(). Both coroutines hold a QPointer and stop if the dialog was destroyed while they waited.
 */
#include "ui/sheets/ChannelAccessSheet.h"

#include "state/AppState.h"
#include "text/RemoteText.h"
#include "ui/ThemeStyle.h"
#include "ui/sheets/MemberSheet.h"
#include "ui/sheets/SheetStyle.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace {

const QString kGroup = QStringLiteral("group");
const QString kUser = QStringLiteral("user");

} // namespace

ChannelAccessSheet::ChannelAccessSheet(AppState &state, Channel channel, QWidget *parent)
    : QDialog(parent), m_state(state), m_channel(std::move(channel)), m_groupRows(new QVBoxLayout),
      m_status(new QLabel), m_cancel(new QPushButton(tr("Cancel"))),
      m_save(new QPushButton(tr("Save")))
{
    // Without a current server the members section stays empty.
    if (m_state.currentServer())
        m_members = m_state.currentServer()->members;

    setObjectName(QStringLiteral("channelAccessSheet"));
    setWindowTitle(tr("Channel access"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(460);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *title = SheetStyle::label(tr("Channel access — #") + m_channel.name, 16, QFont::Bold);
    title->setObjectName(QStringLiteral("channelAccessTitle"));
    column->addWidget(title);
    auto *hint = SheetStyle::dim(SheetStyle::label(
        tr("Leave everything unchecked so everyone can access the channel."), 11));
    hint->setObjectName(QStringLiteral("channelAccessHint"));
    hint->setWordWrap(true);
    column->addWidget(hint);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("channelAccessList"));
    scroll->setAccessibleName(tr("Groups and members"));
    scroll->setFixedHeight(360);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *content = new QWidget;
    content->setObjectName(QStringLiteral("sheetScrollContent"));
    auto *list = new QVBoxLayout(content);
    list->setContentsMargins(0, 0, 0, 0);
    list->setSpacing(6);
    auto *groupsHeading = SheetStyle::dim(SheetStyle::label(tr("GROUPS"), 11, QFont::Bold));
    list->addWidget(groupsHeading);
    // Filled once the workspace's groups have been fetched again.
    m_groupRows->setContentsMargins(0, 0, 0, 0);
    m_groupRows->setSpacing(6);
    list->addLayout(m_groupRows);
    list->addSpacing(6);
    auto *membersHeading = SheetStyle::dim(SheetStyle::label(tr("MEMBERS"), 11, QFont::Bold));
    list->addWidget(membersHeading);
    // Member boxes are built now from the members snapshot; group boxes have to wait for the
    // groups fetch in load().
    for (const Member &m : std::as_const(m_members))
        m_userBoxes.insert(m.userId,
                           addBox(list, MemberSheet::shownName(m), m.userId, m_selectedUsers));
    list->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll);

    m_status->setObjectName(QStringLiteral("channelAccessStatus"));
    m_status->setTextFormat(Qt::PlainText);
    m_status->setWordWrap(true);
    m_status->setFont(ThemeStyle::font(11));
    SheetStyle::dim(m_status)->setText(tr("Loading…"));
    column->addWidget(m_status);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    buttons->addStretch(1);
    m_cancel->setObjectName(QStringLiteral("channelAccessCancel"));
    // Only Save responds to Return.
    m_cancel->setAutoDefault(false);
    m_save->setObjectName(QStringLiteral("channelAccessSave"));
    SheetStyle::primary(m_save);
    m_save->setDefault(true);
    buttons->addWidget(m_cancel);
    buttons->addWidget(m_save);
    column->addLayout(buttons);

    connect(m_cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(m_save, &QPushButton::clicked, this, [this] { save(); });
    // m_loaded is still false here, so Save starts out disabled.
    updateSave();
    SheetStyle::apply(this);
    load();
}

QString ChannelAccessSheet::memberCountText(qint64 count)
{
    // A count of 1 gives "1 member"; counts of 0 and 3 give "0 members" and "3 members".
    return count == 1 ? tr("1 member") : tr("%1 members").arg(count);
}

void ChannelAccessSheet::addGroupRows()
{
    for (const Group &g : std::as_const(m_groups)) {
        auto *row = new QHBoxLayout;
        row->setSpacing(8);
        QCheckBox *box = addBox(row, g.name, g.id, m_selectedGroups);
        // A group with no known member count gets no count label and keeps its plain name as its
        // accessible name.
        if (g.memberCount) {
            // Two groups can look alike; their sizes tell them apart.
            const QString count = memberCountText(*g.memberCount);
            auto *label = SheetStyle::dim(SheetStyle::label(count, 11));
            label->setObjectName(QStringLiteral("groupMemberCount"));
            row->addWidget(label);
            box->setAccessibleName(g.name + QStringLiteral(", ") + count);
        }
        row->addStretch(1);
        m_groupRows->addLayout(row);
        m_groupBoxes.insert(g.id, box);
    }
}

QCheckBox *ChannelAccessSheet::addBox(QBoxLayout *layout, const QString &text, const QString &id,
                                      QSet<QString> &set)
{
    auto *box = new QCheckBox(RemoteText::menuText(text));
    box->setFont(ThemeStyle::font(13));
    box->setAccessibleName(text);
    box->setEnabled(false); // until the current list has loaded
    // The set is a member of this dialog, and the connection's context is this dialog, so the
    // captured reference outlives every call.
    connect(box, &QCheckBox::toggled, this, [&set, id](bool on) {
        if (on)
            set.insert(id);
        else
            set.remove(id);
    });
    layout->addWidget(box);
    return box;
}

QCheckBox *ChannelAccessSheet::groupBox(const QString &groupId) const
{
    return m_groupBoxes.value(groupId);
}

QCheckBox *ChannelAccessSheet::userBox(const QString &userId) const
{
    return m_userBoxes.value(userId);
}

QCoro::Task<> ChannelAccessSheet::load()
{
    QPointer<ChannelAccessSheet> self(this);
    // Groups change elsewhere too: the list offered is the one of this moment.
    co_await m_state.loadGroups();
    // The dialog may have been closed during the fetch; without this check the code below would
    // use a destroyed object.
    if (!self)
        co_return;
    m_groups = m_state.groups();
    addGroupRows();
    const std::optional<QList<AccessPrincipal>> loaded = co_await m_state.channelAccess(m_channel);
    if (!self)
        co_return;
    // On failure the group boxes added above stay disabled and m_loaded stays false, so nothing
    // can be saved.
    if (!loaded) {
        // The reason is in the state's lastError; this sheet only refuses to save.
        m_loadFailed = true;
        SheetStyle::error(m_status)->setText(
            tr("The channel's access list could not be loaded, so it cannot be changed now."));
        // Polishing the label again makes the style re-evaluate it after SheetStyle::error has
        // changed it.
        m_status->style()->unpolish(m_status);
        m_status->style()->polish(m_status);
    } else {
        applyLoaded(*loaded);
        m_status->hide();
    }
    updateSave();
    emit loadFinished();
}

void ChannelAccessSheet::applyLoaded(const QList<AccessPrincipal> &principals)
{
    m_loadedPrincipals = principals;
    for (const AccessPrincipal &p : principals) {
        // For example, loaded [group g1, user u2, kind k7] gives groups {g1} and users {u2}, and
        // k7 is kept in m_otherKinds to be sent back untouched.
        if (p.principalType == kGroup)
            m_selectedGroups.insert(p.principalId);
        else if (p.principalType == kUser)
            m_selectedUsers.insert(p.principalId);
        else
            m_otherKinds.append(p);
    }
    // Ticking the boxes now must not add anything the list did not hold.
    for (auto it = m_groupBoxes.cbegin(); it != m_groupBoxes.cend(); ++it) {
        // setChecked(true) fires toggled, which inserts an id the set already holds; boxes left
        // unchecked emit nothing.
        it.value()->setChecked(m_selectedGroups.contains(it.key()));
        it.value()->setEnabled(true);
    }
    for (auto it = m_userBoxes.cbegin(); it != m_userBoxes.cend(); ++it) {
        it.value()->setChecked(m_selectedUsers.contains(it.key()));
        it.value()->setEnabled(true);
    }
    m_loaded = true;
}

QList<AccessPrincipal> ChannelAccessSheet::principals() const
{
    QList<AccessPrincipal> out;
    // In the order shown, then ids this sheet does not list, in the order loaded.
    const auto append = [&](const QString &type, const QStringList &shown,
                            const QSet<QString> &selected) {
        // written stops an id from being output twice when it is both shown and loaded.
        QSet<QString> written;
        for (const QString &id : shown)
            if (selected.contains(id) && !written.contains(id)) {
                out.append({type, id});
                written.insert(id);
            }
        // For example, with groups shown as [g1, g2], selected as {g2, g9} and loaded as [g9], out
        // gets group g2 and then g9, which has no row in this sheet.
        for (const AccessPrincipal &p : m_loadedPrincipals)
            if (p.principalType == type && selected.contains(p.principalId) &&
                !written.contains(p.principalId)) {
                out.append(p);
                written.insert(p.principalId);
            }
    };
    QStringList groupIds;
    for (const Group &g : m_groups)
        groupIds.append(g.id);
    QStringList userIds;
    for (const Member &m : m_members)
        userIds.append(m.userId);
    append(kGroup, groupIds, m_selectedGroups);
    append(kUser, userIds, m_selectedUsers);
    // Kinds this sheet does not show go last, in loaded order.
    out.append(m_otherKinds);
    return out;
}

void ChannelAccessSheet::updateSave()
{
    // Save is disabled until the list has loaded and while a save is in flight, so a second click
    // cannot send twice.
    m_save->setEnabled(m_loaded && !m_saving);
}

QCoro::Task<> ChannelAccessSheet::save()
{
    // Return reaches the default button even while it is disabled.
    if (!m_loaded || m_saving)
        co_return;
    QPointer<ChannelAccessSheet> self(this);
    // m_saving also blocks a second call from Return while the request is pending.
    m_saving = true;
    updateSave();
    const bool saved = co_await m_state.setChannelAccess(m_channel, principals());
    if (!self)
        co_return;
    // Clearing m_saving enables Save again, so a refused save can be retried with the same
    // choices.
    m_saving = false;
    updateSave();
    // A refusal stays on screen with the choices intact; the error alert says why.
    if (saved)
        accept();
}
