/*
 * Styles dialogs with the theme's colours and fills a message box's title and detail text.
 */
#include "ui/AlertStyle.h"

#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"

#include <QDialog>
#include <QMessageBox>

namespace AlertStyle {

void apply(QDialog *alert)
{
    // The closure reads the palette each time it runs, so running it again restyles the alert with
    // the colours then in effect; %1 is panel, %2 text, %3 input, %4 border and %5 accent.
    ThemeStyle::follow(alert, [alert] {
        alert->setStyleSheet(
            QStringLiteral("QDialog { background: %1; }"
                           "QLabel { color: %2; }"
                           "QLineEdit { background: %3; color: %2; border: 1px solid %4;"
                           " border-radius: 5px; padding: 4px 6px; }"
                           "QLineEdit:focus { border-color: %5; }"
                           "QPushButton { background: %3; color: %2; border: 1px solid %4;"
                           " border-radius: 5px; padding: 4px 14px; min-width: 56px; }"
                           "QPushButton:default { background: %5; color: white;"
                           " border-color: %5; }"
                           "QPushButton:focus { border-color: %5; }")
                .arg(ThemeStyle::css(Theme::panel()), ThemeStyle::css(Theme::text()),
                     ThemeStyle::css(Theme::input()), ThemeStyle::css(Theme::border()),
                     ThemeStyle::css(Theme::accent())));
    });
}

void setTitleAndMessage(QMessageBox *alert, const QString &title, const QString &message)
{
    alert->setWindowTitle(RemoteText::line(title));
    // Rich text is needed for the bold tag; the title itself is HTML-escaped first, so any markup
    // in it shows literally.
    alert->setTextFormat(Qt::RichText);
    alert->setText(QStringLiteral("<b>%1</b>").arg(RemoteText::line(title).toHtmlEscaped()));
    RemoteText::setAlertDetail(alert, message);
}

} // namespace AlertStyle
