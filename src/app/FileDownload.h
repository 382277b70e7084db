#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QUrl>

#include <memory>

class QNetworkReply;
class QSaveFile;

// Downloads one file to a path with the file credentials of its address
// (FileCredentials), reporting progress; the file appears whole at the
// path when the download succeeds and not at all otherwise (cancelled,
// failed, refused). Main thread only.
class FileDownload : public QObject {
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(qint64 received READ received NOTIFY progressChanged)
    // -1 while the size is unknown.
    Q_PROPERTY(qint64 total READ total NOTIFY progressChanged)

public:
    enum class State { Idle, Running, Finished, Failed, Cancelled };
    Q_ENUM(State)

    explicit FileDownload(QObject *parent = nullptr);
    ~FileDownload() override;

    void start(const QUrl &url, const QString &path);
    void cancel();

    State state() const { return m_state; }
    qint64 received() const { return m_received; }
    qint64 total() const { return m_total; }
    QUrl url() const { return m_url; }
    QString path() const { return m_path; }
    // Why the download failed, for the user.
    QString error() const { return m_error; }

signals:
    void stateChanged();
    void progressChanged();

private:
    void write();
    void end();
    void fail(const QString &error);
    void setState(State state);

    State m_state = State::Idle;
    QUrl m_url;
    QString m_path;
    QString m_error;
    qint64 m_received = 0;
    qint64 m_total = -1;
    QPointer<QNetworkReply> m_reply;
    std::unique_ptr<QSaveFile> m_file;
};
