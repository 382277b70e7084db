/*
 * Downloads message attachments, either into a fresh private folder for opening or to a path the
 * user picks. open and saveAs settle the path, and start pairs a FileDownload with a delayed
 * progress dialog and records both in m_entries. finish runs on the first state that is not
 * Running: it drops the entry, schedules deletion and reports through the opened, saved or failed
 * signals and an alert. openLocalFile and askSavePath are replaceable callbacks that get their
 * defaults in the constructor.
 */
#include "ui/chat/AttachmentDownloads.h"

#include "app/FileDownload.h"
#include "app/FileNames.h"
#include "ui/AlertStyle.h"

#include <QDateTime>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLocale>
#include <QMessageBox>
#include <QProgressDialog>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTimer>

#include <climits>

namespace {

// A copy opened this long ago is no longer needed by the program that showed it.
constexpr qint64 kKeepOpenedCopiesDays = 7;
// Short downloads finish without a window flashing up.
constexpr int kProgressDelayMs = 300;

// Removes per-copy subfolders last modified more than kKeepOpenedCopiesDays ago; symbolic links
// are left out of the listing, so they are never followed or removed.
void removeOldCopies(const QString &folder)
{
    const QDateTime before = QDateTime::currentDateTimeUtc().addDays(-kKeepOpenedCopiesDays);
    const QFileInfoList entries =
        QDir(folder).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::NoSymLinks);
    for (const QFileInfo &entry : entries)
        if (entry.lastModified().toUTC() < before)
            QDir(entry.absoluteFilePath()).removeRecursively();
}

} // namespace

AttachmentDownloads::AttachmentDownloads(QWidget *window)
    : QObject(window), m_window(window),
      m_privateRoot(QStandardPaths::writableLocation(QStandardPaths::CacheLocation) +
                    QStringLiteral("/attachments"))
{
    openLocalFile = [](const QUrl &localFile) { return QDesktopServices::openUrl(localFile); };
    askSavePath = [this](const QString &suggested) {
        return QFileDialog::getSaveFileName(m_window, tr("Save Attachment"), suggested);
    };
}

AttachmentDownloads::~AttachmentDownloads()
{
    // Progress dialogs are children of the window, not of this object, so they are deleted here; a
    // QPointer to a dialog that is already gone reads as null, and deleting null does nothing.
    for (const Entry &e : std::as_const(m_entries))
        delete e.progress;
}

FileDownload *AttachmentDownloads::open(const QUrl &url, const QString &filename)
{
    const QString folder = FileNames::privateDownloadFolder(m_privateRoot);
    if (folder.isEmpty()) {
        showError(tr("There is no private folder to download the file to."));
        return nullptr;
    }
    // Old copies are pruned each time a file is opened, not on a timer.
    removeOldCopies(folder);
    // A folder of its own per copy: the file keeps its name, and two files
    // of the same name never meet.
    QTemporaryDir unique(folder + QStringLiteral("/XXXXXX"));
    if (!unique.isValid()) {
        showError(tr("There is no private folder to download the file to."));
        return nullptr;
    }
    // Without this the QTemporaryDir would delete the folder on leaving this function, before the
    // download writes into it.
    unique.setAutoRemove(false);
    const QString name = FileNames::sanitised(filename);
    // openAfter true makes finish hand the file to openLocalFile instead of emitting saved.
    return start(url, name, unique.path() + QLatin1Char('/') + name, true);
}

FileDownload *AttachmentDownloads::saveAs(const QUrl &url, const QString &filename)
{
    const QString name = FileNames::sanitised(filename);
    QString folder = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    // Without a downloads folder the dialog would start in the working folder.
    if (folder.isEmpty() || !QDir(folder).exists())
        folder = QDir::homePath();
    // An empty answer, or no askSavePath at all, starts no download and returns nullptr.
    const QString path = askSavePath ? askSavePath(folder + QLatin1Char('/') + name) : QString();
    if (path.isEmpty())
        return nullptr;
    return start(url, name, path, false);
}

FileDownload *AttachmentDownloads::start(const QUrl &url, const QString &name, const QString &path,
                                         bool openAfter)
{
    auto *download = new FileDownload(this);
    auto *progress = new QProgressDialog(m_window);
    progress->setObjectName(QStringLiteral("downloadProgress"));
    progress->setWindowTitle(tr("Download"));
    progress->setAccessibleName(tr("Download progress"));
    // The name came from another person: a plain-text label.
    auto *label = new QLabel(progress);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    progress->setLabel(label);
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    // The huge minimum duration stops QProgressDialog from showing itself; only the single-shot
    // timer below decides visibility.
    progress->setMinimumDuration(INT_MAX); // shown by the timer below
    // A range of 0 to 0 shows a busy indicator until the total size is known.
    progress->setRange(0, 0);
    progress->setLabelText(progressText(name, 0, -1));
    AlertStyle::apply(progress);
    m_entries.append({download, progress});

    connect(progress, &QProgressDialog::canceled, download, &FileDownload::cancel);
    connect(download, &FileDownload::progressChanged, progress, [download, progress, name] {
        progress->setLabelText(progressText(name, download->received(), download->total()));
        if (download->total() > 0) {
            progress->setRange(0, 1000);
            // Per-mille scale computed in 64 bits before the cast, e.g. 1,500,000 of 3,000,000
            // bytes gives 500.
            progress->setValue(int(download->received() * 1000 / download->total()));
        }
    });
    // Finished, Failed and cancelled all end the download here, since any state other than Running
    // calls finish.
    connect(download, &FileDownload::stateChanged, this, [this, download, openAfter] {
        if (download->state() != FileDownload::State::Running)
            finish(download, openAfter);
    });
    // The dialog is the timer's context, so the callback is dropped if the dialog is already
    // deleted; downloads that end within 300 ms never show it.
    QTimer::singleShot(kProgressDelayMs, progress, [download, progress] {
        if (download->state() == FileDownload::State::Running)
            progress->show();
    });
    download->start(url, path);
    return download;
}

void AttachmentDownloads::finish(FileDownload *download, bool openAfter)
{
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        if (m_entries[i].download != download)
            continue;
        if (m_entries[i].progress)
            m_entries[i].progress->deleteLater();
        m_entries.removeAt(i);
        break;
    }
    // deleteLater rather than delete, because this runs inside the download's own stateChanged
    // signal and its state, path and error are still read below.
    download->deleteLater();
    switch (download->state()) {
    case FileDownload::State::Finished:
        if (!openAfter) {
            emit saved(download->path());
        } else if (openLocalFile && openLocalFile(QUrl::fromLocalFile(download->path()))) {
            emit opened(download->path());
        } else {
            showError(tr("No program could open the file."));
        }
        break;
    case FileDownload::State::Failed:
        showError(download->error());
        break;
    default: // cancelled: the user knows
        break;
    }
}

void AttachmentDownloads::showError(const QString &text)
{
    // failed is emitted even when the window is gone and no alert can be shown.
    emit failed(text);
    if (!m_window)
        return;
    auto *alert = new QMessageBox(m_window);
    alert->setObjectName(QStringLiteral("downloadError"));
    alert->setAttribute(Qt::WA_DeleteOnClose);
    alert->setWindowModality(Qt::WindowModal);
    AlertStyle::setTitleAndMessage(alert, tr("Download failed"), text);
    AlertStyle::apply(alert);
    alert->addButton(QMessageBox::Ok);
    alert->open();
}

QList<FileDownload *> AttachmentDownloads::running() const
{
    QList<FileDownload *> out;
    for (const Entry &e : m_entries)
        out.append(e.download);
    return out;
}

QProgressDialog *AttachmentDownloads::progressFor(const FileDownload *download) const
{
    for (const Entry &e : m_entries)
        if (e.download == download)
            return e.progress;
    return nullptr;
}

QString AttachmentDownloads::progressText(const QString &name, qint64 received, qint64 total)
{
    const QLocale locale;
    // With a total of zero or less, only the received amount is shown, without "of".
    const QString size = total > 0 ? tr("%1 of %2")
                                         .arg(locale.formattedDataSize(received, 1),
                                              locale.formattedDataSize(total, 1))
                                   : locale.formattedDataSize(received, 1);
    return tr("Downloading %1").arg(name) + QLatin1Char('\n') + size;
}
