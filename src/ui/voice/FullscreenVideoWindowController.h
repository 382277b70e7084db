#pragma once

#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class FullscreenStreamHost;
class QWidget;
class VoiceService;

// One borderless full-screen window per voice panel, showing one person's
// stream; made on first use and reused. It closes by itself once the person
// shown no longer sends video.
class FullscreenVideoWindowController : public QObject {
    Q_OBJECT
    Q_PROPERTY(std::optional<QString> identity READ identity NOTIFY identityChanged)
public:
    explicit FullscreenVideoWindowController(QObject *parent = nullptr);
    ~FullscreenVideoWindowController() override;

    const std::optional<QString> &identity() const { return m_identity; }
    // `anchor` is a widget of the main window: the window covers its screen.
    void show(const QString &identity, VoiceService &voice, QWidget *anchor);
    void close();

    FullscreenStreamHost *window() const;
    bool isShown() const;

signals:
    void identityChanged();

private:
    void onPeopleChanged();

    std::optional<QString> m_identity;
    QPointer<FullscreenStreamHost> m_window;
    QPointer<VoiceService> m_voice;
    QList<std::tuple<QString, bool, bool>> m_lastStreams;
};
