/*
 * Builds the settings dialog: profile editing, a dark or light theme choice, optional audio and
 * video rows, the local copy rows and the version line, all below a title row inside one scroll
 * area. Profile changes go through AuthStore. Their outcome comes back through the store's
 * sessionChanged and errorChanged signals. m_watchingErrors becomes true once an upload or save
 * has been started here, and only then does showProfileError show the store's error. The theme is
 * read from and written to the user settings under "theme" and applied through
 * AppearanceController.
 */
#include "ui/sheets/SettingsView.h"

#include "app/AvatarView.h"
#include "core/AppInfo.h"
#include "core/AuthStore.h"
#include "core/UserSettings.h"
#include "state/AppState.h"
#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"
#include "ui/sheets/LocalCopyRows.h"
#include "ui/sheets/SheetStyle.h"

#include <QButtonGroup>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMimeDatabase>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString kThemeKey = QStringLiteral("theme");
const QString kDark = QStringLiteral("dark");
const QString kLight = QStringLiteral("light");

// "Images (*.png *.jpg …)" from every registered image type.
QString imageFilter()
{
    // A glob shared by several image types is listed once.
    QStringList patterns;
    for (const QMimeType &type : QMimeDatabase().allMimeTypes())
        if (type.name().startsWith(QLatin1String("image/")))
            for (const QString &glob : type.globPatterns())
                if (!patterns.contains(glob))
                    patterns.append(glob);
    return QObject::tr("Images (%1)").arg(patterns.join(QLatin1Char(' ')));
}

} // namespace

// m_theme starts from the stored setting, so setTheme can tell a real change from a repeat press.
SettingsView::SettingsView(AuthStore &auth, AppState &state, QWidget *parent)
    : QDialog(parent), m_auth(auth), m_state(state), m_theme(storedTheme()),
      m_avatar(new AvatarView(QUrl(), QString(), 64)), m_displayName(new QLineEdit),
      m_upload(new QPushButton(tr("Upload avatar"))),
      m_saveProfile(new QPushButton(tr("Save profile"))), m_profileStatus(new QLabel),
      m_done(new QPushButton(tr("Done"))), m_dark(new QPushButton(tr("Dark"))),
      m_light(new QPushButton(tr("Light"))), m_themeGroup(new QButtonGroup(this)),
      m_media(new QWidget), m_mediaRows(new QVBoxLayout(m_media))
{
    setObjectName(QStringLiteral("settingsSheet"));
    setWindowTitle(tr("Settings"));
    setWindowModality(Qt::WindowModal);
    // The size is fixed at 480 by 650; the scroll area below takes up any overflow.
    setFixedSize(480, 650);

    auto *sheetColumn = new QVBoxLayout(this);
    sheetColumn->setContentsMargins(20, 20, 20, 20);
    sheetColumn->setSpacing(16);

    // 1. Title row; "Done" answers Return.
    auto *titleRow = new QHBoxLayout;
    auto *title = SheetStyle::label(tr("Settings"), 18, QFont::Bold);
    title->setObjectName(QStringLiteral("settingsTitle"));
    titleRow->addWidget(title);
    titleRow->addStretch(1);
    m_done->setObjectName(QStringLiteral("settingsDone"));
    m_done->setDefault(true);
    connect(m_done, &QPushButton::clicked, this, &QDialog::accept);
    titleRow->addWidget(m_done);
    sheetColumn->addLayout(titleRow);

    // Everything below the title scrolls when the sheet's fixed height is not
    // enough (the audio and video rows and the local copy together need more).
    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setObjectName(QStringLiteral("settingsViewport"));
    auto *body = new QWidget;
    body->setObjectName(QStringLiteral("settingsBody"));
    // The sheet's own background shows through.
    scroll->setStyleSheet(QStringLiteral("#settingsScroll, #settingsViewport, #settingsBody "
                                         "{ background: transparent; }"));
    scroll->setWidget(body);
    sheetColumn->addWidget(scroll, 1);
    auto *column = new QVBoxLayout(body);
    column->setContentsMargins(0, 0, 12, 0); // room for the scroll bar
    column->setSpacing(16);

    // 2. Profile row.
    auto *profileRow = new QHBoxLayout;
    profileRow->setSpacing(14);
    m_avatar->setObjectName(QStringLiteral("settingsAvatar"));
    m_avatar->setAccessibleName(tr("Your avatar"));
    profileRow->addWidget(m_avatar, 0, Qt::AlignVCenter);
    auto *profileColumn = new QVBoxLayout;
    profileColumn->setSpacing(6);
    m_displayName->setObjectName(QStringLiteral("displayNameField"));
    m_displayName->setPlaceholderText(tr("Display name"));
    m_displayName->setAccessibleName(tr("Display name"));
    m_displayName->setFont(ThemeStyle::font(13));
    m_displayName->setFixedWidth(220);
    profileColumn->addWidget(m_displayName);
    auto *profileButtons = new QHBoxLayout;
    profileButtons->setSpacing(8);
    m_upload->setObjectName(QStringLiteral("uploadAvatarButton"));
    m_upload->setAutoDefault(false);
    m_saveProfile->setObjectName(QStringLiteral("saveProfileButton"));
    m_saveProfile->setAutoDefault(false);
    profileButtons->addWidget(m_upload);
    profileButtons->addWidget(m_saveProfile);
    profileButtons->addStretch(1);
    profileColumn->addLayout(profileButtons);
    m_profileStatus->setObjectName(QStringLiteral("profileStatus"));
    m_profileStatus->setTextFormat(Qt::PlainText);
    m_profileStatus->setWordWrap(true);
    m_profileStatus->setFont(ThemeStyle::font(11));
    // The status label takes the error style and stays hidden until showProfileError has an error
    // to show.
    SheetStyle::error(m_profileStatus)->hide();
    profileColumn->addWidget(m_profileStatus);
    profileRow->addLayout(profileColumn, 1);
    column->addLayout(profileRow);

    // 3.–4. Appearance.
    column->addWidget(SheetStyle::divider());
    auto *appearance = SheetStyle::label(tr("Appearance"), 13, QFont::DemiBold);
    column->addWidget(appearance);
    auto *picker = new QWidget;
    picker->setObjectName(QStringLiteral("themePicker"));
    picker->setAccessibleName(tr("Theme"));
    picker->setFixedWidth(200);
    auto *segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    SheetStyle::segment(m_dark, QStringLiteral("left"));
    SheetStyle::segment(m_light, QStringLiteral("right"));
    m_dark->setObjectName(QStringLiteral("themeDark"));
    m_light->setObjectName(QStringLiteral("themeLight"));
    for (QPushButton *b : {m_dark, m_light}) {
        b->setAutoDefault(false);
        b->setAccessibleDescription(tr("Theme"));
        segments->addWidget(b, 1);
    }
    m_themeGroup->addButton(m_dark);
    m_themeGroup->addButton(m_light);
    // Exclusive grouping unchecks one segment when the other is checked.
    m_themeGroup->setExclusive(true);
    (m_theme == kLight ? m_light : m_dark)->setChecked(true);
    connect(m_dark, &QPushButton::clicked, this, [this] { setTheme(kDark); });
    connect(m_light, &QPushButton::clicked, this, [this] { setTheme(kLight); });
    column->addWidget(picker);

    // 5.–7. Audio and video: their divider and rows come with them.
    m_media->setObjectName(QStringLiteral("mediaRows"));
    m_mediaRows->setContentsMargins(0, 0, 0, 0);
    m_mediaRows->setSpacing(16);
    m_mediaRows->addWidget(SheetStyle::divider());
    // Hidden until addMediaRows supplies rows, so without them no lone divider shows.
    m_media->hide();
    column->addWidget(m_media);

    column->addWidget(SheetStyle::divider());
    // Created without a parent; adding it to the layout places it under body.
    m_localCopy = new LocalCopyRows(m_state);
    column->addWidget(m_localCopy);

    // 8.–9. Version.
    column->addWidget(SheetStyle::divider());
    auto *version = SheetStyle::dim(SheetStyle::label(versionLine(), 11));
    version->setObjectName(QStringLiteral("versionLine"));
    version->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(version);
    column->addStretch(1);

    // The field starts with the session's name; the avatar follows what is typed.
    if (const auto &session = m_auth.session())
        m_displayName->setText(session->displayName.value_or(session->username));
    connect(m_displayName, &QLineEdit::textChanged, this, &SettingsView::refreshAvatar);
    // A new session, for example after an avatar upload, refreshes the avatar's picture.
    connect(&m_auth, &AuthStore::sessionChanged, this, &SettingsView::refreshAvatar);
    connect(&m_auth, &AuthStore::errorChanged, this, &SettingsView::showProfileError);
    connect(m_upload, &QPushButton::clicked, this, &SettingsView::chooseAvatar);
    // The returned task is dropped; saveProfile guards itself against repeat presses.
    connect(m_saveProfile, &QPushButton::clicked, this, [this] { saveProfile(); });
    refreshAvatar();
    SheetStyle::apply(this);
}

void SettingsView::addMediaRows(QWidget *rows)
{
    // Each call appends after the divider and shows the whole group.
    m_mediaRows->addWidget(rows);
    m_media->show();
}

QString SettingsView::storedTheme()
{
    // A missing key or any other value reads as dark.
    return UserSettings::open().value(kThemeKey).toString() == kLight ? kLight : kDark;
}

void SettingsView::setTheme(const QString &value)
{
    // Any value other than "light" is treated as dark.
    const QString theme = value == kLight ? kLight : kDark;
    (theme == kLight ? m_light : m_dark)->setChecked(true);
    // Re-checking the button before this return keeps the segment right even for a repeat press,
    // which writes nothing.
    if (theme == m_theme)
        return;
    m_theme = theme;
    QSettings settings = UserSettings::open();
    settings.setValue(kThemeKey, theme);
    // The setting is saved first, then handed to AppearanceController as the matching Choice.
    AppearanceController::instance().setChoice(
        theme == kLight ? AppearanceController::Choice::Light : AppearanceController::Choice::Dark);
}

QString SettingsView::mimeTypeForFile(const QString &path)
{
    // Only the extension is used, not the file's contents.
    const QMimeType type = QMimeDatabase().mimeTypeForFile(path, QMimeDatabase::MatchExtension);
    // A file with no known extension, such as one named just "avatar", is sent as "image/png".
    if (!type.isValid() || type.isDefault())
        return QStringLiteral("image/png");
    return type.name();
}

bool SettingsView::uploadAvatarFile(const QString &path)
{
    QFile file(path);
    // A file that cannot be opened or read returns false and starts nothing, leaving
    // m_watchingErrors as it was.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return false;
    // Set before the upload starts so an error from it reaches the status label.
    m_watchingErrors = true;
    // Started, not awaited: the session store reports the outcome.
    m_auth.uploadAvatar(std::move(data), QFileInfo(path).fileName(), mimeTypeForFile(path));
    return true;
}

QFileDialog *SettingsView::imageChooser() const
{
    return m_chooser;
}

void SettingsView::chooseAvatar()
{
    // A press while m_chooser is set does nothing, so at most one chooser is made at a time.
    if (m_chooser)
        return;
    m_chooser = new QFileDialog(this, tr("Upload avatar"));
    m_chooser->setObjectName(QStringLiteral("avatarChooser"));
    m_chooser->setFileMode(QFileDialog::ExistingFile);
    m_chooser->setAcceptMode(QFileDialog::AcceptOpen);
    m_chooser->setNameFilter(imageFilter());
    m_chooser->setWindowModality(Qt::WindowModal);
    // The chooser deletes itself when closed.
    m_chooser->setAttribute(Qt::WA_DeleteOnClose);
    connect(m_chooser, &QFileDialog::fileSelected, this,
            [this](const QString &path) { uploadAvatarFile(path); });
    // open() returns at once; the path arrives through fileSelected only when the user accepts.
    m_chooser->open();
}

QString SettingsView::versionLine()
{
    return tr("Version %1 · %2").arg(AppInfo::version(), AppInfo::platformName());
}

QCoro::Task<> SettingsView::saveProfile()
{
    // One change at a time: a second press while one is on its way sends nothing.
    if (!m_saveProfile->isEnabled())
        co_return;
    // The dialog may be closed and destroyed while the update is awaited; self then becomes null
    // and the button is not touched.
    QPointer<SettingsView> self(this);
    m_watchingErrors = true;
    // The disabled button is what the check above reads as a save in progress.
    m_saveProfile->setEnabled(false);
    // Sent exactly as typed, also when empty.
    co_await m_auth.updateProfile(m_displayName->text());
    if (self)
        m_saveProfile->setEnabled(true);
}

void SettingsView::refreshAvatar()
{
    const auto &session = m_auth.session();
    const QString typed = m_displayName->text();
    // An empty field shows the user name instead: clearing the field for a session with user name
    // "ann2" gives the avatar the name "ann2".
    m_avatar->setName(typed.isEmpty() && session ? session->username : typed);
    // Without a session the picture is cleared.
    m_avatar->setUrl(session ? m_state.avatarURL(session->avatarUrl).value_or(QUrl()) : QUrl());
}

void SettingsView::showProfileError()
{
    // Only the outcome of what was started here; the store clears it when a new change starts.
    if (!m_watchingErrors)
        return;
    const auto &error = m_auth.error();
    RemoteText::setLabel(m_profileStatus, error.value_or(QString()));
    // A cleared error hides the label again.
    m_profileStatus->setVisible(error.has_value());
}
