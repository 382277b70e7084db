#pragma once

#include "core/Wire.h"
#include "ui/sidebar/SidebarBindings.h"

#include <QCoro/QCoroTask>
#include <QKeySequence>
#include <QList>
#include <QMessageBox>
#include <QPointer>
#include <QSet>
#include <QStringList>
#include <QWidget>

#include <optional>

class AppState;
class AuthStore;
class ChannelRow;
class ConversationRow;
class MemberRow;
class QLabel;
class QPushButton;
class QScrollArea;
class QToolButton;
class QVBoxLayout;
class SidebarSection;
class UserBar;

// The second column of the signed-in window: the workspace header, the
// search button, the channels by category, the direct conversations, the
// members by presence, and the user bar. Asks for sheets through the main
// layout's request fields; its only own request is the invite.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    SidebarView(AppState &state, AuthStore &auth, SidebarBindings bindings,
                QWidget *parent = nullptr);
    ~SidebarView() override;

    // Collapse keys of the sections that are not categories.
    static const QString kChannelsKey;
    static const QString kDmsKey;
    static const QString kOnlineKey;
    static const QString kOfflineKey;

    // The keys that open the search sheet, and the button's text naming them:
    // "Search   Ctrl+Shift+F" ("⇧⌘F" on macOS).
    static QKeySequence searchKeys();
    static QString searchLabel();

    QLabel *titleLabel() const { return m_title; }
    QToolButton *workspaceSettingsButton() const { return m_workspaceSettings; }
    QPushButton *inviteButton() const { return m_invite; }
    QPushButton *searchButton() const { return m_search; }
    QPushButton *newCategoryButton() const { return m_newCategory; }
    UserBar *userBar() const { return m_userBar; }
    QScrollArea *scrollArea() const { return m_scroll; }

    // Every section shown, top to bottom; a section by its collapse key.
    QList<SidebarSection *> sections() const;
    SidebarSection *section(const QString &key) const;
    const QList<ChannelRow *> &channelRows() const { return m_channelRows; }
    const QList<ConversationRow *> &conversationRows() const { return m_conversationRows; }
    const QList<MemberRow *> &memberRows() const { return m_memberRows; }

    const QSet<QString> &collapsed() const { return m_collapsed; }
    void toggle(const QString &key);

    // The invite flow and its alert.
    QCoro::Task<> createInvite();
    const std::optional<QString> &inviteCode() const { return m_inviteCode; }
    QMessageBox *inviteAlert() const { return m_inviteAlert; }

    // The focusable controls, top to bottom, for the window's Tab order.
    QList<QWidget *> focusOrder() const;

signals:
    void focusOrderChanged();

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QWidget *buildHeader();
    void applyTheme();
    void refreshTitle();
    void scheduleRebuild();
    void rebuild();
    void rebuildChannels();
    // Who is in a voice channel's room, listed under its row.
    QWidget *voiceOccupants(const QString &channelId);
    void rebuildConversations();
    void rebuildMembers();
    void refreshChannelRows();
    void refreshConversationRows();
    SidebarSection *addSection(QVBoxLayout *into, const QString &key, const QString &title);
    QToolButton *newChannelMenu(const std::optional<QString> &categoryId, bool withCategoryItems,
                                const std::optional<ChannelCategory> &category);
    void showInviteAlert();
    // The signed-in server's address, as invite links name it.
    QString inviteServer() const;
    void restoreFocus(const QString &focusKey);
    QString focusedKey() const;

    AppState &m_state;
    AuthStore &m_auth;
    SidebarBindings m_bindings;
    QSet<QString> m_collapsed;
    std::optional<QString> m_inviteCode;
    QPointer<QMessageBox> m_inviteAlert;

    QLabel *m_title = nullptr;
    QToolButton *m_workspaceSettings = nullptr;
    QPushButton *m_invite = nullptr;
    QPushButton *m_search = nullptr;
    QScrollArea *m_scroll = nullptr;
    QWidget *m_content = nullptr;
    QVBoxLayout *m_channelBox = nullptr;
    QPushButton *m_newCategory = nullptr;
    QVBoxLayout *m_dmBox = nullptr;
    QVBoxLayout *m_memberBox = nullptr;
    UserBar *m_userBar = nullptr;

    QList<SidebarSection *> m_channelSections;
    QList<SidebarSection *> m_dmSections;
    QList<SidebarSection *> m_memberSections;
    QList<ChannelRow *> m_channelRows;
    QList<ConversationRow *> m_conversationRows;
    QList<MemberRow *> m_memberRows;

    // What the lists were last built from, so that unrelated changes (a
    // presence update, a new message) do not rebuild them.
    struct ChannelInputs {
        QList<Channel> channels;
        QList<ChannelCategory> categories;
        bool admin = false;
        bool built = false;
        bool operator==(const ChannelInputs &) const = default;
    };
    ChannelInputs m_channelInputs;
    QStringList m_builtConversationIds;
    QList<Author> m_builtPeople;
    bool m_conversationsBuilt = false;
    QList<Member> m_builtMembers;
    bool m_membersBuilt = false;
    bool m_rebuildPending = false;
};
