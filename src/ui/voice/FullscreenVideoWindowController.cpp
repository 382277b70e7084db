/*
 * Owns at most one full-screen host window and the identity that window shows. show records the
 * identity (signalling only when it changes) and builds a new host when none exists or the voice
 * service differs. It then places the host on the anchor's screen, shows it full screen and takes
 * a snapshot of each person's camera and screen presence. onPeopleChanged compares a fresh
 * snapshot with that one. Only when the snapshot differs does it close the window, and only if the
 * shown person no longer has video. close only hides the window; the host is deleted when the
 * voice service changes or the controller is destroyed.
 */
#include "ui/voice/FullscreenVideoWindowController.h"

#include "ui/voice/FullscreenStreamHost.h"
#include "voice/VoiceService.h"

#include <QGuiApplication>
#include <QScreen>
#include <QWidget>
#include <QWindow>

FullscreenVideoWindowController::FullscreenVideoWindowController(QObject *parent) : QObject(parent)
{
}

FullscreenVideoWindowController::~FullscreenVideoWindowController()
{
    // m_window is a QPointer, so a window already destroyed elsewhere gives null here, and the
    // delete does nothing.
    delete m_window.data();
}

FullscreenStreamHost *FullscreenVideoWindowController::window() const
{
    return m_window.data();
}

bool FullscreenVideoWindowController::isShown() const
{
    // False before the first show and after close has hidden the window.
    return m_window && m_window->isVisible();
}

void FullscreenVideoWindowController::show(const QString &identity, VoiceService &voice,
                                           QWidget *anchor)
{
    if (m_identity != identity) {
        m_identity = identity;
        emit identityChanged();
    }
    if (!m_window || m_voice != &voice) {
        delete m_window.data();
        m_voice = &voice;
        m_window = new FullscreenStreamHost(*this, voice);
        connect(&voice, &VoiceService::peopleChanged, this,
                &FullscreenVideoWindowController::onPeopleChanged);
    }
    // The main window's screen, else the primary one, else a fixed rectangle.
    QScreen *screen = anchor && anchor->window() ? anchor->window()->screen() : nullptr;
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // Used only when no screen at all is available.
    const QRect area = screen ? screen->geometry() : QRect(0, 0, 1440, 900);
    // windowHandle is null until the window has a native handle; in that case only the geometry
    // places the window.
    if (screen && m_window->windowHandle())
        m_window->windowHandle()->setScreen(screen);
    m_window->setGeometry(area);
    // Refreshed before showing, so the tile is already in place for the first frame.
    m_window->refresh();
    m_window->showFullScreen();
    m_window->raise();
    m_window->activateWindow();
    m_window->setFocus();
    // The baseline for onPeopleChanged is reset to the state at the time of showing.
    m_lastStreams.clear();
    for (const VoicePerson &p : voice.people())
        m_lastStreams.append({p.id, bool(p.camera), bool(p.screen)});
}

void FullscreenVideoWindowController::close()
{
    if (m_window)
        m_window->hide();
}

void FullscreenVideoWindowController::onPeopleChanged()
{
    if (!m_voice)
        return;
    QList<std::tuple<QString, bool, bool>> streams;
    bool stillShown = false;
    for (const VoicePerson &p : m_voice->people()) {
        streams.append({p.id, bool(p.camera), bool(p.screen)});
        if (m_identity && p.id == *m_identity && p.hasVideo())
            stillShown = true;
    }
    // Changes that leave every id and its stream flags the same, such as speaking, never close the
    // window.
    if (streams == m_lastStreams)
        return;
    m_lastStreams = streams;
    // Closes when the shown person has left or hasVideo is false for them.
    if (!stillShown)
        close();
}
