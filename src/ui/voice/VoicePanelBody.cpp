/*
 * Builds the voice panel's controls: a header row, a share hint, an error banner, a participant
 * column, and a stack that shows a blank page, an empty message or the stream grid. Every
 * VoiceService, AppState, participant-list and theme change funnels into refresh. refresh reads
 * the current state and sets the icons, tooltips, visibility, slider and stream list from scratch,
 * so no control keeps a stale state of its own. Sharing runs in two steps: shareClicked loads the
 * sources asynchronously, then opens a ScreenSharePicker.
 */
#include "ui/voice/VoicePanelBody.h"

#include "state/AppState.h"
#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "ui/voice/FullscreenVideoWindowController.h"
#include "ui/voice/PrivacySettingsLink.h"
#include "ui/voice/ScreenSharePicker.h"
#include "ui/voice/StreamGrid.h"
#include "ui/voice/VoiceParticipants.h"
#include "voice/VoiceService.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QSlider>
#include <QStackedWidget>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Worked example: a slider value of 150 sets a master volume of 1.5, and refresh turns 1.5 back
// into 150.
constexpr int kMasterSteps = 100; // the slider works in hundredths of 0…2
constexpr int kPeopleWidth = 210;
constexpr int kPanelAvatar = 28;
} // namespace

VoicePanelBody::VoicePanelBody(AppState &state, VoiceService &voice, Channel channel,
                               FullscreenVideoWindowController *fullscreen, QWidget *parent)
    : QWidget(parent), m_state(state), m_voice(voice), m_channel(std::move(channel)),
      m_fullscreen(fullscreen)
{
    setAccessibleName(QStringLiteral("Voice panel"));
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(8);

    // ---- header ----
    auto *header = new QHBoxLayout;
    header->setSpacing(8);
    m_status = new QLabel(this);
    m_status->setFont(ThemeStyle::font(12, QFont::DemiBold));
    header->addWidget(m_status);
    header->addStretch(1);

    // Icons and tooltips are left empty here because refresh fills them in from the current state.
    m_mic = headerButton(QString());
    connect(m_mic, &QToolButton::clicked, this, [this] { m_voice.toggleMic(); });
    m_camera = headerButton(QString());
    connect(m_camera, &QToolButton::clicked, this, [this] { m_voice.toggleCamera(); });
    m_share = headerButton(QString());
    connect(m_share, &QToolButton::clicked, this, &VoicePanelBody::shareClicked);
    m_leave = headerButton(QStringLiteral("Leave voice"));
    connect(m_leave, &QToolButton::clicked, this, [this] { m_state.leaveVoice(); });
    for (QToolButton *b : {m_mic, m_camera, m_share, m_leave})
        header->addWidget(b);

    auto *master = new QHBoxLayout;
    master->setSpacing(4);
    m_speaker = new QLabel(this);
    master->addWidget(m_speaker);
    m_master = new QSlider(Qt::Horizontal, this);
    // The range 0…200 in hundredths covers volumes 0…2.
    m_master->setRange(0, 2 * kMasterSteps);
    m_master->setFixedWidth(64);
    m_master->setToolTip(QStringLiteral("Master output volume"));
    m_master->setAccessibleName(QStringLiteral("Master output volume"));
    connect(m_master, &QSlider::valueChanged, this,
            [this](int value) { m_voice.setMasterVolume(double(value) / kMasterSteps); });
    master->addWidget(m_master);
    header->addLayout(master);

    m_join = headerButton(QStringLiteral("Join voice"));
    connect(m_join, &QToolButton::clicked, this, [this] { m_state.joinVoice(m_channel); });
    header->addWidget(m_join);
    // The chat button's tooltip changes between Show and Hide, so it keeps the fixed accessible
    // name set next instead of copying the tooltip.
    m_chat = headerButton(QString(), false);
    m_chat->setAccessibleName(QStringLiteral("Chat"));
    connect(m_chat, &QToolButton::clicked, this, &VoicePanelBody::toggleChatRequested);
    header->addWidget(m_chat);
    stack->addLayout(header);
    // Shown while the desktop's own share dialog is open.
    m_shareHint = new QLabel(QStringLiteral("Choose what to share in the desktop's dialog."), this);
    m_shareHint->setTextFormat(Qt::PlainText);
    m_shareHint->setWordWrap(true);
    m_shareHint->setFont(ThemeStyle::font(11));
    m_shareHint->setAccessibleName(m_shareHint->text());
    m_shareHint->hide();
    stack->addWidget(m_shareHint);

    // ---- error banner ----
    m_banner = new QWidget(this);
    auto *banner = new QHBoxLayout(m_banner);
    banner->setContentsMargins(0, 0, 0, 0);
    banner->setSpacing(8);
    m_errorText = new QLabel(m_banner);
    m_errorText->setWordWrap(true);
    m_errorText->setTextFormat(Qt::PlainText);
    m_errorText->setFont(ThemeStyle::font(11));
    m_errorText->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_errorText->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    banner->addWidget(m_errorText, 1, Qt::AlignTop);
    m_openSettings = new QPushButton(QStringLiteral("Open Settings"), m_banner);
    m_openSettings->setFlat(true);
    m_openSettings->setFont(ThemeStyle::font(11, QFont::DemiBold));
    m_openSettings->setCursor(Qt::PointingHandCursor);
    // Whether the settings shortcut exists is checked once, at construction.
    m_openSettings->setVisible(PrivacySettingsLink::available());
    connect(m_openSettings, &QPushButton::clicked, this,
            [this] { PrivacySettingsLink::open(m_voice.error().value_or(QString())); });
    banner->addWidget(m_openSettings, 0, Qt::AlignTop);
    stack->addWidget(m_banner);

    // ---- people and streams ----
    auto *room = new QHBoxLayout;
    room->setSpacing(12);
    m_peopleArea = new QScrollArea(this);
    m_peopleArea->setFrameShape(QFrame::NoFrame);
    m_peopleArea->setWidgetResizable(true);
    m_peopleArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_peopleArea->setFixedWidth(kPeopleWidth);
    m_peopleArea->setFocusPolicy(Qt::NoFocus);
    m_people = new VoiceParticipantList(m_state, m_channel.id, kPanelAvatar, m_peopleArea);
    auto *peopleColumn = new QWidget(m_peopleArea);
    auto *peopleLayout = new QVBoxLayout(peopleColumn);
    peopleLayout->setContentsMargins(0, 0, 0, 0);
    peopleLayout->addWidget(m_people);
    peopleLayout->addStretch(1);
    m_peopleArea->setWidget(peopleColumn);
    room->addWidget(m_peopleArea);
    // A change in the participant list reruns refresh, which also decides whether the people
    // column is shown.
    connect(m_people, &VoiceParticipantList::changed, this, &VoicePanelBody::refresh);

    m_area = new QStackedWidget(this);
    // The pages are added in the order that refresh's index relies on: 0 blank, 1 the empty
    // message, 2 the grid.
    m_area->addWidget(new QWidget(m_area)); // not connected here: empty
    m_empty = new QLabel(QStringLiteral("No one is streaming yet."), m_area);
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setFont(ThemeStyle::font(12));
    m_area->addWidget(m_empty);
    m_gridArea = new QScrollArea(m_area);
    m_gridArea->setFrameShape(QFrame::NoFrame);
    m_gridArea->setWidgetResizable(true);
    m_gridArea->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_gridArea->setAccessibleName(QStringLiteral("Streams"));
    m_grid = new StreamGrid(
        m_voice, [this](const QString &id) { m_fullscreen->show(id, m_voice, this); }, m_gridArea);
    m_gridArea->setWidget(m_grid);
    m_area->addWidget(m_gridArea);
    room->addWidget(m_area, 1);
    stack->addLayout(room, 1);

    // Each of these signals reruns refresh, so mute, camera, share, people, error and volume
    // changes all show up at once.
    for (auto signal : {&VoiceService::isConnectedChanged, &VoiceService::isMutedChanged,
                        &VoiceService::isCameraOnChanged, &VoiceService::isScreenSharingChanged,
                        &VoiceService::peopleChanged, &VoiceService::errorChanged,
                        &VoiceService::masterVolumeChanged})
        connect(&m_voice, signal, this, &VoicePanelBody::refresh);
    // The active channel also matters, because refresh counts as "here" only when the active
    // channel is this one.
    connect(&m_state, &AppState::activeVoiceChannelChanged, this, &VoicePanelBody::refresh);
    ThemeStyle::follow(this, [this] { applyTheme(); });
}

QToolButton *VoicePanelBody::headerButton(const QString &tooltip, bool accessibleFromTooltip)
{
    auto *button = new QToolButton(this);
    button->setIconSize(QSize(14, 14));
    button->setFixedSize(28, 24);
    button->setFocusPolicy(Qt::StrongFocus);
    button->setToolTip(tooltip);
    // Buttons whose tooltip is fixed take it as their accessible name as well.
    if (accessibleFromTooltip)
        button->setAccessibleName(tooltip);
    return button;
}

ScreenSharePicker *VoicePanelBody::picker() const
{
    return m_picker.data();
}

bool VoicePanelBody::isConnectedHere() const
{
    const auto &active = m_state.activeVoiceChannel();
    // VoiceService may be connected to a different channel, so the active channel's id must also
    // match this panel's.
    return m_voice.isConnected() && active && active->id == m_channel.id;
}

void VoicePanelBody::setShowChat(bool show)
{
    m_showChat = show;
    refresh();
}

void VoicePanelBody::refresh()
{
    const bool here = isConnectedHere();
    m_status->setText(here ? QStringLiteral("Connected") : QStringLiteral("Voice channel"));

    const QColor text = Theme::text();
    // refresh calls this for each button it updates, so the tooltip and accessible name always
    // agree with the icon shown.
    const auto setButton = [&](QToolButton *b, const QString &icon, const QString &tip) {
        b->setIcon(Icons::symbol(icon, text, 14));
        b->setToolTip(tip);
        b->setAccessibleName(tip);
    };
    setButton(m_mic,
              m_voice.isMuted() ? QStringLiteral("mic.slash.fill") : QStringLiteral("mic.fill"),
              m_voice.isMuted() ? QStringLiteral("Unmute microphone")
                                : QStringLiteral("Mute microphone"));
    setButton(m_camera,
              m_voice.isCameraOn() ? QStringLiteral("video.slash.fill")
                                   : QStringLiteral("video.fill"),
              m_voice.isCameraOn() ? QStringLiteral("Turn camera off")
                                   : QStringLiteral("Turn camera on"));
    setButton(m_share,
              m_voice.isScreenSharing() ? QStringLiteral("rectangle.slash")
                                        : QStringLiteral("rectangle.on.rectangle"),
              m_voice.isScreenSharing() ? QStringLiteral("Stop screen share")
                                        : QStringLiteral("Share screen"));
    // Share stays disabled while sources load, so a second click cannot start a second load.
    m_share->setEnabled(!m_askingForScreen);
    // The hint is shown only while the sources load for a call in this channel.
    m_shareHint->setVisible(here && m_askingForScreen);
    setButton(m_leave, QStringLiteral("phone.down.fill"), QStringLiteral("Leave voice"));
    setButton(m_join, QStringLiteral("phone.fill"), QStringLiteral("Join voice"));
    m_chat->setIcon(Icons::symbol(
        m_showChat ? QStringLiteral("sidebar.right") : QStringLiteral("sidebar.left"), text, 14));
    m_chat->setToolTip(m_showChat ? QStringLiteral("Hide chat") : QStringLiteral("Show chat"));
    m_speaker->setPixmap(
        Icons::pixmap(QStringLiteral("speaker.wave.2"), Theme::dim(), 10, devicePixelRatioF()));

    // Call controls are shown only while connected here; Join is shown only otherwise.
    for (QWidget *w : {static_cast<QWidget *>(m_mic), static_cast<QWidget *>(m_camera),
                       static_cast<QWidget *>(m_share), static_cast<QWidget *>(m_leave),
                       static_cast<QWidget *>(m_speaker), static_cast<QWidget *>(m_master),
                       static_cast<QWidget *>(m_chat)})
        w->setVisible(here);
    m_join->setVisible(!here);
    {
        // The blocker keeps this write-back from emitting valueChanged, which would otherwise call
        // setMasterVolume again with the rounded value.
        const QSignalBlocker block(m_master);
        m_master->setValue(qRound(m_voice.masterVolume() * kMasterSteps));
    }

    const auto &error = m_voice.error();
    m_banner->setVisible(error.has_value());
    RemoteText::setLabel(m_errorText, error.value_or(QString()));

    QList<VoicePerson> streams;
    // Streams are gathered only when connected here, so the grid is emptied and its tiles are
    // deleted while the user is elsewhere.
    if (here)
        for (const VoicePerson &p : m_voice.people())
            if (p.hasVideo())
                streams.append(p);
    m_grid->setPeople(streams);
    // Worked example: connected here with nobody sending video gives page 1, the "No one is
    // streaming yet." message; not connected gives page 0.
    m_area->setCurrentIndex(!here ? 0 : streams.isEmpty() ? 1 : 2);
    // The people column is hidden when the participant list has no rows.
    m_peopleArea->setVisible(!m_people->rows().isEmpty());
}

void VoicePanelBody::applyTheme()
{
    m_status->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeStyle::css(Theme::green())));
    m_errorText->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeStyle::css(Theme::red())));
    m_openSettings->setStyleSheet(
        QStringLiteral("QPushButton { color: %1; border: none; padding: 0 2px; }")
            .arg(ThemeStyle::css(Theme::accent())));
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeStyle::css(Theme::dim())));
    m_shareHint->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeStyle::css(Theme::dim())));
    const QString buttons =
        QStringLiteral("QToolButton { background: %1; border: 1px solid %2; border-radius: 5px; }"
                       "QToolButton:hover { background: %3; }"
                       "QToolButton:focus { border-color: %4; }")
            .arg(ThemeStyle::css(Theme::input()), ThemeStyle::css(Theme::border()),
                 ThemeStyle::css(Theme::hover()), ThemeStyle::css(Theme::accent()));
    for (QToolButton *b : {m_mic, m_camera, m_share, m_leave, m_join, m_chat})
        b->setStyleSheet(buttons);
    for (QScrollArea *area : {m_gridArea, m_peopleArea})
        area->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget "
                                           "{ background: transparent; }"));
    // The button icons are tinted with Theme::text when refresh runs, so they must be redrawn
    // after a theme change.
    refresh();
    // The repaint redraws the panel background and the bottom border in the new colours.
    update();
}

void VoicePanelBody::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Theme::panel());
    // A one-pixel line in the border colour along the bottom edge separates the panel from what
    // lies below it.
    p.fillRect(QRect(0, height() - 1, width(), 1), Theme::border());
}

void VoicePanelBody::shareClicked()
{
    // While sharing, the same button stops the share instead of opening a picker.
    if (m_voice.isScreenSharing()) {
        m_voice.stopScreenShare();
        return;
    }
    if (m_askingForScreen)
        return;
    // The flag is set and shown before the load starts, which disables Share and shows the hint
    // while the load runs.
    m_askingForScreen = true;
    refresh();
    QCoro::connect(m_voice.loadScreenSources(), this, [this] {
        m_askingForScreen = false;
        refresh();
        // No sources means no sheet. An existing picker is not replaced, so at most one is open at
        // a time from this panel.
        if (m_voice.screenSources().isEmpty() || m_picker)
            return;
        m_picker = new ScreenSharePicker(m_voice, this);
        // The picker deletes itself when it closes, whether a row was chosen or the sheet was
        // cancelled.
        m_picker->setAttribute(Qt::WA_DeleteOnClose);
        // open shows the sheet without blocking, so this callback returns at once.
        m_picker->open();
    });
}
