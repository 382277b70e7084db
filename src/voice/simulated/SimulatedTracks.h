#pragma once

#include "voice/RoomClient.h"

#include <QColor>
#include <QTimer>

// A generated video picture: a camera shows a coloured backdrop with a head
// and shoulders and the person's name, a screen share a small desktop with
// windows. Frames change only when advanced (or on a timer when animated).
class SimulatedVideoTrack : public VideoTrack {
    Q_OBJECT
public:
    enum class Look { Camera, Screen };
    SimulatedVideoTrack(QString sid, Look look, QString label, QColor color,
                        QSize size = QSize(640, 360), QObject *parent = nullptr);

    QString sid() const override { return m_sid; }
    QImage currentFrame() const override { return m_frame; }
    QSize dimensions() const override { return m_size; }

    // Draws the next frame and announces it.
    void advance();
    void setAnimated(bool animated, int fps = 15);
    int frameNumber() const { return m_frameNumber; }

private:
    QImage render(int frame) const;

    QString m_sid;
    Look m_look;
    QString m_label;
    QColor m_color;
    QSize m_size;
    QImage m_frame;
    int m_frameNumber = 0;
    QTimer m_timer;
};

// Incoming audio that remembers the volume it was given.
class SimulatedAudioTrack : public RemoteAudioTrack {
public:
    explicit SimulatedAudioTrack(QString sid) : m_sid(std::move(sid)) {}
    QString sid() const override { return m_sid; }
    void setVolume(double volume) override
    {
        m_volume = volume;
        ++m_setCount;
    }
    double volume() const override { return m_volume; }
    int setCount() const { return m_setCount; }

private:
    QString m_sid;
    double m_volume = 1.0;
    int m_setCount = 0;
};
