/*
 * Builds the "What's new" dialog: a title row with a Close button above a fixed-height scroll
 * area. The scroll area holds one bold heading and a list of bulleted notes for each release that
 * ReleaseNotes returns, in that order. Colours are set by applyTheme, which is handed to
 * ThemeStyle::follow together with the dialog.
 */
#include "ui/ChangelogSheet.h"

#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/ReleaseNotes.h"
#include "ui/ThemeStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

ChangelogSheet::ChangelogSheet(QWidget *parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("changelogSheet"));
    setWindowTitle(tr("What's new"));
    setWindowModality(Qt::WindowModal);
    setFixedWidth(520);

    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    auto *header = new QHBoxLayout;
    auto *title = new QLabel(tr("What's new"));
    title->setObjectName(QStringLiteral("changelogTitle"));
    title->setFont(ThemeStyle::font(17, QFont::Bold));
    header->addWidget(title);
    header->addStretch(1);
    auto *close = new QPushButton(tr("Close"));
    close->setObjectName(QStringLiteral("changelogClose"));
    close->setAutoDefault(false);
    // Closing accepts the dialog; setAutoDefault(false) keeps the button from becoming the
    // dialog's default when it gets focus.
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    header->addWidget(close);
    column->addLayout(header);

    auto *scroll = new QScrollArea;
    scroll->setObjectName(QStringLiteral("changelogScroll"));
    scroll->setFixedHeight(400);
    // The list widget is resized to the viewport's width, so long notes wrap instead of widening
    // the list, and the horizontal bar is never shown.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // With the vertical bar always shown, the viewport width stays the same however many releases
    // there are.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *list = new QWidget;
    list->setObjectName(QStringLiteral("changelogList"));
    auto *releases = new QVBoxLayout(list);
    releases->setContentsMargins(0, 0, 0, 0);
    releases->setSpacing(14);
    for (const Release &release : ReleaseNotes::releases()) {
        auto *entry = new QVBoxLayout;
        entry->setSpacing(3);
        auto *heading = new QLabel;
        // Headings pass through RemoteText::line; note texts go to RemoteText::setLabel as they
        // are, behind a bullet.
        RemoteText::setLabel(heading, RemoteText::line(ReleaseNotes::heading(release)));
        heading->setObjectName(QStringLiteral("releaseHeading"));
        heading->setFont(ThemeStyle::font(13, QFont::Bold));
        entry->addWidget(heading);
        for (const QString &note : release.notes) {
            auto *line = new QLabel;
            RemoteText::setLabel(line, QStringLiteral("• ") + note);
            line->setObjectName(QStringLiteral("releaseNote"));
            line->setWordWrap(true);
            line->setFont(ThemeStyle::font(12));
            entry->addWidget(line);
        }
        releases->addLayout(entry);
    }
    // The stretch keeps entries packed at the top when they do not fill the 400-pixel height.
    releases->addStretch(1);
    scroll->setWidget(list);
    column->addWidget(scroll);

    ThemeStyle::follow(this, [this] { applyTheme(); });
}

void ChangelogSheet::applyTheme()
{
    // Selectors use object names, so only the dialog's own widgets take these colours: bg behind
    // everything, text for the title and headings, dim for the notes.
    setStyleSheet(
        QStringLiteral("QDialog#changelogSheet, QWidget#changelogList, QScrollArea#changelogScroll"
                       " { background: %1; }"
                       "QLabel#changelogTitle, QLabel#releaseHeading { color: %2; }"
                       "QLabel#releaseNote { color: %3; }")
            .arg(ThemeStyle::css(Theme::bg()), ThemeStyle::css(Theme::text()),
                 ThemeStyle::css(Theme::dim())));
}
