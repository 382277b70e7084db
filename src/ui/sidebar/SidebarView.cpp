/*
 * Builds the sidebar column: a header, the search button, a scroll area holding three boxes
 * (channel sections, the direct-message section and member sections) and the user bar. AppState
 * signals that change structure go through scheduleRebuild, which merges a burst of them into one
 * deferred rebuild. Signals that only change how rows look call the refresh methods instead. Each
 * rebuild compares its inputs with the snapshot it was last built from and recreates widgets only
 * when they differ. Because widgets are replaced, focus is restored by a string key stored on each
 * control, and collapse state is kept by section key in m_collapsed.
 */
#include "ui/sidebar/SidebarView.h"

#include "core/APIClient.h"
#include "core/AuthStore.h"
#include "core/InviteLink.h"
#include "state/AppState.h"
#include "state/ChannelOrder.h"
#include "state/UrlEncoding.h"
#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/AlertStyle.h"
#include "ui/ConfirmDelete.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "ui/sidebar/ChannelRow.h"
#include "ui/sidebar/ConversationRow.h"
#include "ui/sidebar/MemberRow.h"
#include "ui/sidebar/SectionHeader.h"
#include "ui/sidebar/SidebarMenu.h"
#include "ui/sidebar/SidebarSection.h"
#include "ui/sidebar/UserBar.h"
#include "ui/voice/VoiceParticipants.h"

#include <QApplication>
#include <QClipboard>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QJsonObject>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

// Section keys for the fixed sections. They share m_collapsed with category ids, which serve as
// the keys of category sections.
const QString SidebarView::kChannelsKey = QStringLiteral("__channels");
const QString SidebarView::kDmsKey = QStringLiteral("__dms");
const QString SidebarView::kOnlineKey = QStringLiteral("__online");
const QString SidebarView::kOfflineKey = QStringLiteral("__offline");

namespace {

// Dynamic property holding a stable key such as "channel:" plus an id. After a rebuild replaces
// the widgets, focus is moved to whichever new widget carries the same key.
const char *const kFocusKey = "sidebarFocusKey";
// A voice channel's people start where the channel's name starts.
constexpr int kVoiceIndent = 30;
constexpr int kVoiceAvatar = 16;

// Empties the layout from the front, deleting each widget (with its children) and each layout
// item. This runs synchronously, which is why rebuilds are deferred: a row deleted from inside its
// own signal handler would be destroyed while still in use.
void clearBox(QVBoxLayout *box)
{
    while (QLayoutItem *item = box->takeAt(0)) {
        if (QWidget *widget = item->widget())
            delete widget;
        delete item;
    }
}

// The focusable widgets under `layout`, in layout order.
void collectFocusables(QLayout *layout, QList<QWidget *> &out)
{
    // A widget without a layout ends the recursion here.
    if (!layout)
        return;
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem *item = layout->itemAt(i);
        if (QWidget *widget = item->widget()) {
            // Qt::StrongFocus includes the TabFocus bit, so buttons with StrongFocus count, while
            // NoFocus and ClickFocus widgets are skipped.
            if (widget->focusPolicy() & Qt::TabFocus)
                out.append(widget);
            // Recurses even after adding the widget itself, so for a section the header's controls
            // come before its rows, matching the layout order.
            collectFocusables(widget->layout(), out);
        } else if (QLayout *inner = item->layout()) {
            collectFocusables(inner, out);
        }
    }
}

} // namespace

SidebarView::SidebarView(AppState &state, AuthStore &auth, SidebarBindings bindings,
                         QWidget *parent)
    : QWidget(parent), m_state(state), m_auth(auth), m_bindings(std::move(bindings))
{
    setObjectName(QStringLiteral("sidebar"));
    setAccessibleName(tr("Sidebar"));

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());

    m_search = new QPushButton(searchLabel());
    m_search->setObjectName(QStringLiteral("searchButton"));
    m_search->setAccessibleName(tr("Search messages"));
    m_search->setFont(ThemeStyle::font(12));
    m_search->setCursor(Qt::PointingHandCursor);
    // Search opens by setting the showSearch binding rather than through a signal of this class.
    connect(m_search, &QPushButton::clicked, this, [this] { m_bindings.showSearch.set(true); });
    auto *searchRow = new QHBoxLayout;
    searchRow->setContentsMargins(10, 0, 10, 6);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);

    m_scroll = new QScrollArea;
    m_scroll->setObjectName(QStringLiteral("sidebarScroll"));
    m_scroll->setAccessibleName(tr("Channels, direct messages and members"));
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // The scroll area takes no focus, so Tab moves between the rows inside it rather than stopping
    // on the scroller.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_content = new QWidget;
    m_content->setObjectName(QStringLiteral("sidebarContent"));
    auto *content = new QVBoxLayout(m_content);
    content->setContentsMargins(0, 0, 0, 8);
    content->setSpacing(1);
    // Channel sections, the New category button, direct messages and members follow each other in
    // this order. The trailing stretch keeps them at the top when the content is shorter than the
    // viewport.
    m_channelBox = new QVBoxLayout;
    m_channelBox->setSpacing(1);
    content->addLayout(m_channelBox);
    m_newCategory = new QPushButton(QStringLiteral("+  ") + tr("New category"));
    m_newCategory->setObjectName(QStringLiteral("newCategoryButton"));
    m_newCategory->setAccessibleName(tr("New category"));
    m_newCategory->setFont(ThemeStyle::font(12));
    m_newCategory->setCursor(Qt::PointingHandCursor);
    // A fixed key lets restoreFocus find this button in the same way as the rebuilt rows.
    m_newCategory->setProperty(kFocusKey, QStringLiteral("newCategory"));
    connect(m_newCategory, &QPushButton::clicked, this,
            [this] { m_bindings.channelForm.set(ChannelFormRequest::createCategory()); });
    content->addWidget(m_newCategory);
    m_dmBox = new QVBoxLayout;
    m_dmBox->setSpacing(1);
    content->addLayout(m_dmBox);
    m_memberBox = new QVBoxLayout;
    m_memberBox->setSpacing(1);
    content->addLayout(m_memberBox);
    content->addStretch(1);
    m_scroll->setWidget(m_content);
    column->addWidget(m_scroll, 1);

    m_userBar = new UserBar(m_state, m_auth, m_bindings);
    column->addWidget(m_userBar);

    connect(&m_state, &AppState::currentSummaryChanged, this, &SidebarView::refreshTitle);
    // These signals can add or remove sections and rows, so they lead to a rebuild.
    for (auto signal : {&AppState::channelsChanged, &AppState::currentServerChanged,
                        &AppState::isOwnerOrAdminChanged, &AppState::conversationsChanged})
        connect(&m_state, signal, this, &SidebarView::scheduleRebuild);
    // These only change how existing rows look. activeConversationChanged is connected here and
    // below, so both channel and conversation rows refresh.
    for (auto signal :
         {&AppState::unreadChanged, &AppState::mentionUnreadChanged, &AppState::voiceUsersChanged,
          &AppState::currentChannelChanged, &AppState::activeConversationChanged})
        connect(&m_state, signal, this, &SidebarView::refreshChannelRows);
    for (auto signal : {&AppState::dmUnreadChanged, &AppState::activeConversationChanged})
        connect(&m_state, signal, this, &SidebarView::refreshConversationRows);

    refreshTitle();
    // The first build runs synchronously, so the lists exist as soon as the constructor returns.
    rebuild();
    ThemeStyle::follow(this, [this] { applyTheme(); });
}

SidebarView::~SidebarView() = default;

QKeySequence SidebarView::searchKeys()
{
    // Ctrl+K belongs to the quick switcher; Command on macOS.
    return QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_F);
}

QString SidebarView::searchLabel()
{
    // NativeText spells the keys in the platform's own form, for example as symbols on macOS.
    return tr("Search") + QStringLiteral("   ") + searchKeys().toString(QKeySequence::NativeText);
}

QWidget *SidebarView::buildHeader()
{
    auto *header = new QWidget;
    header->setObjectName(QStringLiteral("sidebarHeader"));
    header->setFixedHeight(48);
    auto *row = new QHBoxLayout(header);
    row->setContentsMargins(10, 0, 10, 0);
    row->setSpacing(4);

    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("workspaceTitle"));
    m_title->setTextFormat(Qt::PlainText);
    m_title->setFont(ThemeStyle::font(15, QFont::Bold));
    // An Ignored horizontal policy lets a long workspace name be cut off instead of widening the
    // header. Stretch 1 gives the label all the space the buttons leave.
    m_title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    row->addWidget(m_title, 1);

    m_workspaceSettings = new QToolButton;
    m_workspaceSettings->setObjectName(QStringLiteral("workspaceSettingsButton"));
    m_workspaceSettings->setAutoRaise(true);
    m_workspaceSettings->setToolTip(tr("Workspace settings"));
    m_workspaceSettings->setAccessibleName(tr("Workspace settings"));
    m_workspaceSettings->setIconSize(QSize(14, 14));
    m_workspaceSettings->setFocusPolicy(Qt::StrongFocus);
    m_workspaceSettings->setCursor(Qt::PointingHandCursor);
    connect(m_workspaceSettings, &QToolButton::clicked, this,
            [this] { m_bindings.showWorkspace.set(true); });
    row->addWidget(m_workspaceSettings);

    m_invite = new QPushButton(tr("Invite"));
    m_invite->setObjectName(QStringLiteral("inviteButton"));
    m_invite->setAccessibleName(tr("Invite"));
    m_invite->setAccessibleDescription(tr("Create an invite code"));
    m_invite->setFont(ThemeStyle::font(11, QFont::DemiBold));
    m_invite->setCursor(Qt::PointingHandCursor);
    connect(m_invite, &QPushButton::clicked, this, [this] { createInvite(); });
    row->addWidget(m_invite);
    return header;
}

// Recomputes every colour-dependent style sheet and icon from Theme. The final update() repaints
// the background that paintEvent fills.
void SidebarView::applyTheme()
{
    const QString text = ThemeStyle::css(Theme::text());
    const QString dim = ThemeStyle::css(Theme::dim());
    const QString accent = ThemeStyle::css(Theme::accent());
    m_title->setStyleSheet(QStringLiteral("color: %1;").arg(text));
    m_workspaceSettings->setIcon(Icons::symbol(QStringLiteral("gearshape"), Theme::dim(), 14));
    m_workspaceSettings->setStyleSheet(
        QStringLiteral("QToolButton { border: none; padding: 2px; background: transparent; }"
                       "QToolButton:focus { border: 1px solid %1; border-radius: 3px; }")
            .arg(accent));
    m_invite->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 4px;"
                       " padding: 3px 7px; }"
                       "QPushButton:focus { border: 1px solid %1; }")
            .arg(accent, ThemeStyle::css(Theme::inviteBg())));
    m_search->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: %2; border: none; border-radius: 5px;"
                       " padding: 6px 10px; text-align: left; }"
                       "QPushButton:focus { border: 1px solid %3; }")
            .arg(dim, ThemeStyle::css(Theme::hover()), accent));
    m_newCategory->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; background: transparent; border: none;"
                       " padding: 5px 10px; text-align: left; }"
                       "QPushButton:focus { border: 1px solid %2; border-radius: 4px; }")
            .arg(dim, accent));
    // A thin indicator in the sidebar's colours rather than a full scroll bar.
    m_scroll->setStyleSheet(
        QStringLiteral("QScrollArea, QWidget#sidebarContent { background: transparent; }"
                       "QScrollBar:vertical { background: transparent; width: 8px; margin: 0; }"
                       "QScrollBar::handle:vertical { background: %1; border-radius: 3px;"
                       " min-height: 24px; margin: 0 1px; }"
                       "QScrollBar::add-line, QScrollBar::sub-line { height: 0; }"
                       "QScrollBar::add-page, QScrollBar::sub-page { background: transparent; }")
            .arg(ThemeStyle::css(Theme::border())));
    // With autofill off, the viewport and content do not paint over the Theme::sidebar() fill
    // drawn in paintEvent.
    m_scroll->viewport()->setAutoFillBackground(false);
    m_content->setAutoFillBackground(false);
    update();
}

void SidebarView::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), Theme::sidebar());
}

void SidebarView::refreshTitle()
{
    const std::optional<Server> &summary = m_state.currentSummary();
    // Without a current server summary, the title falls back to a fixed name.
    const QString title = summary ? summary->name : QStringLiteral("Corvalen");
    RemoteText::setLabel(m_title, title);
    m_title->setAccessibleName(RemoteText::line(title));
}

// ---- lists ------------------------------------------------------------------

void SidebarView::scheduleRebuild()
{
    // One rebuild for a burst of changes, and never inside a row's own handler.
    if (m_rebuildPending)
        return;
    // The flag is set before posting and cleared inside the callback before rebuilding, so a
    // change made during the rebuild schedules a fresh one. For example, three signals in one
    // event-loop pass give one rebuild. Because `this` is the timer's context, the callback is
    // dropped if the sidebar is deleted first.
    m_rebuildPending = true;
    QTimer::singleShot(0, this, [this] {
        m_rebuildPending = false;
        rebuild();
    });
}

void SidebarView::rebuild()
{
    // The focus key and scroll offset are captured before the rebuilds delete the widgets that
    // hold them.
    const QString focus = focusedKey();
    const int scrolled = m_scroll->verticalScrollBar()->value();
    rebuildChannels();
    rebuildConversations();
    rebuildMembers();
    m_newCategory->setVisible(m_state.isOwnerOrAdmin());
    restoreFocus(focus);
    // Restored after the content has been rebuilt. The scroll bar clamps the value if the new
    // content is shorter.
    m_scroll->verticalScrollBar()->setValue(scrolled);
    // Emitted even when no list changed, so the window always redoes its Tab order after a
    // rebuild.
    emit focusOrderChanged();
}

SidebarSection *SidebarView::addSection(QVBoxLayout *into, const QString &key, const QString &title)
{
    // The collapsed state comes from m_collapsed, so a recreated section keeps it. The callback
    // captures the key rather than the section, so it stays valid after the section is replaced.
    auto *section =
        new SidebarSection(key, title, m_collapsed.contains(key), [this, key] { toggle(key); });
    section->header()->toggleButton()->setProperty(kFocusKey, QStringLiteral("section:") + key);
    into->addWidget(section);
    return section;
}

// Builds one of two buttons. With withCategoryItems and a category, it builds an ellipsis button
// whose menu adds rename and delete to the create items. Otherwise it builds a plus button with
// only the two create items. If withCategoryItems is true but no category is given, the plus form
// is used.
QToolButton *SidebarView::newChannelMenu(const std::optional<QString> &categoryId,
                                         bool withCategoryItems,
                                         const std::optional<ChannelCategory> &category)
{
    auto *menu = new SidebarMenu(this);
    const auto addCreate = [this, menu, categoryId] {
        menu->addAction(tr("New text channel"), this, [this, categoryId] {
            m_bindings.channelForm.set(
                ChannelFormRequest::createChannel(categoryId, QStringLiteral("text")));
        });
        menu->addAction(tr("New voice channel"), this, [this, categoryId] {
            m_bindings.channelForm.set(
                ChannelFormRequest::createChannel(categoryId, QStringLiteral("voice")));
        });
    };
    addCreate();
    if (withCategoryItems && category) {
        // A copy of the category is captured so the lambdas do not depend on the optional argument
        // after this function returns.
        const ChannelCategory cat = *category;
        menu->addSeparator();
        menu->addAction(tr("Rename category"), this, [this, cat] {
            m_bindings.channelForm.set(ChannelFormRequest::renameCategory(cat));
        });
        QAction *remove = menu->addAction(tr("Delete category"), this, [this, cat] {
            // The deletion is handed to ConfirmDelete::ask as a callback that captures the state
            // and the category id, not the sidebar.
            ConfirmDelete::ask(this, ConfirmDelete::category(cat), &m_state,
                               [state = &m_state, id = cat.id] { state->deleteCategory(id); });
        });
        SidebarMenu::markDestructive(remove);
        QToolButton *button =
            SidebarMenu::button(QStringLiteral("ellipsis"), tr("Category options"), menu);
        button->setProperty(kFocusKey, QStringLiteral("categoryMenu:") + cat.id);
        // Reparenting ties the menu's lifetime to the button instead of to the sidebar, where each
        // rebuild would leave another menu behind. The window flags are passed because
        // setParent(parent) alone would drop the menu's popup window type.
        menu->setParent(button, menu->windowFlags());
        return button;
    }
    QToolButton *button = SidebarMenu::button(QStringLiteral("plus"), tr("New channel"), menu);
    // The loose section has no category id, so its button is keyed "addMenu:__channels".
    button->setProperty(kFocusKey, QStringLiteral("addMenu:") + categoryId.value_or(kChannelsKey));
    menu->setParent(button, menu->windowFlags());
    return button;
}

void SidebarView::rebuildChannels()
{
    ChannelInputs inputs;
    inputs.channels = m_state.channels();
    if (m_state.currentServer())
        inputs.categories = m_state.currentServer()->categories;
    inputs.admin = m_state.isOwnerOrAdmin();
    // `built` makes the first call differ from the default snapshot. Without it, a non-admin with
    // no channels and no categories would compare equal and the CHANNELS section would never be
    // built.
    inputs.built = true;
    if (inputs == m_channelInputs) {
        // When the inputs are the same, only the existing rows are redrawn.
        refreshChannelRows();
        return;
    }
    m_channelInputs = inputs;

    clearBox(m_channelBox);
    m_channelSections.clear();
    m_channelRows.clear();

    const QList<Channel> ordered = inChannelOrder(inputs.channels);
    QList<ChannelCategory> categories = inputs.categories;
    // stable_sort keeps categories with equal positions in the order the server gave them.
    std::stable_sort(
        categories.begin(), categories.end(),
        [](const ChannelCategory &a, const ChannelCategory &b) { return a.position < b.position; });
    // Used below to send channels whose category is absent from the list into the loose section.
    QSet<QString> categoryIds;
    for (const ChannelCategory &category : std::as_const(categories))
        categoryIds.insert(category.id);

    // Each voice channel is followed by its occupant list as an extra row in the same section, so
    // collapsing hides both. m_channelRows holds only the ChannelRows, while the section's rows
    // also include these holders.
    const auto addRows = [this](SidebarSection *section, const QList<Channel> &channels) {
        for (const Channel &channel : channels) {
            auto *row = new ChannelRow(m_state, channel, m_bindings.accessChannel);
            row->setProperty(kFocusKey, QStringLiteral("channel:") + channel.id);
            section->addRow(row);
            m_channelRows.append(row);
            if (channel.type == QLatin1String("voice"))
                section->addRow(voiceOccupants(channel.id));
        }
    };

    for (const ChannelCategory &category : std::as_const(categories)) {
        SidebarSection *section = addSection(m_channelBox, category.id, category.name.toUpper());
        if (inputs.admin) {
            // Admins get two header actions per category: the options menu and the create menu.
            section->header()->addAction(newChannelMenu(category.id, true, category));
            section->header()->addAction(newChannelMenu(category.id, false, std::nullopt));
        }
        // Filtering the already ordered list keeps the channel order within each category.
        QList<Channel> inCategory;
        for (const Channel &channel : ordered)
            if (channel.categoryId == category.id)
                inCategory.append(channel);
        addRows(section, inCategory);
        m_channelSections.append(section);
    }

    // The loose section is always added, even when no channel falls into it.
    SidebarSection *loose = addSection(m_channelBox, kChannelsKey, tr("CHANNELS"));
    if (inputs.admin)
        loose->header()->addAction(newChannelMenu(std::nullopt, false, std::nullopt));
    QList<Channel> uncategorised;
    for (const Channel &channel : ordered)
        if (!channel.categoryId || !categoryIds.contains(*channel.categoryId))
            uncategorised.append(channel);
    addRows(loose, uncategorised);
    m_channelSections.append(loose);
}

QWidget *SidebarView::voiceOccupants(const QString &channelId)
{
    // Under the channel's name, indented to the name's start.
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->setContentsMargins(kVoiceIndent, 0, 0, 0);
    auto *list = new VoiceParticipantList(m_state, channelId, kVoiceAvatar, holder);
    layout->addWidget(list);
    // New rows take their place in the Tab order.
    connect(list, &VoiceParticipantList::changed, this, &SidebarView::focusOrderChanged);
    return holder;
}

void SidebarView::rebuildConversations()
{
    const QList<DMConversation> &conversations = m_state.conversations();
    // A new last message changes the list but not its rows.
    QList<Author> people;
    QStringList ids;
    for (const DMConversation &conversation : conversations) {
        ids << conversation.id;
        people << conversation.user;
    }
    // Only ids and people are compared. m_conversationsBuilt forces the first build, even for an
    // empty list.
    if (m_conversationsBuilt && ids == m_builtConversationIds && people == m_builtPeople) {
        refreshConversationRows();
        return;
    }
    // The snapshot is stored before the empty check, so an empty list that stays empty takes the
    // refresh path next time.
    m_conversationsBuilt = true;
    m_builtConversationIds = ids;
    m_builtPeople = people;
    clearBox(m_dmBox);
    m_dmSections.clear();
    m_conversationRows.clear();
    if (conversations.isEmpty())
        return;
    SidebarSection *section = addSection(m_dmBox, kDmsKey, tr("DIRECT MESSAGES"));
    for (const DMConversation &conversation : conversations) {
        auto *row = new ConversationRow(m_state, conversation);
        row->setProperty(kFocusKey, QStringLiteral("dm:") + conversation.id);
        section->addRow(row);
        m_conversationRows.append(row);
    }
    m_dmSections.append(section);
}

void SidebarView::rebuildMembers()
{
    QList<Member> members;
    if (m_state.currentServer())
        members = m_state.currentServer()->members;
    // Member rows have no refresh path. Any difference in the member list rebuilds all of them.
    if (m_membersBuilt && members == m_builtMembers)
        return;
    m_membersBuilt = true;
    m_builtMembers = members;
    clearBox(m_memberBox);
    m_memberSections.clear();
    m_memberRows.clear();

    QList<Member> online;
    QList<Member> offline;
    for (const Member &member : std::as_const(members))
        (MemberRow::isOnline(member) ? online : offline).append(member);
    const auto addGroup = [this](const QString &key, const QString &title,
                                 const QList<Member> &group) {
        if (group.isEmpty())
            return;
        SidebarSection *section =
            addSection(m_memberBox, key, title + QString::number(group.size()));
        for (const Member &member : group) {
            auto *row = new MemberRow(m_state, member, m_bindings.selectedMember);
            row->setProperty(kFocusKey, QStringLiteral("member:") + member.userId);
            section->addRow(row);
            m_memberRows.append(row);
        }
        m_memberSections.append(section);
    };
    addGroup(kOnlineKey, tr("ONLINE") + QStringLiteral(" \u2014 "), online);
    addGroup(kOfflineKey, tr("OFFLINE") + QStringLiteral(" \u2014 "), offline);
}

void SidebarView::refreshChannelRows()
{
    for (ChannelRow *row : std::as_const(m_channelRows))
        row->refresh();
}

void SidebarView::refreshConversationRows()
{
    for (ConversationRow *row : std::as_const(m_conversationRows))
        row->refresh();
}

QList<SidebarSection *> SidebarView::sections() const
{
    // Same order as the layouts, top to bottom: channels, then direct messages, then members.
    return m_channelSections + m_dmSections + m_memberSections;
}

SidebarSection *SidebarView::section(const QString &key) const
{
    for (SidebarSection *section : sections())
        if (section->key() == key)
            return section;
    // Null when no section with that key is shown. For example, the direct-message section does
    // not exist when there are no conversations.
    return nullptr;
}

void SidebarView::toggle(const QString &key)
{
    // QSet::remove returns whether the key was present, so this flips the key's membership in one
    // step.
    if (!m_collapsed.remove(key))
        m_collapsed.insert(key);
    // The flipped state is kept even if no section with the key is shown now, and it applies when
    // such a section is next built.
    if (SidebarSection *shown = section(key))
        shown->setCollapsed(m_collapsed.contains(key));
}

// ---- focus --------------------------------------------------------------------

QList<QWidget *> SidebarView::focusOrder() const
{
    // Header controls come first, then every Tab-focusable widget in the scroll content in layout
    // order, then the user bar's menu button.
    QList<QWidget *> order{m_workspaceSettings, m_invite, m_search};
    collectFocusables(m_content->layout(), order);
    order.append(m_userBar->menuButton());
    return order;
}

QString SidebarView::focusedKey() const
{
    QWidget *focused = QApplication::focusWidget();
    // Only focus inside the scroll content is tracked. The header, search button and user bar are
    // never rebuilt, so they keep their own focus.
    if (!focused || !m_content->isAncestorOf(focused))
        return QString();
    // A focused widget without a key gives an empty string, which restoreFocus ignores.
    return focused->property(kFocusKey).toString();
}

void SidebarView::restoreFocus(const QString &focusKey)
{
    if (focusKey.isEmpty())
        return;
    // findChildren searches the whole content tree, and the first widget with a matching key
    // receives focus.
    const QList<QWidget *> candidates = m_content->findChildren<QWidget *>();
    for (QWidget *widget : candidates)
        if (widget->property(kFocusKey).toString() == focusKey) {
            widget->setFocus(Qt::OtherFocusReason);
            return;
        }
}

// ---- invite ---------------------------------------------------------------------

QCoro::Task<> SidebarView::createInvite()
{
    // The summary is copied rather than referenced because the state may change while the request
    // is awaited.
    const std::optional<Server> summary = m_state.currentSummary();
    if (!summary)
        co_return;
    // QPointer becomes null if the sidebar is destroyed during the await, and the code checks it
    // before touching members.
    QPointer<SidebarView> self(this);
    const QString serverId = summary->id;
    auto answer = co_await m_state.api().post<std::optional<Invite>>(
        QStringLiteral("/api/v1/servers/") + UrlEncoding::pathSegment(serverId) +
            QStringLiteral("/invites"),
        QJsonObject());
    // Failures are dropped; an answer for a workspace the user has left
    // meanwhile is not shown under the new one.
    if (!self || !answer || !answer->has_value())
        co_return;
    // Compares the server after the await with the one the invite was requested for.
    const std::optional<Server> &now = m_state.currentSummary();
    if (!now || now->id != serverId)
        co_return;
    m_inviteCode = (*answer)->code;
    showInviteAlert();
}

QString SidebarView::inviteServer() const
{
    const std::optional<QUrl> &server = m_state.api().baseURL();
    return server ? server->toString() : QString();
}

void SidebarView::showInviteAlert()
{
    // If an alert is already open, its text is updated to the new code instead of opening a second
    // one. The QPointer turns null once WA_DeleteOnClose deletes a closed alert.
    if (m_inviteAlert) {
        RemoteText::setAlertDetail(m_inviteAlert, m_inviteCode.value_or(QString()));
        return;
    }
    auto *alert = new QMessageBox(window());
    m_inviteAlert = alert;
    alert->setObjectName(QStringLiteral("inviteAlert"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    // Window-modal: it blocks only the window it belongs to.
    alert->setWindowModality(Qt::WindowModal);
    AlertStyle::setTitleAndMessage(alert, tr("Invite"), m_inviteCode.value_or(QString()));
    AlertStyle::apply(alert);
    alert->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    QPushButton *copy = alert->addButton(tr("Copy"), QMessageBox::AcceptRole);
    copy->setObjectName(QStringLiteral("inviteCopy"));
    QPushButton *close = alert->addButton(tr("Close"), QMessageBox::RejectRole);
    close->setObjectName(QStringLiteral("inviteClose"));
    // A link others can click: it opens the join sheet on this server.
    QPushButton *copyLink = alert->addButton(tr("Copy link"), QMessageBox::AcceptRole);
    copyLink->setObjectName(QStringLiteral("inviteCopyLink"));
    // Enter copies the code and Escape closes. Like any QMessageBox button, Copy and Copy link
    // also close the alert after their handlers run.
    alert->setDefaultButton(copy);
    alert->setEscapeButton(close);
    // The clipboard is cleared before the new text is set.
    const auto putOnClipboard = [](const QString &text) {
        QClipboard *clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    };
    connect(copy, &QPushButton::clicked, this, [this, putOnClipboard] {
        // The code is read at click time, so after a newer invite updates an open alert, Copy
        // gives the newest code.
        if (m_inviteCode)
            putOnClipboard(*m_inviteCode);
    });
    connect(copyLink, &QPushButton::clicked, this, [this, putOnClipboard] {
        if (m_inviteCode)
            putOnClipboard(InviteLink::make(*m_inviteCode, inviteServer()));
    });
    // open() shows the alert and returns at once, unlike exec(), which would block this method.
    alert->open();
}
