#pragma once

#include <QColor>
#include <QDBusMessage>
#include <QObject>
#include <QString>

// The program's fixed palette. Ten colours have a dark and a light value and
// resolve for the appearance in effect each time they are asked for (so call
// them while drawing, not once at construction); five are the same in both.
namespace Theme {

enum class Appearance { Light, Dark };

// The hexadecimal colour parser: "#1264A3", "1264A3", "#1264A380" (RRGGBBAA).
QColor hex(const QString &text);

// An appearance-dependent colour made from two hexadecimal texts.
struct DynamicColor {
    QString light;
    QString dark;

    QColor resolve(Appearance appearance) const;
    QColor resolve() const; // for the appearance in effect now
    operator QColor() const { return resolve(); }
};

DynamicColor dynamic(const QString &light, const QString &dark);

QColor bg();
QColor sidebar();
QColor panel();
QColor input();
QColor text();
QColor dim();
QColor border();
QColor hover();
QColor active();
QColor inviteBg();

QColor accent();
QColor accentSoft();
QColor green();
QColor yellow();
QColor red();

// The appearance-dependent colours by name, for tests and style sheets.
const DynamicColor &bgColor();
const DynamicColor &sidebarColor();
const DynamicColor &panelColor();
const DynamicColor &inputColor();
const DynamicColor &textColor();
const DynamicColor &dimColor();
const DynamicColor &borderColor();
const DynamicColor &hoverColor();
const DynamicColor &activeColor();
const DynamicColor &inviteBgColor();

Appearance currentAppearance();
bool isDark();

} // namespace Theme

// Which appearance is in effect: the system's light/dark preference (the
// desktop portal's colour scheme when there is one, else the palette's
// lightness), unless a choice forces one. Lives on the main thread; views
// repaint from `appearanceChanged` instead of being recreated.
class AppearanceController : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool dark READ isDark NOTIFY appearanceChanged)
    Q_PROPERTY(Choice choice READ choice WRITE setChoice NOTIFY choiceChanged)

public:
    enum class Choice { System, Light, Dark };
    Q_ENUM(Choice)

    static AppearanceController &instance();

    Theme::Appearance appearance() const;
    bool isDark() const { return appearance() == Theme::Appearance::Dark; }

    Choice choice() const { return m_choice; }
    void setChoice(Choice choice);

    // What the system prefers, as last read; nullopt-like "Light" when unknown.
    Theme::Appearance systemAppearance() const { return m_system; }
    // Set by the platform readers (and by tests).
    void setSystemAppearance(Theme::Appearance appearance);

    // Starts following the desktop portal's colour-scheme setting and the
    // application palette. Call once a QGuiApplication exists.
    void followSystem();

signals:
    void appearanceChanged();
    void choiceChanged();

private slots:
    void portalSignal(const QDBusMessage &message);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    explicit AppearanceController(QObject *parent = nullptr);
    void applyChange(Theme::Appearance before);
    void readPaletteAppearance();
    void readPortalAppearance();
    void applyColorScheme(const QVariant &value);

    Choice m_choice = Choice::System;
    Theme::Appearance m_system = Theme::Appearance::Light;
    bool m_portalAnswers = false;
    bool m_following = false;
};
