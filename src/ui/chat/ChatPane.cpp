/*
 * Builds and drives the chat area: a header, a stack holding the channel and direct-message lists,
 * a typing line, an attachment row and a composer, with a voice panel beside them for voice
 * channels. Everything is keyed by m_key, a "c:"- or "d:"-prefixed id of the open channel or
 * conversation, so drafts, waiting attachments and running uploads stay with the place they were
 * made in. AppState signals drive targetChanged, which saves the old draft and reading position,
 * loads the new draft and refreshes every part; historyArrived then places the scroll. Uploads run
 * as coroutines that record progress per key and leave an attached file for the next send.
 */
#include "ui/chat/ChatPane.h"

#include "core/APIClient.h"
#include "state/AppState.h"
#include "text/ComposerBar.h"
#include "text/ComposerController.h"
#include "text/ComposerTextView.h"
#include "text/RemoteText.h"
#include "text/RichComposerView.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"
#include "ui/chat/AttachmentRow.h"
#include "ui/chat/ChatHeader.h"
#include "ui/chat/EditMessageSheet.h"
#include "ui/chat/MessageListModel.h"
#include "ui/chat/VoicePanelSlot.h"
#include "ui/voice/VoicePanel.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMimeData>
#include <QPainter>
#include <QScrollBar>
#include <QStackedWidget>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {
// Width of the message column when it sits beside a voice panel; refreshLayout applies it only in
// voice view.
constexpr int kVoiceChatWidth = 320;
// The composer keeps this height; composerBox adds 10 pixels of margin above and below it.
constexpr int kComposerHeight = 92;
} // namespace

ChatPane::ChatPane(AppState &state, UpdateChecker &updates, QWidget *parent)
    : QWidget(parent), m_state(state), m_updates(updates), m_header(new ChatHeader(state, updates)),
      m_voiceSlot(new VoicePanelSlot), m_voiceDivider(new QWidget), m_messageArea(new QWidget),
      m_lists(new QStackedWidget),
      m_channelModel(new MessageListModel(state, MessageListModel::Source::Channel, this)),
      m_dmModel(new MessageListModel(state, MessageListModel::Source::Direct, this)),
      m_channelList(new MessageListView(state, m_channelModel)),
      m_dmList(new MessageListView(state, m_dmModel)), m_typing(new QLabel),
      m_attachmentRow(new AttachmentRow), m_composer(new ComposerBar(u"Message"_s))
{
    setObjectName(u"chatPane"_s);
    setAcceptDrops(true);

    m_channelList->setObjectName(u"messageList"_s);
    m_dmList->setObjectName(u"dmMessageList"_s);
    // The direct-message list does not follow new messages, offers no context menu and gets 6
    // pixels of padding; the channel list keeps its defaults.
    m_dmList->setFollowsNewest(false);
    m_dmList->setOffersMenu(false);
    m_dmList->setVerticalPadding(6);
    // The channel list is the first page and the direct list the second; refreshLayout switches
    // between them by widget, not by index.
    m_lists->addWidget(m_channelList);
    m_lists->addWidget(m_dmList);

    m_typing->setObjectName(u"typingLine"_s);
    m_typing->setFont(ThemeStyle::font(11));
    // Plain text, so names in the typing label are never read as markup.
    m_typing->setTextFormat(Qt::PlainText);
    m_typing->setContentsMargins(18, 0, 18, 2);

    auto *composerBox = new QWidget;
    auto *composerLayout = new QVBoxLayout(composerBox);
    composerLayout->setContentsMargins(14, 10, 14, 10);
    m_composer->setFixedHeight(kComposerHeight);
    composerLayout->addWidget(m_composer);

    auto *area = new QVBoxLayout(m_messageArea);
    area->setContentsMargins(0, 0, 0, 0);
    area->setSpacing(0);
    // Stretch 1 gives the lists all spare height; the typing line, attachment row and composer
    // keep their own heights.
    area->addWidget(m_lists, 1);
    area->addWidget(m_typing);
    area->addWidget(m_attachmentRow);
    area->addWidget(composerBox);

    m_voiceDivider->setFixedWidth(1);
    m_voiceDivider->setAutoFillBackground(true);
    auto *body = new QHBoxLayout;
    body->setContentsMargins(0, 0, 0, 0);
    body->setSpacing(0);
    // The voice slot and the message area share spare width equally unless the message area is
    // fixed to kVoiceChatWidth.
    body->addWidget(m_voiceSlot, 1);
    body->addWidget(m_voiceDivider);
    body->addWidget(m_messageArea, 1);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(m_header);
    column->addLayout(body, 1);

    m_composer->accepts = [this](const QString &html, const QString &text) {
        // Nowhere to send (a workspace without text channels): the text
        // stays, and the user is told why nothing happened.
        if (!m_state.isDmActive() && !m_state.currentChannel()) {
            m_state.reportError(tr("There is no channel to send this message to. Open or create "
                                   "a text channel first; your text stays in the composer."));
            return false;
        }
        // With a target present, AppState decides whether the message may go, and its answer is
        // returned as is.
        return m_state.acceptsMessage(html, text);
    };
    m_composer->onSend = [this](const QString &html, const QString &text) { send(html, text); };
    // Typing notices go straight to AppState; loadDraft mutes this while restoring a draft.
    m_composer->onTyping = [this] { m_state.sendTyping(); };
    m_composer->onAttach = [this] { openFilePicker(); };
    m_composer->onPasteImage = [this](const QByteArray &data, const QString &name,
                                      const QString &mime) {
        // Pasting a picture attaches it in a direct conversation.
        if (m_state.isDmActive())
            uploadData(data, name, mime);
    };
    // Files dropped through the composer take the same path as the file picker.
    m_composer->onDropFile = [this](const QUrl &file) { upload(file.toLocalFile()); };
    ComposerTextView *editor = m_composer->composerView()->editor();
    // The filter on the editor catches Up for editing; the one on its viewport catches file drags,
    // which reach the viewport rather than the editor.
    editor->installEventFilter(this);
    editor->viewport()->installEventFilter(this);

    connect(m_attachmentRow, &AttachmentRow::removeClicked, this,
            &ChatPane::removePendingAttachment);
    connect(m_attachmentRow, &AttachmentRow::cancelClicked, this, &ChatPane::cancelUpload);
    // Only the channel list offers editing; the direct list has its menu turned off.
    connect(m_channelList, &MessageListView::editRequested, this, &ChatPane::openEditor);

    // Channel and conversation changes both go through targetChanged, which works out whether
    // m_key really changed.
    connect(&state, &AppState::currentChannelChanged, this, &ChatPane::targetChanged);
    connect(&state, &AppState::activeConversationChanged, this, &ChatPane::targetChanged);
    connect(&state, &AppState::activeVoiceChannelChanged, this, &ChatPane::refreshLayout);
    connect(&state, &AppState::typingUsersChanged, this, &ChatPane::refreshTyping);
    // After the model and the list have taken the new history in.
    connect(&state, &AppState::messagesReset, this, &ChatPane::historyArrived);
    // Within a screen of the oldest loaded message, the page before it loads;
    // the state asks once at a time and knows when the start is reached.
    const auto nearTop = [this] {
        // Example: with a 600-pixel viewport, a scroll value of 450 asks for the page before; a
        // value of 700 does not.
        if (m_channelList->isVisible() && !m_state.historyComplete() && !m_state.isLoadingOlder() &&
            m_channelList->verticalScrollBar()->value() < m_channelList->viewport()->height())
            m_state.loadOlderMessages();
    };
    connect(m_channelList->verticalScrollBar(), &QScrollBar::valueChanged, this, nearTop);
    // Sets the banner above the oldest message and re-runs nearTop, since after a page arrives the
    // list can still be within a screen of the top and need the next one.
    const auto band = [this, nearTop] {
        const auto &channel = m_state.currentChannel();
        QString text;
        if (m_state.isLoadingOlder())
            text = tr("Loading older messages…");
        else if (m_state.historyComplete() && channel)
            text = tr("This is the start of #%1").arg(RemoteText::line(channel->name));
        m_channelList->setTopBand(text);
        nearTop();
    };
    connect(&state, &AppState::historyPagingChanged, this, band);
    connect(&state, &AppState::currentChannelChanged, this, band);
    // A direct conversation pages back the same way.
    const auto nearDmTop = [this] {
        if (m_dmList->isVisible() && !m_state.dmHistoryComplete() && !m_state.isLoadingOlderDm() &&
            m_dmList->verticalScrollBar()->value() < m_dmList->viewport()->height())
            m_state.loadOlderDmMessages();
    };
    connect(m_dmList->verticalScrollBar(), &QScrollBar::valueChanged, this, nearDmTop);
    const auto dmBand = [this, nearDmTop] {
        const auto &conversation = m_state.activeConversation();
        QString text;
        if (m_state.isLoadingOlderDm())
            text = tr("Loading older messages…");
        else if (m_state.dmHistoryComplete() && conversation)
            text = tr("This is the start of your conversation with %1")
                       .arg(MessageRow::authorName(conversation->user));
        m_dmList->setTopBand(text);
        nearDmTop();
    };
    connect(&state, &AppState::dmHistoryPagingChanged, this, dmBand);
    connect(&state, &AppState::activeConversationChanged, this, dmBand);
    // rowOf gives a negative row for a message not in the loaded model, and then nothing scrolls.
    connect(&state, &AppState::messageRevealRequested, this, [this](const QString &id) {
        const int row = m_channelModel->rowOf(id);
        if (row >= 0)
            m_channelList->scrollToRow(row, 24);
    });

    // ThemeStyle::follow is given the colours that track the theme: the divider's background and
    // the typing line's dim text, then a repaint for paintEvent's fill.
    ThemeStyle::follow(this, [this] {
        QPalette divider = m_voiceDivider->palette();
        divider.setColor(QPalette::Window, Theme::border());
        m_voiceDivider->setPalette(divider);
        m_typing->setStyleSheet(u"color: %1;"_s.arg(ThemeStyle::css(Theme::dim())));
        update();
    });

    // m_key is set before the refresh calls, because refreshAttachmentRow and the draft handling
    // look everything up by it.
    m_key = targetKey();
    refreshLayout();
    refreshPlaceholder();
    refreshAttachmentRow();
    refreshTyping();
    // Tab order runs from the channel list to the direct list, then to the composer editor.
    setTabOrder(m_channelList, m_dmList);
    setTabOrder(m_dmList, editor);
}

ChatPane::~ChatPane()
{
    // Every running upload is cancelled when the pane goes; a ticket held by QPointer may already
    // be gone, hence the check.
    for (const Upload &upload : std::as_const(m_uploads))
        if (upload.ticket)
            upload.ticket->cancel();
}

EditMessageSheet *ChatPane::editSheet() const
{
    // Null once the sheet closes, since it deletes itself on close and m_editSheet is a QPointer.
    return m_editSheet.data();
}

QFileDialog *ChatPane::filePicker() const
{
    return m_picker.data();
}

// A conversation wins over a channel when both are set; example: conversation "42" gives "d:42".
// An empty key means nothing is open, and saveDraft and dragEnterEvent then do nothing.
QString ChatPane::targetKey() const
{
    if (const auto &conversation = m_state.activeConversation())
        return u"d:"_s + conversation->id;
    if (const auto &channel = m_state.currentChannel())
        return u"c:"_s + channel->id;
    return QString();
}

// Never true in a direct conversation or without a channel; true for a channel typed "voice" or
// for the joined voice channel whatever its type.
bool ChatPane::isVoiceView() const
{
    if (m_state.isDmActive())
        return false;
    const auto &channel = m_state.currentChannel();
    if (!channel)
        return false;
    const auto &joined = m_state.activeVoiceChannel();
    return channel->type == QLatin1String("voice") || (joined && joined->id == channel->id);
}

void ChatPane::focusComposer()
{
    m_composer->composerView()->editor()->setFocus(Qt::OtherFocusReason);
}

void ChatPane::setShowVoiceChat(bool show)
{
    // The choice outlives the panel, because refreshLayout passes it to each new VoicePanel it
    // builds.
    m_showVoiceChat = show;
    if (auto *panel = qobject_cast<VoicePanel *>(m_voiceSlot->panel()))
        panel->setShowChat(show);
    refreshLayout();
}

void ChatPane::targetChanged()
{
    const QString key = targetKey();
    // Only a real change moves drafts and anchors; the refreshes below run either way.
    if (key != m_key) {
        // saveDraft also clears the composer, so a target with no draft opens empty.
        saveDraft(m_key);
        // The reading position is stored per channel id (the key without "c:"), and only when
        // leaving a channel; direct conversations keep none.
        if (m_key.startsWith(u"c:"_s) && m_state.currentChannel())
            m_anchors.insert(m_key.mid(2), m_channelList->anchor());
        m_key = key;
        loadDraft(key);
        if (key.startsWith(u"c:"_s)) {
            // The count is read before the channel's history clears it.
            m_openingChannel = key.mid(2);
            m_openingUnread = m_state.unread().value(m_openingChannel);
        }
    }
    m_header->refresh();
    refreshLayout();
    refreshPlaceholder();
    refreshAttachmentRow();
    refreshTyping();
}

// Runs on messagesReset and acts once per opened channel: m_openingChannel must match the current
// channel and is cleared here, so later resets leave the scroll alone.
void ChatPane::historyArrived()
{
    const auto &channel = m_state.currentChannel();
    if (!channel || channel->id != m_openingChannel)
        return;
    m_openingChannel.clear();
    const int rows = m_channelModel->rowCount();
    const qint64 unread = m_openingUnread;
    m_openingUnread = 0;
    // Example: 50 loaded rows and 3 unread put the divider and the scroll at row 47, the first
    // unread. With 0 unread, or more unread than rows loaded, the saved anchor is restored
    // instead, if there is one.
    if (unread > 0 && unread <= rows) {
        // Opens at the first message not read yet, under a divider.
        m_channelModel->setDividerRow(int(rows - unread));
        m_channelList->scrollToRow(int(rows - unread), 24);
        return;
    }
    const auto saved = m_anchors.constFind(channel->id);
    if (saved != m_anchors.constEnd())
        m_channelList->restore(*saved);
}

void ChatPane::refreshLayout()
{
    const bool dm = m_state.isDmActive();
    // The cast only gives the conditional's two branches one type.
    m_lists->setCurrentWidget(dm ? static_cast<QWidget *>(m_dmList) : m_channelList);
    const bool voice = isVoiceView();
    m_voiceSlot->setVisible(voice);
    // isVoiceView guarantees a current channel here. The panel is rebuilt only for a different
    // channel id, so refreshes for the same channel keep the existing panel.
    if (voice && m_state.currentChannel()->id != m_voicePanelChannel) {
        const Channel channel = *m_state.currentChannel();
        auto *panel = new VoicePanel(m_state, channel, m_showVoiceChat);
        connect(panel, &VoicePanel::showChatChanged, this, &ChatPane::setShowVoiceChat);
        m_voiceSlot->setPanel(panel);
        m_voicePanelChannel = channel.id;
    }
    // In voice view the message column shows only while the chat is on; outside voice view it
    // always shows.
    m_voiceDivider->setVisible(voice && m_showVoiceChat);
    m_messageArea->setVisible(!voice || m_showVoiceChat);
    if (voice) {
        m_messageArea->setFixedWidth(kVoiceChatWidth);
    } else {
        // Lifts the fixed width that voice view set.
        m_messageArea->setMinimumWidth(0);
        m_messageArea->setMaximumWidth(QWIDGETSIZE_MAX);
    }
}

void ChatPane::refreshPlaceholder()
{
    QString placeholder;
    // Placeholders are "Message @" plus the other user's name, "Message #" plus the channel name,
    // or plain "Message" with nothing open; the editor's accessible name follows it.
    if (m_state.isDmActive()) {
        const auto &conversation = m_state.activeConversation();
        placeholder = u"Message @"_s +
                      (conversation ? MessageRow::authorName(conversation->user) : QString());
    } else if (const auto &channel = m_state.currentChannel()) {
        placeholder = u"Message #"_s + RemoteText::line(channel->name);
    } else {
        placeholder = u"Message"_s;
    }
    m_composer->setPlaceholder(placeholder);
    m_composer->composerView()->editor()->setAccessibleName(placeholder);
}

void ChatPane::refreshTyping()
{
    const QString label = m_state.typingLabel();
    RemoteText::setLabel(m_typing, label);
    // The line collapses when nobody is typing.
    m_typing->setVisible(!label.isEmpty());
}

std::optional<UploadedFile> ChatPane::pendingAttachment() const
{
    // Looked up by m_key, so switching target shows that target's waiting file, if any.
    const auto it = m_attachments.constFind(m_key);
    if (it == m_attachments.constEnd())
        return std::nullopt;
    return *it;
}

void ChatPane::removePendingAttachment()
{
    m_attachments.remove(m_key);
    refreshAttachmentRow();
}

bool ChatPane::isUploading() const
{
    return m_uploads.contains(m_key);
}

// Only the open target's upload is cancelled; sendUpload then sees the cancelled ticket and
// reports no error.
void ChatPane::cancelUpload()
{
    const auto it = m_uploads.constFind(m_key);
    if (it != m_uploads.constEnd() && it->ticket)
        it->ticket->cancel();
}

void ChatPane::refreshAttachmentRow()
{
    const auto upload = m_uploads.constFind(m_key);
    const auto waiting = pendingAttachment();
    // A running upload takes precedence over a waiting file for the same key. allowsEmptySend is
    // true only while a file waits, so it can be sent without text.
    if (upload != m_uploads.constEnd())
        m_attachmentRow->showUploading(upload->filename, upload->sent, upload->total);
    else if (waiting)
        m_attachmentRow->showWaiting(waiting->filename);
    m_attachmentRow->setVisible(upload != m_uploads.constEnd() || waiting.has_value());
    m_composer->allowsEmptySend = waiting.has_value();
}

void ChatPane::saveDraft(const QString &key)
{
    // An empty key has nowhere to keep a draft, and the composer is then left as is.
    if (key.isEmpty())
        return;
    ComposerController *controller = m_composer->controller();
    // The draft is stored as HTML so formatting survives; an empty composer drops any older draft
    // for this key.
    if (controller->hasText())
        m_drafts.insert(key, m_composer->composerView()->editor()->toHtml());
    else
        m_drafts.remove(key);
    controller->clear();
}

// A key without a draft returns at once, leaving the composer that saveDraft cleared.
void ChatPane::loadDraft(const QString &key)
{
    const auto it = m_drafts.constFind(key);
    if (it == m_drafts.constEnd())
        return;
    ComposerController *controller = m_composer->controller();
    m_composer->composerView()->editor()->setHtml(*it);
    m_composer->composerView()->editor()->moveCursor(QTextCursor::End);
    // A restored draft is not typing: no signal goes out for it.
    const auto typing = controller->onTextChange;
    controller->onTextChange = nullptr;
    // textDidChange lets the controller take in the restored text, so hasText sees it, while
    // onTextChange is null.
    controller->textDidChange();
    controller->onTextChange = typing;
}

void ChatPane::send(const QString &html, const QString &text)
{
    // The attachment is read before it is removed and travels with this send; this key's draft
    // goes too.
    const std::optional<UploadedFile> attachment = pendingAttachment();
    m_attachments.remove(m_key);
    m_drafts.remove(m_key);
    if (m_state.isDmActive())
        m_state.sendDm(html, text, attachment);
    else
        m_state.sendMessage(html, text, attachment);
    refreshAttachmentRow();
}

void ChatPane::openFilePicker()
{
    // One picker at a time: m_picker is a QPointer and becomes null when the dialog deletes itself
    // on close.
    if (m_picker)
        return;
    auto *picker = new QFileDialog(window(), tr("Attach a file"));
    picker->setObjectName(u"filePicker"_s);
    picker->setFileMode(QFileDialog::ExistingFile);
    picker->setWindowModality(Qt::WindowModal);
    picker->setAttribute(Qt::WA_DeleteOnClose);
    connect(picker, &QFileDialog::fileSelected, this,
            [this](const QString &path) { upload(path); });
    m_picker = picker;
    // open() returns at once; a chosen path arrives later through fileSelected.
    picker->open();
}

void ChatPane::openEditor(const Message &message)
{
    // A second request while the sheet is open is ignored.
    if (m_editSheet)
        return;
    auto *sheet = new EditMessageSheet(message, AppState::htmlToText(message.content), window());
    sheet->onSave = [this](const Message &m, const QString &html) {
        // editMessage's answer decides whether the sheet closes.
        return m_state.editMessage(m, html);
    };
    m_editSheet = sheet;
    sheet->open();
}

std::optional<Message> ChatPane::lastOwnMessage() const
{
    const auto session = m_state.session();
    // Nothing without a session or in a direct conversation; otherwise the scan runs from the
    // newest message back and skips ids beginning "pending-".
    if (!session || m_state.isDmActive())
        return std::nullopt;
    const QList<Message> &messages = m_state.messages();
    for (auto it = messages.crbegin(); it != messages.crend(); ++it)
        if (it->author.id == session->userId && !it->id.startsWith(QLatin1String("pending-")))
            return *it;
    return std::nullopt;
}

QCoro::Task<> ChatPane::upload(QString path)
{
    // The key is taken at the start, so the file attaches to the target open when the upload
    // began, even if the user switches before it ends.
    const QString key = m_key;
    FileUpload::Outcome outcome = FileUpload::prepare(path, m_uploadLimit);
    if (!outcome.file) {
        // Refused files are explained; unreadable ones are ignored.
        if (!outcome.error.isEmpty())
            m_state.reportError(outcome.error);
        // uploadFinished fires even when no upload starts, so anything waiting on it sees an end.
        emit uploadFinished();
        co_return;
    }
    co_await sendUpload(key, std::move(*outcome.file));
}

QCoro::Task<> ChatPane::uploadData(QByteArray data, QString filename, QString mime)
{
    // The data is already in memory, so its size is checked directly against the limit.
    if (data.size() > m_uploadLimit) {
        m_state.reportError(tr("“%1” is too large to upload.").arg(filename));
        emit uploadFinished();
        co_return;
    }
    // The key is read when sendUpload is called; pasted data goes as given, without FileUpload's
    // image re-encoding.
    co_await sendUpload(m_key, FileUpload::Prepared{data, filename, mime});
}

QCoro::Task<> ChatPane::sendUpload(QString key, FileUpload::Prepared file)
{
    // self and ticket are QPointers so the code after co_await can tell whether the pane or the
    // ticket was destroyed meanwhile.
    QPointer<ChatPane> self(this);
    QPointer<UploadTicket> ticket = new UploadTicket(this);
    const QString filename = file.filename;
    // Recorded before the request so the row shows progress at once; total starts as the byte
    // count, and a later upload for the same key replaces this entry.
    m_uploads.insert(key, Upload{ticket, filename, 0, file.data.size()});
    connect(ticket, &UploadTicket::progress, this, [this, key, ticket](qint64 sent, qint64 total) {
        auto it = m_uploads.find(key);
        // Progress from a ticket that no longer owns this key's entry is ignored; total changes
        // only for a positive report, and the row redraws only while the key is open.
        if (it == m_uploads.end() || it->ticket != ticket)
            return;
        it->sent = sent;
        if (total > 0)
            it->total = total;
        if (key == m_key)
            refreshAttachmentRow();
    });
    refreshAttachmentRow();
    auto answer =
        co_await m_state.api().upload<UploadedFile>(u"/api/v1/media/upload"_s, std::move(file.data),
                                                    file.filename, file.mime, u"file"_s, ticket);
    if (!self)
        co_return;
    // Read before the ticket is dropped; a cancelled upload ends without an error message.
    const bool cancelled = ticket && ticket->isCancelled();
    // The entry is removed only if it still belongs to this ticket, so a newer upload for the same
    // key keeps its row.
    if (m_uploads.value(key).ticket == ticket)
        m_uploads.remove(key);
    if (ticket)
        ticket->deleteLater();
    if (answer) {
        // Bound to the channel or conversation it was uploaded for.
        m_attachments.insert(key, std::move(answer).value());
    } else if (!cancelled) {
        // failureText may replace m_uploadLimit with the server's limit from a 413 answer, so
        // later files are checked against it before upload.
        m_state.reportError(FileUpload::failureText(answer.error(), filename, m_uploadLimit));
    }
    refreshAttachmentRow();
    emit uploadFinished();
}

QList<QUrl> ChatPane::localFiles(const QMimeData *data)
{
    QList<QUrl> files;
    // Only local file URLs count; null data or data without URLs gives an empty list.
    if (!data || !data->hasUrls())
        return files;
    for (const QUrl &url : data->urls())
        if (url.isLocalFile())
            files.append(url);
    return files;
}

void ChatPane::dragEnterEvent(QDragEnterEvent *event)
{
    // A drag is accepted only with at least one local file and an open target.
    if (!localFiles(event->mimeData()).isEmpty() && !m_key.isEmpty())
        event->acceptProposedAction();
}

void ChatPane::dropEvent(QDropEvent *event)
{
    const QList<QUrl> files = localFiles(event->mimeData());
    if (files.isEmpty())
        return;
    event->acceptProposedAction();
    // One file waits with a message: the first one dropped.
    upload(files.first().toLocalFile());
}

bool ChatPane::eventFilter(QObject *watched, QEvent *event)
{
    ComposerTextView *editor = m_composer->composerView()->editor();
    if (watched == editor && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Up in an empty composer edits the user's last message here.
        if (key->key() == Qt::Key_Up && key->modifiers() == Qt::NoModifier &&
            !m_composer->controller()->hasText()) {
            if (const auto message = lastOwnMessage()) {
                openEditor(*message);
                // Consuming the key keeps the editor from handling it.
                return true;
            }
        }
    }
    // The viewport is watched because drag and drop events go to it, not to the editor.
    if (watched == editor->viewport()) {
        // Files dropped on the composer attach, rather than insert their path.
        if (event->type() == QEvent::DragEnter || event->type() == QEvent::DragMove) {
            // QDragEnterEvent derives from QDragMoveEvent, so one cast serves both event types.
            auto *drag = static_cast<QDragMoveEvent *>(event);
            if (!localFiles(drag->mimeData()).isEmpty()) {
                drag->acceptProposedAction();
                return true;
            }
        } else if (event->type() == QEvent::Drop) {
            auto *drop = static_cast<QDropEvent *>(event);
            const QList<QUrl> files = localFiles(drop->mimeData());
            if (!files.isEmpty()) {
                drop->acceptProposedAction();
                upload(files.first().toLocalFile());
                return true;
            }
        }
    }
    // Every other event takes the normal path.
    return QWidget::eventFilter(watched, event);
}

void ChatPane::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // The whole pane is filled with the theme background, repainted through update when the theme
    // changes.
    painter.fillRect(rect(), Theme::bg());
}
