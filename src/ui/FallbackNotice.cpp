/*
 * Shows the keychain's fallback notice in a strip, visible only while the store uses its fallback
 * and the user has not dismissed it. Both the Dismiss button and usesFallbackChanged set
 * m_dismissed and then call sync, and only sync changes the strip's visibility.
 */
#include "ui/FallbackNotice.h"

#include "core/KeychainStore.h"
#include "theme/Theme.h"
#include "ui/ThemeStyle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>

FallbackNotice::FallbackNotice(KeychainStore *keychain, QWidget *parent)
    : QFrame(parent), m_keychain(keychain), m_text(new QLabel(KeychainStore::fallbackNotice())),
      m_dismiss(new QPushButton(tr("Dismiss")))
{
    setObjectName(QStringLiteral("fallbackNotice"));
    setAccessibleName(tr("Sign-in storage notice"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(14, 8, 10, 8);
    row->setSpacing(10);
    m_text->setObjectName(QStringLiteral("fallbackNoticeText"));
    m_text->setTextFormat(Qt::PlainText);
    m_text->setWordWrap(true);
    m_text->setFont(ThemeStyle::font(12));
    m_text->setAccessibleName(m_text->text());
    row->addWidget(m_text, 1);
    m_dismiss->setObjectName(QStringLiteral("fallbackNoticeDismiss"));
    m_dismiss->setAccessibleName(tr("Dismiss the sign-in storage notice"));
    m_dismiss->setAutoDefault(false);
    m_dismiss->setCursor(Qt::PointingHandCursor);
    row->addWidget(m_dismiss, 0, Qt::AlignVCenter);

    connect(m_dismiss, &QPushButton::clicked, this, [this] {
        m_dismissed = true;
        sync();
    });
    // Any change in the store's answer clears the dismissal, so the notice returns if the fallback
    // comes back.
    connect(m_keychain, &KeychainStore::usesFallbackChanged, this, [this] {
        m_dismissed = false;
        sync();
    });
    ThemeStyle::follow(this, [this] { applyTheme(); });
    // Sets the starting visibility, since no signal has run sync yet.
    sync();
}

void FallbackNotice::sync()
{
    const bool shown = m_keychain->usesFallback() && !m_dismissed;
    // The text is refreshed only when the strip is shown, with the accessible name kept equal to
    // it.
    if (shown) {
        m_text->setText(KeychainStore::fallbackNotice());
        m_text->setAccessibleName(m_text->text());
    }
    setVisible(shown);
}

void FallbackNotice::applyTheme()
{
    setStyleSheet(QStringLiteral("#fallbackNotice { background: %1; border-bottom: 1px solid %2; }"
                                 "#fallbackNoticeText { color: %3; }")
                      .arg(ThemeStyle::css(Theme::inviteBg()), ThemeStyle::css(Theme::border()),
                           ThemeStyle::css(Theme::text())));
}
