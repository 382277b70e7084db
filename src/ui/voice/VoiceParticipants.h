#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <QWidget>

class AppState;
class AvatarView;

// One person in a voice room as the participant lists show them.
struct VoiceParticipant {
    QString id;
    QString name;
    QUrl avatar; // empty: the initial on a coloured disc
    bool isLocal = false;
    bool isSpeaking = false;
    bool isMuted = false;
    friend bool operator==(const VoiceParticipant &, const VoiceParticipant &) = default;
};

// The people in a channel's voice room: while this client is in that room,
// the room's own list (with speaking and muted); otherwise whom the server
// counts in it, by name.
QList<VoiceParticipant> voiceParticipants(const AppState &state, const QString &channelId);

// One person: avatar with a green ring while speaking, the name, and a
// crossed-out microphone while muted. A list item for assistive technology,
// reachable with Tab and the arrow keys.
class VoiceParticipantRow : public QWidget {
    Q_OBJECT
public:
    VoiceParticipantRow(int avatarSize, QWidget *parent = nullptr);

    void setParticipant(const VoiceParticipant &participant);
    const VoiceParticipant &participant() const { return m_participant; }
    AvatarView *avatar() const { return m_avatar; }
    // "Ava Lindqvist, speaking, muted"
    static QString describe(const VoiceParticipant &participant);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    int m_avatarSize;
    AvatarView *m_avatar;
    VoiceParticipant m_participant;
};

// The rows of a voice room's people, kept current as people come, go, speak
// and mute. Empty (and hidden) when nobody is there.
class VoiceParticipantList : public QWidget {
    Q_OBJECT
public:
    VoiceParticipantList(AppState &state, QString channelId, int avatarSize,
                         QWidget *parent = nullptr);

    QList<VoiceParticipantRow *> rows() const { return m_rows; }
    void refresh();

signals:
    // The rows were made again (people came or went).
    void changed();

private:
    AppState &m_state;
    QString m_channelId;
    int m_avatarSize;
    QList<VoiceParticipantRow *> m_rows;
};
