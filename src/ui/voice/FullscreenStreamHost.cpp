/*
 * Fills the full-screen window with black, one participant's stream tile stretched over all of it,
 * and a close button pinned to the top-right corner. refresh looks up the person whose id the
 * controller holds and who has video. It keeps the tile when it is the same person, rebuilds it
 * when the id changes and deletes it when nobody matches. refresh runs whenever the voice people
 * or the controller's identity change. The close button, Escape and the tile's own button all go
 * through the controller's close, which hides the window.
 */
#include "ui/voice/FullscreenStreamHost.h"

#include "ui/Icons.h"
#include "ui/voice/FullscreenVideoWindowController.h"
#include "ui/voice/ParticipantStreamTile.h"
#include "voice/VoiceService.h"

#include <QKeyEvent>
#include <QPainter>
#include <QToolButton>

FullscreenStreamHost::FullscreenStreamHost(FullscreenVideoWindowController &controller,
                                           VoiceService &voice)
    : QWidget(nullptr, Qt::Window | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint),
      m_controller(controller), m_voice(voice)
{
    setWindowTitle(QStringLiteral("Corvalen Native"));
    setAccessibleName(QStringLiteral("Fullscreen video"));
    // Strong focus lets the window take the keyboard focus, so that it receives Escape.
    setFocusPolicy(Qt::StrongFocus);
    m_close = new QToolButton(this);
    m_close->setAutoRaise(true);
    m_close->setStyleSheet(QStringLiteral("QToolButton { border: none; }"));
    m_close->setIcon(
        Icons::symbol(QStringLiteral("xmark.circle.fill"), QColor(255, 255, 255, 204), 24));
    m_close->setIconSize(QSize(24, 24));
    m_close->setFixedSize(28, 28);
    m_close->setToolTip(QStringLiteral("Exit fullscreen"));
    m_close->setAccessibleName(QStringLiteral("Exit fullscreen"));
    connect(m_close, &QToolButton::clicked, &m_controller, &FullscreenVideoWindowController::close);
    connect(&m_voice, &VoiceService::peopleChanged, this, &FullscreenStreamHost::refresh);
    connect(&m_controller, &FullscreenVideoWindowController::identityChanged, this,
            &FullscreenStreamHost::refresh);
}

void FullscreenStreamHost::refresh()
{
    const VoicePerson *shown = nullptr;
    // With no identity set, shown stays null and any existing tile is removed below.
    if (const auto &id = m_controller.identity()) {
        for (const VoicePerson &p : m_voice.people())
            if (p.id == *id && p.hasVideo()) {
                shown = &p;
                break;
            }
    }
    if (!shown) {
        // std::exchange nulls m_tile as it is deleted; when there is no tile, deleting null does
        // nothing.
        delete std::exchange(m_tile, nullptr);
        return;
    }
    // A tile showing someone else is rebuilt. For the same person setPerson is used instead, which
    // keeps the picture-in-picture position and the speaking ring.
    if (m_tile && m_tile->person().id != shown->id)
        delete std::exchange(m_tile, nullptr);
    if (!m_tile) {
        m_tile = new ParticipantStreamTile(
            *shown, m_voice, true, [this] { m_controller.close(); }, this);
        m_tile->setGeometry(rect());
        m_tile->show();
    } else {
        m_tile->setPerson(*shown);
    }
    // A newly made tile is a later child and would cover the button, so the button is raised
    // again.
    m_close->raise();
}

void FullscreenStreamHost::paintEvent(QPaintEvent *)
{
    QPainter(this).fillRect(rect(), Qt::black);
}

void FullscreenStreamHost::resizeEvent(QResizeEvent *)
{
    if (m_tile)
        m_tile->setGeometry(rect());
    // Inset 18 px from the top and right edges; e.g. at 1440 wide, x = 1440 − 18 − 28 = 1394.
    m_close->move(width() - 18 - m_close->width(), 18);
    m_close->raise();
}

void FullscreenStreamHost::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape) {
        m_controller.close();
        return;
    }
    QWidget::keyPressEvent(event);
}
