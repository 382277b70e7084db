#pragma once

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <functional>

class FileDownload;
class QProgressDialog;
class QWidget;

// Opening and saving files attached to messages. The program downloads
// the file itself (the token in a header, see FileCredentials) while a
// progress window shows the size and offers "Cancel"; "Open" keeps the copy
// in a private folder and then hands the desktop's handler that local file,
// "Save As…" writes it where the user chooses under a sanitised name. No
// address of the server's ever reaches another program.
class AttachmentDownloads : public QObject {
    Q_OBJECT

public:
    explicit AttachmentDownloads(QWidget *window);
    ~AttachmentDownloads() override;

    // Each returns the download started (nullptr when none was: no safe
    // folder, or Save As cancelled).
    FileDownload *open(const QUrl &url, const QString &filename);
    FileDownload *saveAs(const QUrl &url, const QString &filename);

    // What opens a downloaded file: the desktop's handler unless replaced.
    std::function<bool(const QUrl &localFile)> openLocalFile;
    // Asks where to save, starting from a suggested path; empty when the
    // user declines. A file dialog unless replaced.
    std::function<QString(const QString &suggestedPath)> askSavePath;
    // Where "Open" keeps its copies (a folder under the user's cache unless
    // replaced); created owner-only.
    void setPrivateRoot(const QString &root) { m_privateRoot = root; }
    QString privateRoot() const { return m_privateRoot; }

    QList<FileDownload *> running() const;
    QProgressDialog *progressFor(const FileDownload *download) const;

    // The progress line: "Downloading NAME", then "1.2 MB of 3.4 MB".
    static QString progressText(const QString &name, qint64 received, qint64 total);

signals:
    void opened(const QString &path);
    void saved(const QString &path);
    void failed(const QString &error);

private:
    FileDownload *start(const QUrl &url, const QString &name, const QString &path, bool openAfter);
    void finish(FileDownload *download, bool openAfter);
    void showError(const QString &text);

    struct Entry {
        FileDownload *download;
        QPointer<QProgressDialog> progress;
    };
    QPointer<QWidget> m_window;
    QString m_privateRoot;
    QList<Entry> m_entries;
};
