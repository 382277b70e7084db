/*
 * Builds the line over the composer for one attachment: a paperclip icon, the file name, and
 * either a progress bar with Cancel while uploading or Remove while waiting. The two show methods
 * swap which controls are visible. Button clicks are forwarded as removeClicked and cancelClicked,
 * and colours are reapplied whenever the appearance changes.
 */
#include "ui/chat/AttachmentRow.h"

#include "text/RemoteText.h"
#include "theme/Theme.h"
#include "ui/Icons.h"
#include "ui/ThemeStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

using namespace Qt::StringLiterals;

AttachmentRow::AttachmentRow(QWidget *parent)
    : QWidget(parent), m_icon(new QLabel), m_name(new QLabel), m_progress(new QProgressBar),
      m_remove(new QPushButton(tr("Remove"))), m_cancel(new QPushButton(tr("Cancel")))
{
    setObjectName(u"attachmentRow"_s);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 4, 18, 4);
    row->setSpacing(8);
    m_icon->setFixedSize(14, 14);
    m_name->setObjectName(u"attachmentName"_s);
    m_name->setFont(ThemeStyle::font(12));
    // Plain text, so a file name from elsewhere is never read as markup.
    m_name->setTextFormat(Qt::PlainText);
    m_progress->setObjectName(u"uploadProgress"_s);
    m_progress->setFixedSize(120, 6);
    m_progress->setTextVisible(false);
    m_progress->setAccessibleName(tr("Upload progress"));
    for (QPushButton *button : {m_remove, m_cancel}) {
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(ThemeStyle::font(12));
    }
    m_remove->setObjectName(u"removeAttachment"_s);
    m_remove->setAccessibleName(tr("Remove attachment"));
    m_cancel->setObjectName(u"cancelUpload"_s);
    m_cancel->setAccessibleName(tr("Cancel upload"));
    row->addWidget(m_icon);
    row->addWidget(m_name);
    row->addWidget(m_progress);
    row->addWidget(m_remove);
    row->addWidget(m_cancel);
    row->addStretch(1);
    connect(m_remove, &QPushButton::clicked, this, &AttachmentRow::removeClicked);
    connect(m_cancel, &QPushButton::clicked, this, &AttachmentRow::cancelClicked);
    // follow calls applyTheme at once, so the row is styled before it is first shown.
    ThemeStyle::follow(this, [this] { applyTheme(); });
}

void AttachmentRow::showUploading(const QString &filename, qint64 sent, qint64 total)
{
    RemoteText::setLabel(m_name, RemoteText::line(filename));
    m_progress->setRange(0, 1000);
    // Per-mille scale, e.g. 300 of 1200 bytes sent sets 250; a total of zero or less leaves the
    // bar empty instead of dividing by zero.
    m_progress->setValue(total > 0 ? int(sent * 1000 / total) : 0);
    m_progress->show();
    m_cancel->show();
    m_remove->hide();
}

void AttachmentRow::showWaiting(const QString &filename)
{
    RemoteText::setLabel(m_name, RemoteText::line(filename));
    m_progress->hide();
    m_cancel->hide();
    m_remove->show();
}

void AttachmentRow::applyTheme()
{
    // The icon is rendered for the current device pixel ratio and redrawn only when the appearance
    // changes.
    m_icon->setPixmap(Icons::pixmap(u"paperclip"_s, Theme::dim(), 14, devicePixelRatioF()));
    setStyleSheet(u"QLabel, QPushButton { color: %1; border: none; background: transparent; }"
                  "QProgressBar { background: %2; border: none; border-radius: 3px; }"
                  "QProgressBar::chunk { background: %3; border-radius: 3px; }"_s.arg(
                      ThemeStyle::css(Theme::dim()), ThemeStyle::css(Theme::border()),
                      ThemeStyle::css(Theme::accent())));
}
