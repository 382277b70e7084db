/*
 * Builds the settings rows for the local copy: an explanation naming the folder, a limit picker, a
 * clear button and a usage line, all read from and written through AppState. The constructor fills
 * the picker from fixed sizes plus the current limit, and enables the two controls only when a
 * local copy is kept. Picking a size writes it in mebibytes to the user settings and hands the
 * byte value to the state. Clearing empties the copy. Both then refresh the usage line through
 * showUsage.
 */
#include "ui/sheets/LocalCopyRows.h"

#include "core/UserSettings.h"
#include "state/AppState.h"
#include "ui/ThemeStyle.h"
#include "ui/sheets/SheetStyle.h"

#include <QComboBox>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const QString kLimitKey = QStringLiteral("localCopyLimitMB");
constexpr qint64 kMiB = 1024 * 1024;
// Offered sizes in mebibytes; each item stores its byte value, so 1024 becomes 1073741824.
constexpr int kLimitsMiB[] = {100, 200, 500, 1024, 2048};

} // namespace

LocalCopyRows::LocalCopyRows(AppState &state, QWidget *parent)
    : QWidget(parent), m_state(state), m_limit(new QComboBox),
      m_clear(new QPushButton(tr("Clear local copy"))), m_usage(new QLabel)
{
    setObjectName(QStringLiteral("localCopyRows"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(SheetStyle::label(tr("Local copy"), 13, QFont::DemiBold));

    // Read once here: the text and whether the controls are enabled do not change while the rows
    // are open.
    const bool kept = m_state.hasLocalCopy();
    // The folder is the program's own, but shown as plain text all the same.
    auto *about = SheetStyle::dim(SheetStyle::label(
        kept ? tr("Workspaces, channels, members and the newest messages you have seen are kept "
                  "on this computer, readable only by you, so that the window opens at once and "
                  "works offline. Messages not yet sent wait there too. Folder: %1")
                   .arg(QDir::toNativeSeparators(m_state.localCopyFolder()))
             : tr("No local copy is kept: the window shows what the server sends."),
        11));
    about->setObjectName(QStringLiteral("localCopyAbout"));
    about->setWordWrap(true);
    about->setTextInteractionFlags(Qt::TextSelectableByMouse);
    column->addWidget(about);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    auto *limitLabel = SheetStyle::label(tr("Limit"), 12);
    row->addWidget(limitLabel);
    m_limit->setObjectName(QStringLiteral("localCopyLimit"));
    m_limit->setAccessibleName(tr("Local copy limit"));
    limitLabel->setBuddy(m_limit);
    const qint64 current = m_state.localCopyLimit();
    for (int mib : kLimitsMiB) {
        m_limit->addItem(QLocale().formattedDataSize(mib * kMiB, 0), mib * kMiB);
        if (mib * kMiB == current)
            m_limit->setCurrentIndex(m_limit->count() - 1);
    }
    // QComboBox makes the first added item current, so when no preset equals the current limit,
    // currentData is the 100 MiB entry. In that case this adds the odd value, for example 300 MiB,
    // as a last item.
    if (m_limit->currentData().toLongLong() != current) {
        // A limit set by hand in the settings file stays selectable.
        m_limit->addItem(QLocale().formattedDataSize(current, 0), current);
        m_limit->setCurrentIndex(m_limit->count() - 1);
    }
    connect(m_limit, &QComboBox::activated, this, &LocalCopyRows::chooseLimit);
    row->addWidget(m_limit);
    m_clear->setObjectName(QStringLiteral("clearLocalCopyButton"));
    m_clear->setAutoDefault(false);
    connect(m_clear, &QPushButton::clicked, this, &LocalCopyRows::clear);
    row->addWidget(m_clear);
    row->addStretch(1);
    column->addLayout(row);

    m_usage->setObjectName(QStringLiteral("localCopyUsage"));
    m_usage->setTextFormat(Qt::PlainText);
    m_usage->setFont(ThemeStyle::font(11));
    SheetStyle::dim(m_usage);
    column->addWidget(m_usage);

    // Without a local copy there is nothing to limit or clear, so both controls stay disabled.
    for (QWidget *w : {static_cast<QWidget *>(m_limit), static_cast<QWidget *>(m_clear)})
        w->setEnabled(kept);
    showUsage();
}

qint64 LocalCopyRows::storedLimitBytes()
{
    bool ok = false;
    // A missing or non-numeric value leaves ok false and gives 0. A stored "5" also gives 0, while
    // "300" gives 300 × 1048576 bytes.
    const qint64 mib = UserSettings::open().value(kLimitKey).toLongLong(&ok);
    // Anything below a few megabytes would drop the channel being read at once.
    return ok && mib >= 10 ? mib * kMiB : 0;
}

void LocalCopyRows::chooseLimit(int index)
{
    // activated fires only for the user's choice, not for the setCurrentIndex calls in the
    // constructor, so building the picker writes nothing.
    const qint64 bytes = m_limit->itemData(index).toLongLong();
    // Stored in mebibytes, the same unit storedLimitBytes reads back; a 1024 MiB item stores 1024.
    UserSettings::open().setValue(kLimitKey, bytes / kMiB);
    m_state.setLocalCopyLimit(bytes);
    showUsage();
}

void LocalCopyRows::clear()
{
    m_state.clearLocalCopy();
    showUsage(tr("Local copy cleared."));
}

void LocalCopyRows::showUsage(const QString &prefix)
{
    // The label stays hidden when no local copy is kept.
    if (!m_state.hasLocalCopy()) {
        m_usage->hide();
        return;
    }
    const QString used =
        tr("In use: %1").arg(QLocale().formattedDataSize(m_state.localCopyBytes(), 1));
    // The prefix joins with a space, as in "Local copy cleared. In use: …".
    m_usage->setText(prefix.isEmpty() ? used : prefix + QLatin1Char(' ') + used);
    m_usage->show();
}
