#pragma once

#include "core/APIError.h"
#include "core/Session.h"
#include "core/Wire.h"
#include "voice/VoiceService.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class APIClient;
class AuthStore;
class Clock;
class DelayedJob;
class LocalCopy;
class NotificationThrottle;
class Outbox;
class Notifier;
class QueuedChanges;
struct ReactionUpdatedEvent;
class WSClient;

using CountMap = QHash<QString, qint64>;
using VoiceUserMap = QHash<QString, QSet<QString>>;

// What AppState uses besides the session store; tests replace them.
struct AppStateServices {
    Notifier *notifier = nullptr; // absent: desktop notifications over D-Bus
    Clock *clock = nullptr;       // absent: the system clock and Qt timers
    // The signed-in session; absent: the session store's.
    std::function<std::optional<Session>()> session;
    // The media engine, preferences, screen lister and chime of the voice service.
    VoiceServiceServices voice;
    // Where the account's local copy lives; empty: no local copy.
    QString localCopyFolder;
    // The copy's bound in bytes; 0: the store's default.
    qint64 localCopyMaxBytes = 0;
};

// Everything the signed-in window shows, and every chat operation: loading
// and navigation, realtime events, outgoing messages, administration and
// search. Lives on the main thread; operations are coroutines that suspend
// only while a request is in flight, and record failures in lastError.
class AppState : public QObject {
    Q_OBJECT
    Q_PROPERTY(QList<Server> servers READ servers NOTIFY serversChanged)
    Q_PROPERTY(
        std::optional<Server> currentSummary READ currentSummary NOTIFY currentSummaryChanged)
    Q_PROPERTY(
        std::optional<ServerDetail> currentServer READ currentServer NOTIFY currentServerChanged)
    Q_PROPERTY(QList<Channel> channels READ channels NOTIFY channelsChanged)
    Q_PROPERTY(
        std::optional<Channel> currentChannel READ currentChannel NOTIFY currentChannelChanged)
    Q_PROPERTY(QList<Message> messages READ messages NOTIFY messagesChanged)
    Q_PROPERTY(QList<DMConversation> conversations READ conversations NOTIFY conversationsChanged)
    Q_PROPERTY(std::optional<DMConversation> activeConversation READ activeConversation NOTIFY
                   activeConversationChanged)
    Q_PROPERTY(QList<DMMessage> dmMessages READ dmMessages NOTIFY dmMessagesChanged)
    Q_PROPERTY(std::optional<Message> threadParent READ threadParent NOTIFY threadParentChanged)
    Q_PROPERTY(QList<Message> threadMessages READ threadMessages NOTIFY threadMessagesChanged)
    Q_PROPERTY(bool isLoadingThread READ isLoadingThread NOTIFY threadLoadingChanged)
    Q_PROPERTY(bool threadLoadFailed READ threadLoadFailed NOTIFY threadLoadingChanged)
    Q_PROPERTY(QStringList typingUsers READ typingUsers NOTIFY typingUsersChanged)
    Q_PROPERTY(CountMap unread READ unread NOTIFY unreadChanged)
    Q_PROPERTY(CountMap mentionUnread READ mentionUnread NOTIFY mentionUnreadChanged)
    Q_PROPERTY(CountMap dmUnread READ dmUnread NOTIFY dmUnreadChanged)
    Q_PROPERTY(VoiceUserMap voiceUsers READ voiceUsers NOTIFY voiceUsersChanged)
    Q_PROPERTY(QList<Group> groups READ groups NOTIFY groupsChanged)
    Q_PROPERTY(QList<Message> searchResults READ searchResults NOTIFY searchResultsChanged)
    Q_PROPERTY(bool isSearching READ isSearching NOTIFY isSearchingChanged)
    Q_PROPERTY(std::optional<QString> lastError READ lastError NOTIFY lastErrorChanged)
    Q_PROPERTY(std::optional<Channel> activeVoiceChannel READ activeVoiceChannel NOTIFY
                   activeVoiceChannelChanged)
    Q_PROPERTY(bool bootstrapped READ bootstrapped NOTIFY bootstrappedChanged)
    Q_PROPERTY(bool isDmActive READ isDmActive NOTIFY activeConversationChanged)
    Q_PROPERTY(bool isOwnerOrAdmin READ isOwnerOrAdmin NOTIFY isOwnerOrAdminChanged)
    Q_PROPERTY(QString typingLabel READ typingLabel NOTIFY typingUsersChanged)
    Q_PROPERTY(bool historyComplete READ historyComplete NOTIFY historyPagingChanged)
    Q_PROPERTY(bool isLoadingOlder READ isLoadingOlder NOTIFY historyPagingChanged)
    Q_PROPERTY(bool dmHistoryComplete READ dmHistoryComplete NOTIFY dmHistoryPagingChanged)
    Q_PROPERTY(bool isLoadingOlderDm READ isLoadingOlderDm NOTIFY dmHistoryPagingChanged)

public:
    static constexpr std::chrono::milliseconds kTypingExpiry{4000};
    static constexpr std::chrono::milliseconds kTypingThrottle{2000};
    // A channel's first answer holds at most this many messages; a shorter
    // one is the whole history.
    static constexpr int kFirstHistoryAnswer = 500;
    // Older messages are asked for in pages of this size.
    static constexpr int kHistoryPage = 100;
    // The longest content (the HTML, counted as the server counts it) a
    // message may have: the local server's documented limit. The server
    // does not announce it, so the client keeps the same figure.
    static constexpr int kMaxMessageLength = 40000;
    // A message sent on the socket whose echo has not come back after this
    // becomes unsent, like one whose socket closed before the echo.
    static constexpr std::chrono::milliseconds kEchoTimeout{15000};

    explicit AppState(AuthStore &auth, AppStateServices services = {}, QObject *parent = nullptr);
    ~AppState() override;

    // ---- observable state ----
    const QList<Server> &servers() const { return m_servers; }
    const std::optional<Server> &currentSummary() const { return m_currentSummary; }
    const std::optional<ServerDetail> &currentServer() const { return m_currentServer; }
    const QList<Channel> &channels() const { return m_channels; }
    const std::optional<Channel> &currentChannel() const { return m_currentChannel; }
    const QList<Message> &messages() const { return m_messages; }
    const QList<DMConversation> &conversations() const { return m_conversations; }
    const std::optional<DMConversation> &activeConversation() const { return m_activeConversation; }
    const QList<DMMessage> &dmMessages() const { return m_dmMessages; }
    const std::optional<Message> &threadParent() const { return m_threadParent; }
    const QList<Message> &threadMessages() const { return m_threadMessages; }
    // The open thread's replies are on their way / could not be loaded.
    bool isLoadingThread() const { return m_loadingThread; }
    bool threadLoadFailed() const { return m_threadLoadFailed; }
    const QStringList &typingUsers() const { return m_typingUsers; }
    const CountMap &unread() const { return m_unread; }
    const CountMap &mentionUnread() const { return m_mentionUnread; }
    const CountMap &dmUnread() const { return m_dmUnread; }
    const VoiceUserMap &voiceUsers() const { return m_voiceUsers; }
    const QList<Group> &groups() const { return m_groups; }
    const QList<Message> &searchResults() const { return m_searchResults; }
    bool isSearching() const { return m_isSearching; }
    const std::optional<QString> &lastError() const { return m_lastError; }
    const std::optional<Channel> &activeVoiceChannel() const { return m_activeVoiceChannel; }
    bool bootstrapped() const { return m_bootstrapped; }
    bool hasLocalCopy() const { return m_copy != nullptr; }
    // Signing out: the account's local copy and outbox go with the session.
    void eraseLocalCopy();
    const QString &localCopyFolder() const { return m_services.localCopyFolder; }
    // Bytes the copy takes on the disk; 0 without one.
    qint64 localCopyBytes() const;
    qint64 localCopyLimit() const;
    void setLocalCopyLimit(qint64 bytes);
    // Forgets what was seen; unsent messages stay in the outbox.
    void clearLocalCopy();
    bool isDmActive() const { return m_activeConversation.has_value(); }
    // The open channel's messages reach back to its first one.
    bool historyComplete() const { return m_historyComplete; }
    bool isLoadingOlder() const { return m_loadingOlder; }
    bool dmHistoryComplete() const { return m_dmHistoryComplete; }
    bool isLoadingOlderDm() const { return m_loadingOlderDm; }
    bool isOwnerOrAdmin() const;
    QString typingLabel() const;
    // Why a message with this content cannot be sent (it is too long), or
    // nothing when it can.
    static std::optional<QString> messageRefusal(const QString &content);
    // Whether a composer may send this message; when not, lastError says why.
    bool acceptsMessage(const QString &html, const QString &plain);

    WSClient &ws() const { return *m_ws; }
    // The socket was lost, or its first attempt failed, and is not back yet;
    // not while the first connection is still being made.
    bool isOffline() const;
    VoiceService &voice() const { return *m_voice; }
    APIClient &api() const;
    std::optional<Session> session() const;

    // Set by a successful joinVoice, cleared by leaveVoice.
    void setActiveVoiceChannel(std::optional<Channel> channel);

    // ---- voice ----
    // Joins the channel's voice room; the channel becomes activeVoiceChannel
    // when this join is still the newest one once it has succeeded.
    QCoro::Task<> joinVoice(Channel channel);
    // Leaves the voice room and forgets activeVoiceChannel.
    QCoro::Task<> leaveVoice();
    // The window clears the error once it has been shown.
    void clearLastError();
    // Screens that send their own requests (uploads) report failures here.
    void reportError(const QString &text) { setLastError(text); }

    // ---- loading and navigation ----
    QCoro::Task<> bootstrap();
    QCoro::Task<> loadServers();
    // refreshCopy: the workspace the local copy showed, loaded afresh.
    QCoro::Task<> selectServer(Server server, bool refreshCopy = false);
    QCoro::Task<> loadConversations(std::optional<QString> serverID);
    QCoro::Task<> selectChannel(Channel channel);
    QCoro::Task<> loadGroups();
    QCoro::Task<> openThread(Message parent);
    // Puts the page of messages just older than the oldest loaded one in front
    // of `messages`. One request at a time; an answer for a channel the user
    // has left is dropped. True when it made progress (older messages, or the
    // start of the channel reached).
    QCoro::Task<bool> loadOlderMessages();
    // The same for the open direct conversation.
    QCoro::Task<bool> loadOlderDmMessages();
    // Opens the message's channel and loads older pages until the message (or
    // a thread reply's first message) is there, waiting for a page already on
    // its way; then asks the list to show it.
    QCoro::Task<bool> revealMessage(Message message);
    // Closes the open thread: no parent, no replies.
    void closeThread();
    QCoro::Task<> openDm(DMConversation conversation);
    QCoro::Task<> openDm(QString userId);
    std::optional<QUrl> avatarURL(const std::optional<QString> &path) const;
    // A body reduced to plain text (notifications, the edit field); reads no state.
    static QString htmlToText(const QString &html);
    std::optional<QUrl> fileURL(const std::optional<QString> &path) const;
    // The "Authorization" header value for downloading `url`: the access
    // token for a file of the signed-in server's own origin, empty for any
    // other address.
    QByteArray fileAuthorization(const QUrl &url) const;

    // ---- realtime events ----
    // Applies one event; the socket's events each reach it as their own
    // queued main-thread job.
    void handle(const QString &type, const QJsonObject &data);

    // ---- outgoing ----
    void sendMessage(const QString &html, const QString &plain,
                     const std::optional<UploadedFile> &attachment);
    QCoro::Task<> sendDm(QString html, QString plain, std::optional<UploadedFile> attachment);
    QCoro::Task<> sendThreadReply(QString html, QString plain);
    // Edits, deletions and reactions made while the socket is down (or not
    // confirmed before it closed) show at once and wait in the outbox, in
    // the order made, behind the messages written before them; a change to
    // a message still in the outbox changes that entry. A change the server
    // refuses is taken back and lastError says so.
    // False when the text cannot be sent (too long: messageRefusal says why).
    bool editMessage(const Message &message, const QString &html);
    void deleteMessage(const Message &message);
    // A change of the message waits to be sent or confirmed.
    bool hasQueuedChange(const QString &messageId) const;
    void toggleReaction(const Message &message, const QString &emoji);
    void sendTyping();
    // Typing in the open thread: a signal for the thread's channel, whatever
    // the chat pane shows.
    void sendThreadTyping();
    void sendPresence(const QString &status);
    // A channel message or thread reply whose echo did not come back within
    // kEchoTimeout, and a direct message whose request was refused, stay in
    // their list as unsent echoes until retried or discarded; so do queued
    // ones, which are also sent by themselves once the socket is back.
    bool isUnsent(const QString &messageId) const
    {
        return m_unsent.contains(messageId) || m_unsentDms.contains(messageId) ||
               isQueued(messageId);
    }
    // A message written while the socket was down (or in flight when it
    // closed, or kept in the outbox by an earlier run): it is sent, under its
    // nonce, as soon as the socket connects.
    bool isQueued(const QString &messageId) const
    {
        return m_queued.contains(messageId) || m_queuedDms.contains(messageId);
    }
    // Sends an unsent echo again, or once the socket is back while it is down.
    void retryMessage(const QString &messageId);
    // Removes an unsent echo from its list.
    void discardMessage(const QString &messageId);
    Message pendingMessage(const QString &content, const QString &channelId,
                           const std::optional<QString> &parentId,
                           const std::optional<UploadedFile> &attachment) const;

    // ---- administration and search ----
    QCoro::Task<> createCategory(QString name);
    QCoro::Task<> renameCategory(QString categoryId, QString name);
    QCoro::Task<> deleteCategory(QString categoryId);
    QCoro::Task<> createChannel(QString name, QString type, std::optional<QString> categoryId);
    QCoro::Task<> deleteChannel(Channel channel);
    QCoro::Task<> createWorkspace(QString name);
    // The operations below that answer true/false or an optional report
    // whether the server accepted them (a failure also sets lastError), so
    // that a sheet never shows a refused change as done.
    QCoro::Task<bool> createGroup(QString name, QString color);
    QCoro::Task<bool> renameGroup(Group group, QString name);
    QCoro::Task<bool> deleteGroup(Group group);
    // The member ids; absent when the request failed. Empty without a workspace.
    QCoro::Task<std::optional<QStringList>> groupMembers(Group group);
    QCoro::Task<bool> addGroupMember(Group group, QString userId);
    QCoro::Task<bool> removeGroupMember(Group group, QString userId);
    // The access list; absent when the request failed (an empty list would
    // read as "open to everyone"). Empty without a workspace.
    QCoro::Task<std::optional<QList<AccessPrincipal>>> channelAccess(Channel channel);
    QCoro::Task<bool> setChannelAccess(Channel channel, QList<AccessPrincipal> principals);
    // Only the answer of the latest search is applied.
    QCoro::Task<> search(QString query);
    // Accepts an invite code and selects the workspace it leads to.
    QCoro::Task<bool> joinWorkspace(QString code);

    // Test seams: contents put in place without a server.
    void setContentsForTesting(QList<Channel> channels, std::optional<Channel> currentChannel,
                               QList<Message> messages);
    void setThreadForTesting(std::optional<Message> parent, QList<Message> replies);
    void setConversationsForTesting(QList<DMConversation> conversations,
                                    std::optional<DMConversation> active,
                                    QList<DMMessage> messages);
    void setServerForTesting(std::optional<Server> summary, std::optional<ServerDetail> detail);

signals:
    void serversChanged();
    void currentSummaryChanged();
    void currentServerChanged();
    void channelsChanged();
    void currentChannelChanged();
    void messagesChanged();
    // Row-level changes of `messages`, each followed by messagesChanged: a
    // list view can follow them without rebuilding. "AboutTo" signals come
    // before the list changes, the others after.
    void messageAboutToBeInserted(int index);
    void messageInserted(int index);
    void messageAboutToBeRemoved(int index);
    void messageRemoved(int index);
    void messageReplaced(int index);
    void messagesAboutToBeReset();
    void messagesReset();
    // Older messages put in front of the list: `count` rows at the top.
    void messagesAboutToBePrepended(int count);
    void messagesPrepended(int count);
    void historyPagingChanged();
    // A list showing `messages` should bring this message into view.
    void messageRevealRequested(const QString &messageId);
    // An echo became unsent, or was sent again.
    void unsentChanged(const QString &messageId);
    void conversationsChanged();
    void activeConversationChanged();
    void dmMessagesChanged();
    void dmHistoryPagingChanged();
    void threadParentChanged();
    void threadMessagesChanged();
    void threadLoadingChanged();
    void typingUsersChanged();
    void unreadChanged();
    void mentionUnreadChanged();
    void dmUnreadChanged();
    void voiceUsersChanged();
    void groupsChanged();
    void searchResultsChanged();
    void isSearchingChanged();
    void lastErrorChanged();
    void activeVoiceChannelChanged();
    void bootstrappedChanged();
    void isOwnerOrAdminChanged();

private:
    void fail(const APIError &error);
    QCoro::Task<> reload();
    void scheduleReload();

    // realtime rules
    // `nonce`: the one the server echoed, when the message is the user's own.
    void appendMessage(const Message &message, const QString &nonce = QString());
    void onThreadNew(const Message &reply, const QString &nonce);
    void onDmNew(const DMMessage &message, const QString &nonce = QString());
    void awaitConversation(const DMMessage &message);
    QCoro::Task<> loadNewConversations();
    // A channel of one of the user's workspaces: the open workspace's, or one
    // learnt by checking the others.
    bool isKnownChannel(const QString &channelId) const;
    QString channelName(const QString &channelId) const;
    void awaitChannel(const Message &message);
    QCoro::Task<> loadOtherChannels();
    void onTyping(const TypingEvent &event);
    void onDmTyping(const QJsonObject &data);
    // The name shows as typing until kTypingExpiry after its last signal.
    void showTyping(const QString &name);
    // `source`: the channel or conversation, whose notifications are coalesced.
    void notify(const QString &source, const QString &title, const QString &body);
    QString senderName(const Author &author) const;
    bool isOwnUser(const QString &userId) const;

    // setters that notify
    void setServers(QList<Server> servers);
    void setCurrentSummary(std::optional<Server> summary);
    void setCurrentServer(std::optional<ServerDetail> detail);
    void setChannels(QList<Channel> channels);
    void setCurrentChannel(std::optional<Channel> channel);
    void setMessages(QList<Message> messages);
    void insertMessage(const Message &message);
    void insertMessageAt(qsizetype index, const Message &message);
    void reconcileMessages(const QList<Message> &target);
    void showLocalCopy();
    void replaceMessage(qsizetype index, const Message &message);
    void removeMessageAt(qsizetype index);
    void prependMessages(QList<Message> older);
    void setHistoryPaging(bool complete, bool loading);
    void setDmHistoryPaging(bool complete, bool loading);
    void clearTyping();
    // Puts the message in the outbox under its echo's nonce, then sends it
    // or, with the socket down, queues it.
    void sendOrKeep(const Message &echo, QJsonObject data);
    // Sends an echo's event and waits for the echo for at most kEchoTimeout.
    void sendAwaitingEcho(const Message &echo, const QJsonObject &data);
    void keepUnsent(const Message &echo, const QJsonObject &data);
    // An unsent or queued echo is on its way again: its row redraws.
    void showSending(const QString &echoId);
    // Posts a direct message shown as `echo`; the server's copy replaces the
    // echo, a failure leaves it unsent.
    QCoro::Task<> postDm(DMMessage echo, QJsonObject body);
    void retryDm(const QString &id);
    void discardDm(const QString &id);
    // The user's own message came back: the id of the echo it confirms (by
    // nonce, or by content from a server that echoes none), which is no
    // longer waited for, or empty.
    QString settleEcho(const Message &arrived, const QString &nonce);
    // An echo confirmed or discarded: out of every list of what is owed.
    void forgetOutgoing(const QString &echoId);
    void forgetOutgoingDm(const QString &echoId);
    // These were in flight when the socket closed: their echoes may never
    // come, so they are sent again, under the same nonce, once it is back.
    void failEchoes(const QStringList &ids);
    // The outbox kept by an earlier run becomes queued echoes.
    void restoreOutbox();
    // Changes to sent messages (AppStateQueuedActions.cpp).
    void queueChange(const QString &type, const Message &message, const QString &content,
                     const QString &emoji);
    // A queued echo's text changes before it leaves; false when it is not queued.
    bool rewriteQueuedMessage(const QString &echoId, const QString &html);
    void sendChange(const QString &nonce);
    // Sends a queued change whose message the server knows; false when
    // `nonce` is not a change's.
    bool sendQueuedChange(const QString &nonce);
    // The changes in flight when the socket closed: shown, and sent again.
    QStringList changesInFlight() const;
    void requeueChanges(const QStringList &nonces);
    // Shows a change on the rows of its message, or takes it back.
    void showChange(const QString &nonce);
    void undoChange(const QString &nonce);
    // What a reload brings is shown with the changes still owed.
    void applyQueuedChanges(QList<Message> &messages) const;
    std::optional<Message> withQueuedChanges(Message message) const;
    // The server's word on a change: its event (confirmed) or its error
    // (refused: taken back, and said).
    void settleChange(const QString &type, const QString &messageId,
                      const std::function<bool(const QString &, const QString &)> &confirms);
    void settleEdit(const Message &updated);
    void settleReactions(const ReactionUpdatedEvent &event);
    // Whether the error named a change of ours.
    bool refuseChange(const QString &nonce, const QString &code, const QString &reason);
    // A message the changes were waiting for is on the server: they name its
    // id from now on, and its text is made what the user last wrote.
    void resolveChangeTargets(const QString &echoId, const Message &arrived,
                              const QString &wantedContent);
    QString owedContent(const QString &echoId) const;
    // The socket connected: everything queued leaves, oldest first.
    void sendQueued();
    QCoro::Task<> postQueuedDms(QList<QString> echoIds);
    // The echoes of a channel (or, with a parent, a thread) still owed, in
    // the order they were written.
    QList<Message> outgoingEchoes(const QString &channelId,
                                  const std::optional<QString> &parentId) const;
    QList<DMMessage> outgoingDmEchoes(const QString &conversationId) const;
    void setConversations(QList<DMConversation> conversations);
    void setActiveConversation(std::optional<DMConversation> conversation);
    void setDmMessages(QList<DMMessage> messages);
    void setThreadParent(std::optional<Message> parent);
    void setThreadMessages(QList<Message> messages);
    void setThreadLoading(bool loading, bool failed);
    void setGroups(QList<Group> groups);
    void setSearchResults(QList<Message> results);
    void setSearching(bool searching);
    void setLastError(std::optional<QString> error);

    // the message-id index of `messages`, so that a burst of events stays
    // linear: counts per id and the number of pending echoes
    void rebuildMessageIndex();
    void indexMessage(const Message &message, int delta);

    QString serverPath(const QString &suffix) const;

    AuthStore &m_auth;
    AppStateServices m_services;
    std::unique_ptr<Clock> m_ownClock;
    std::unique_ptr<Notifier> m_ownNotifier;
    Clock *m_clock = nullptr;
    Notifier *m_notifier = nullptr;
    std::unique_ptr<NotificationThrottle> m_notifications;
    std::unique_ptr<LocalCopy> m_copy;
    // The channel whose rows came from the local copy until its history arrives.
    QString m_channelFromCopy;
    // The start showed the local copy: the first answers refresh it.
    bool m_refreshFromCopy = false;
    WSClient *m_ws = nullptr;
    VoiceService *m_voice = nullptr;

    QList<Server> m_servers;
    std::optional<Server> m_currentSummary;
    std::optional<ServerDetail> m_currentServer;
    QList<Channel> m_channels;
    std::optional<Channel> m_currentChannel;
    QList<Message> m_messages;
    QList<DMConversation> m_conversations;
    std::optional<DMConversation> m_activeConversation;
    QList<DMMessage> m_dmMessages;
    std::optional<Message> m_threadParent;
    QList<Message> m_threadMessages;
    bool m_loadingThread = false;
    bool m_threadLoadFailed = false;
    QStringList m_typingUsers;
    CountMap m_unread;
    CountMap m_mentionUnread;
    CountMap m_dmUnread;
    VoiceUserMap m_voiceUsers;
    // Statuses the socket announced since it last connected, by user id: they
    // are newer than a workspace's member list that arrives after them.
    QHash<QString, QString> m_presenceSinceConnect;
    QList<Group> m_groups;
    QList<Message> m_searchResults;
    bool m_isSearching = false;
    std::optional<QString> m_lastError;
    std::optional<Channel> m_activeVoiceChannel;
    bool m_bootstrapped = false;
    bool m_ownerOrAdmin = false;

    QHash<QString, std::shared_ptr<DelayedJob>> m_typingTimers;
    std::optional<std::chrono::steady_clock::time_point> m_lastTypingSent;
    std::optional<std::chrono::steady_clock::time_point> m_lastThreadTypingSent;

    QHash<QString, int> m_messageIds;
    int m_pendingEchoes = 0;

    // Echoes whose "message.send" found the socket down, with what to send.
    struct Unsent {
        Message echo;
        QJsonObject data;
    };
    QHash<QString, Unsent> m_unsent;
    // Direct-message echoes whose request failed, with the body to post again.
    struct UnsentDm {
        DMMessage echo;
        QJsonObject body;
    };
    QHash<QString, UnsentDm> m_unsentDms;
    // Echoes waiting for the socket, by id; the outbox keeps their order.
    QHash<QString, Unsent> m_queued;
    QHash<QString, UnsentDm> m_queuedDms;
    std::unique_ptr<Outbox> m_outbox;
    std::unique_ptr<QueuedChanges> m_changes;
    // The socket has been lost (or failed) at least once.
    bool m_socketLost = false;
    // Echoes whose "message.send" went out and has not come back yet.
    struct InFlight {
        Message echo;
        QJsonObject data;
        std::shared_ptr<DelayedJob> timeout;
    };
    QHash<QString, InFlight> m_inFlight;

    // Paging of the open channel's history; the generation changes with
    // every channel selection so that late pages are recognised.
    bool m_historyComplete = false;
    bool m_loadingOlder = false;
    // Paging of the open conversation: its generation changes with every
    // open, so a page for a conversation left meanwhile is dropped.
    bool m_dmHistoryArrived = false;
    bool m_dmHistoryComplete = false;
    bool m_loadingOlderDm = false;
    quint64 m_dmGeneration = 0;
    quint64 m_historyGeneration = 0;
    quint64 m_searchGeneration = 0;

    // Direct messages of conversations not in the list yet, kept while the
    // list is fetched again; bounded, so that a flood cannot grow it.
    static constexpr qsizetype kMaxAwaitingConversation = 200;
    QList<DMMessage> m_dmAwaitingConversation;
    bool m_loadingNewConversations = false;

    // Messages of channels not in the open workspace, kept while the user's
    // workspaces are checked for them (bounded); the channels found there,
    // by id with their names; and ids that no workspace of the user's has,
    // dropped at once until the channel structure changes.
    QList<Message> m_awaitingChannel;
    bool m_loadingOtherChannels = false;
    QHash<QString, QString> m_otherChannels;
    static constexpr qsizetype kMaxForeignChannels = 1000;
    QSet<QString> m_foreignChannels;
};
