#pragma once

#include "core/Wire.h"
#include "ui/chat/FileUpload.h"
#include "ui/chat/MessageListView.h"

#include <QHash>
#include <QPointer>
#include <QWidget>

#include <QCoroTask>

class AppState;
class AttachmentRow;
class ChatHeader;
class ComposerBar;
class EditMessageSheet;
class MessageListModel;
class QFileDialog;
class QLabel;
class QMimeData;
class QStackedWidget;
class UpdateChecker;
class UploadTicket;
class VoicePanelSlot;

// The main area of the signed-in window: the open direct conversation, or
// the current channel (beside the voice panel for a voice channel). Owns the
// upload flow and the edit sheet. A file uploaded for a channel or
// conversation stays with it, as does a draft and the reading position.
class ChatPane : public QWidget {
    Q_OBJECT

public:
    ChatPane(AppState &state, UpdateChecker &updates, QWidget *parent = nullptr);
    ~ChatPane() override;

    ChatHeader *header() const { return m_header; }
    MessageListView *messageList() const { return m_channelList; }
    MessageListView *dmList() const { return m_dmList; }
    MessageListModel *messageModel() const { return m_channelModel; }
    ComposerBar *composer() const { return m_composer; }
    // Puts the keyboard in the composer of the channel or conversation shown.
    void focusComposer();
    QLabel *typingLine() const { return m_typing; }
    AttachmentRow *attachmentRow() const { return m_attachmentRow; }
    VoicePanelSlot *voicePanelSlot() const { return m_voiceSlot; }
    QWidget *messageArea() const { return m_messageArea; }
    EditMessageSheet *editSheet() const;
    QFileDialog *filePicker() const;

    // The uploaded file waiting to be sent in the open channel or conversation.
    std::optional<UploadedFile> pendingAttachment() const;
    void removePendingAttachment();
    bool isUploading() const;
    void cancelUpload();

    bool showVoiceChat() const { return m_showVoiceChat; }
    void setShowVoiceChat(bool show);
    // A voice channel is open: its chat shows in a 320-pixel column.
    bool isVoiceView() const;

    // Refuses larger files before reading them (100 MB unless the server says).
    void setUploadLimit(qint64 bytes) { m_uploadLimit = bytes; }
    qint64 uploadLimit() const { return m_uploadLimit; }

    void openFilePicker();
    void openEditor(const Message &message);
    // The user's last message in this channel, for Up in an empty composer.
    std::optional<Message> lastOwnMessage() const;

    QCoro::Task<> upload(QString path);
    QCoro::Task<> uploadData(QByteArray data, QString filename, QString mime);

signals:
    // An upload ended (sent, failed, refused or cancelled).
    void uploadFinished();

protected:
    void paintEvent(QPaintEvent *event) override;
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    struct Upload {
        QPointer<UploadTicket> ticket;
        QString filename;
        qint64 sent = 0;
        qint64 total = 0;
    };

    QString targetKey() const;
    void targetChanged();
    void historyArrived();
    void refreshLayout();
    void refreshPlaceholder();
    void refreshAttachmentRow();
    void refreshTyping();
    void saveDraft(const QString &key);
    void loadDraft(const QString &key);
    void send(const QString &html, const QString &text);
    QCoro::Task<> sendUpload(QString key, FileUpload::Prepared file);
    static QList<QUrl> localFiles(const QMimeData *data);

    AppState &m_state;
    UpdateChecker &m_updates;
    ChatHeader *m_header;
    VoicePanelSlot *m_voiceSlot;
    QWidget *m_voiceDivider;
    QWidget *m_messageArea;
    QStackedWidget *m_lists;
    MessageListModel *m_channelModel;
    MessageListModel *m_dmModel;
    MessageListView *m_channelList;
    MessageListView *m_dmList;
    QLabel *m_typing;
    AttachmentRow *m_attachmentRow;
    ComposerBar *m_composer;
    QPointer<EditMessageSheet> m_editSheet;
    QPointer<QFileDialog> m_picker;

    bool m_showVoiceChat = true;

    QString m_voicePanelChannel; // the channel the voice panel was made for
    qint64 m_uploadLimit = FileUpload::kDefaultLimit;
    QString m_key; // the open channel ("c:<id>") or conversation ("d:<id>")
    QHash<QString, UploadedFile> m_attachments;
    QHash<QString, Upload> m_uploads;
    QHash<QString, QString> m_drafts;
    QHash<QString, MessageListView::Anchor> m_anchors; // per channel id
    QString m_openingChannel;                          // awaiting its history
    qint64 m_openingUnread = 0;
};
