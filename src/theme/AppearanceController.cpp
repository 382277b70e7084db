/*
 * Decides the appearance in effect from the user's choice and the system's appearance. System is
 * first read from the lightness of the application palette. Once the desktop portal's Settings
 * interface reports a dark or light preference, the portal's answer wins over palette changes.
 * Every change of the appearance in effect emits appearanceChanged and repaints all widgets.
 * followSystem must be called once an application object exists; before that, System resolves to
 * m_system's initial value.
 */
#include "theme/Theme.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusVariant>
#include <QEvent>
#include <QPalette>
#include <QVariant>
#include <QWidget>

namespace {

const QString kPortalService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPortalPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.portal.Settings");
const QString kAppearanceGroup = QStringLiteral("org.freedesktop.appearance");
const QString kColorSchemeKey = QStringLiteral("color-scheme");

// The portal wraps the value in one or two variants depending on its version.
QVariant unwrap(QVariant value)
{
    // Loops so that any number of QDBusVariant layers is removed.
    while (value.canConvert<QDBusVariant>() && value.userType() == qMetaTypeId<QDBusVariant>())
        value = value.value<QDBusVariant>().variant();
    return value;
}

} // namespace

AppearanceController &AppearanceController::instance()
{
    // Created on the first call and never deleted.
    static AppearanceController *controller = new AppearanceController;
    return *controller;
}

AppearanceController::AppearanceController(QObject *parent) : QObject(parent) {}

Theme::Appearance AppearanceController::appearance() const
{
    switch (m_choice) {
    case Choice::Light:
        return Theme::Appearance::Light;
    case Choice::Dark:
        return Theme::Appearance::Dark;
    case Choice::System:
        break;
    }
    return m_system;
}

void AppearanceController::setChoice(Choice choice)
{
    if (choice == m_choice)
        return;
    // The old value is captured so that applyChange signals only a real change. For example, going
    // from Dark to System while the system is dark emits choiceChanged but not appearanceChanged.
    const Theme::Appearance before = appearance();
    m_choice = choice;
    emit choiceChanged();
    applyChange(before);
}

void AppearanceController::setSystemAppearance(Theme::Appearance appearance)
{
    if (appearance == m_system)
        return;
    const Theme::Appearance before = this->appearance();
    m_system = appearance;
    applyChange(before);
}

void AppearanceController::applyChange(Theme::Appearance before)
{
    if (appearance() == before)
        return;
    emit appearanceChanged();
    // Colours resolve while drawing, so a repaint is all a view needs.
    if (qobject_cast<QApplication *>(QCoreApplication::instance())) {
        const auto widgets = QApplication::allWidgets();
        for (QWidget *widget : widgets)
            widget->update();
    }
}

void AppearanceController::followSystem()
{
    // Repeat calls do nothing, and so does a call made before an application exists.
    if (m_following || !QCoreApplication::instance())
        return;
    m_following = true;
    // The palette is read first, so there is an answer even without a session bus or a portal.
    readPaletteAppearance();
    QCoreApplication::instance()->installEventFilter(this);
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    bus.connect(kPortalService, kPortalPath, kSettingsInterface, QStringLiteral("SettingChanged"),
                this, SLOT(portalSignal(QDBusMessage)));
    // The subscription is made before the read, so a change that happens after the read is
    // requested still arrives as a signal.
    readPortalAppearance();
}

bool AppearanceController::eventFilter(QObject *watched, QEvent *event)
{
    // Palette changes are ignored while the portal holds a dark or light preference.
    if (event->type() == QEvent::ApplicationPaletteChange &&
        watched == QCoreApplication::instance() && !m_portalAnswers)
        readPaletteAppearance();
    return QObject::eventFilter(watched, event);
}

void AppearanceController::readPaletteAppearance()
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    const QColor window = QGuiApplication::palette().color(QPalette::Window);
    // Lightness below 128 counts as dark. For example, a window colour of #2B2D31 has lightness
    // (49 + 43) / 2 = 46, which is dark.
    setSystemAppearance(window.lightness() < 128 ? Theme::Appearance::Dark
                                                 : Theme::Appearance::Light);
}

void AppearanceController::readPortalAppearance()
{
    // Asynchronous, so a missing or slow portal never delays start-up.
    QDBusMessage call = QDBusMessage::createMethodCall(kPortalService, kPortalPath,
                                                       kSettingsInterface, QStringLiteral("Read"));
    call << kAppearanceGroup << kColorSchemeKey;
    auto *watcher =
        new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call, 2000), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusMessage reply = w->reply();
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return;
        applyColorScheme(reply.arguments().constFirst());
    });
}

void AppearanceController::portalSignal(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    // The signal carries the group, the key and the value; any other setting is ignored.
    if (arguments.size() != 3 || arguments.at(0).toString() != kAppearanceGroup ||
        arguments.at(1).toString() != kColorSchemeKey)
        return;
    applyColorScheme(arguments.at(2));
}

void AppearanceController::applyColorScheme(const QVariant &value)
{
    // 1 prefers dark, 2 prefers light, 0 has no preference (the palette decides).
    switch (unwrap(value).toUInt()) {
    case 1:
        m_portalAnswers = true;
        setSystemAppearance(Theme::Appearance::Dark);
        break;
    case 2:
        m_portalAnswers = true;
        setSystemAppearance(Theme::Appearance::Light);
        break;
    default:
        m_portalAnswers = false;
        readPaletteAppearance();
        break;
    }
}
