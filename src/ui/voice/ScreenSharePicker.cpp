/*
 * Builds a window-modal sheet from the sources VoiceService already holds, grouped into screens
 * and then windows under a heading for each kind that has any. Each source becomes a flat button
 * row. Clicking a row starts that share and accepts the dialog once the start task finishes.
 * Colours are reapplied through ThemeStyle::follow whenever the theme changes.
 */
#include "ui/voice/ScreenSharePicker.h"

#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"
#include "voice/VoiceService.h"

#include <QCoroTask>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {

// A whole-width row: icon, title over subtitle.
class SourceRow : public QPushButton {
public:
    SourceRow(const ScreenSourceOption &option, QWidget *parent) : QPushButton(parent)
    {
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        // Title and subtitle are joined so that a screen reader hears both, for example "Display
        // 1, 1920×1080".
        setAccessibleName(RemoteText::line(option.title) + QStringLiteral(", ") +
                          RemoteText::line(option.subtitle));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 6, 8, 6);
        row->setSpacing(8);
        auto *icon = new QLabel(this);
        // Only the "Screens" kind gets the display icon; any other kind gets the window icon.
        icon->setPixmap(Icons::pixmap(option.kind == QLatin1String("Screens")
                                          ? QStringLiteral("display")
                                          : QStringLiteral("macwindow"),
                                      Theme::accent(), 16, devicePixelRatioF()));
        row->addWidget(icon);
        auto *texts = new QVBoxLayout;
        texts->setSpacing(1);
        auto *title = new QLabel(this);
        title->setFont(ThemeStyle::font(13, QFont::DemiBold));
        RemoteText::setLabel(title, RemoteText::line(option.title));
        auto *subtitle = new QLabel(this);
        subtitle->setFont(ThemeStyle::font(10));
        RemoteText::setLabel(subtitle, RemoteText::line(option.subtitle));
        texts->addWidget(title);
        texts->addWidget(subtitle);
        row->addLayout(texts);
        row->addStretch(1);
        // The labels let mouse events through to the button underneath, so a click or hover
        // anywhere on the row acts on the button.
        for (QLabel *label : {icon, title, subtitle})
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
        ThemeStyle::follow(this, [this, title, subtitle] {
            title->setStyleSheet(QStringLiteral("color: %1;").arg(ThemeStyle::css(Theme::text())));
            subtitle->setStyleSheet(
                QStringLiteral("color: %1;").arg(ThemeStyle::css(Theme::dim())));
            setStyleSheet(QStringLiteral("QPushButton { border: none; text-align: left; }"
                                         "QPushButton:hover, QPushButton:focus { background: %1; "
                                         "border-radius: 4px; }")
                              .arg(ThemeStyle::css(Theme::hover())));
        });
    }
    // The button has no text of its own, so its default hint would leave out the labels. Using the
    // layout's hint sizes the row to fit the icon and both text lines.
    QSize sizeHint() const override { return layout()->sizeHint(); }
};

} // namespace

ScreenSharePicker::ScreenSharePicker(VoiceService &voice, QWidget *parent)
    : QDialog(parent), m_voice(voice)
{
    setWindowTitle(QStringLiteral("Share screen"));
    // Window-modal blocks input only to the window the sheet belongs to, not to the whole
    // application.
    setWindowModality(Qt::WindowModal);
    setFixedWidth(480);
    auto *stack = new QVBoxLayout(this);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(10);

    auto *title = new QLabel(QStringLiteral("Share screen"), this);
    title->setFont(ThemeStyle::font(16, QFont::Bold));
    stack->addWidget(title);
    auto *hint = new QLabel(QStringLiteral("Choose a display or an application window."), this);
    hint->setFont(ThemeStyle::font(11));
    stack->addWidget(hint);

    auto *scroll = new QScrollArea(this);
    scroll->setFixedHeight(360);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the scroll bar always shown, the rows keep the same width whether or not the list grows
    // taller than the 360-pixel area.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setAccessibleName(QStringLiteral("Displays and windows"));
    auto *list = new QWidget(scroll);
    auto *rows = new QVBoxLayout(list);
    rows->setContentsMargins(0, 0, 0, 0);
    rows->setSpacing(4);
    QList<QLabel *> headings;
    // The full source list is scanned once per kind, so screens always come before windows.
    // Sources of any other kind are never shown. A heading is added only when the first match
    // turns up, so a kind with no sources gets no heading.
    for (const QString &kind : {QStringLiteral("Screens"), QStringLiteral("Windows")}) {
        bool first = true;
        for (const ScreenSourceOption &option : m_voice.screenSources()) {
            if (option.kind != kind)
                continue;
            if (first) {
                rows->addSpacing(6);
                auto *heading = new QLabel(kind.toUpper(), list);
                heading->setFont(ThemeStyle::font(11, QFont::Bold));
                headings.append(heading);
                rows->addWidget(heading);
                first = false;
            }
            auto *row = new SourceRow(option, list);
            // The option is captured by value, so each row keeps its own source even after the
            // loop moves on.
            connect(row, &QPushButton::clicked, this, [this, option] {
                // The dialog is accepted only once startScreenShare's task completes, not at the
                // moment of the click.
                QCoro::connect(m_voice.startScreenShare(option), this, [this] { accept(); });
            });
            m_rows.append(row);
            rows->addWidget(row);
        }
    }
    rows->addStretch(1);
    scroll->setWidget(list);
    stack->addWidget(scroll);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), this);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_cancel = cancel;
    buttons->addWidget(cancel);
    stack->addLayout(buttons);

    // headings is a local list, so it is copied into the lambda for later theme changes.
    ThemeStyle::follow(this, [this, hint, headings, list] {
        const QString dim = QStringLiteral("color: %1;").arg(ThemeStyle::css(Theme::dim()));
        hint->setStyleSheet(dim);
        for (QLabel *heading : headings)
            heading->setStyleSheet(dim);
        setStyleSheet(QStringLiteral("ScreenSharePicker { background: %1; } QLabel { color: %2; }")
                          .arg(ThemeStyle::css(Theme::panel()), ThemeStyle::css(Theme::text())));
        // The list gets the panel colour as well, so the scroll area's inner widget matches the
        // dialog background.
        list->setStyleSheet(QStringLiteral("background: %1;").arg(ThemeStyle::css(Theme::panel())));
    });
}
