/*
 * Downloads one file into a QSaveFile at the given path, so the path gets the file only when the
 * download succeeds. start opens the file and sends a GET through the shared network manager, with
 * headers set by FileCredentials. It then wires the reply: readyRead goes to write,
 * downloadProgress updates the total, and finished goes to end. end either maps an error to a
 * message of its own, or drains the last bytes and commits the file. fail and cancel discard the
 * unfinished file, and every state change passes through setState, which signals only on a change.
 */
#include "app/FileDownload.h"

#include "app/FileCredentials.h"
#include "app/SharedNetwork.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSaveFile>

namespace {
// Only a connection that stalls this long fails; a slow one goes on.
constexpr int kStallTimeoutMs = 60000;
} // namespace

FileDownload::FileDownload(QObject *parent) : QObject(parent) {}

FileDownload::~FileDownload()
{
    // Disconnecting first keeps any signal the abort sends from reaching the slots of an object
    // that is being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

void FileDownload::start(const QUrl &url, const QString &path)
{
    // A second start while running is ignored; from any other state it starts over, clearing the
    // error and the progress.
    if (m_state == State::Running)
        return;
    m_url = url;
    m_path = path;
    m_error.clear();
    m_received = 0;
    m_total = -1;
    // QSaveFile writes to a temporary file and puts it at the path only on commit, so a failed or
    // cancelled download leaves nothing there.
    m_file = std::make_unique<QSaveFile>(path);
    if (!m_file->open(QIODevice::WriteOnly)) {
        fail(tr("The file could not be written: %1").arg(m_file->errorString()));
        return;
    }
    QNetworkRequest request(url);
    request.setTransferTimeout(kStallTimeoutMs);
    FileCredentials::prepare(request);
    QNetworkReply *reply = SharedNetwork::manager()->get(request);
    m_reply = reply;
    connect(reply, &QNetworkReply::readyRead, this, &FileDownload::write);
    // total is -1 while the server has not given a length, which matches the property's meaning.
    connect(reply, &QNetworkReply::downloadProgress, this, [this](qint64, qint64 total) {
        m_total = total;
        emit progressChanged();
    });
    connect(reply, &QNetworkReply::finished, this, &FileDownload::end);
    // The shared network going away (the program ending) ends the download.
    connect(reply, &QObject::destroyed, this, [this] {
        if (m_state == State::Running)
            fail(tr("The download was interrupted."));
    });
    setState(State::Running);
}

void FileDownload::cancel()
{
    if (m_state != State::Running)
        return;
    if (m_reply) {
        // Disconnecting first stops finished from running end, which would replace Cancelled with
        // Failed.
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
    if (m_file)
        m_file->cancelWriting();
    // Destroying the file without a commit leaves the path untouched.
    m_file.reset();
    setState(State::Cancelled);
}

void FileDownload::write()
{
    // Both can be null after a failure or a cancel, while a readyRead is still queued.
    if (!m_reply || !m_file)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    // An error page is not the file.
    if (status.isValid() && status.toInt() != 200)
        return;
    // Only a 200 answer, or one without an HTTP status, gets this far; the bytes of an error page
    // stay unread and end fails on the status.
    const QByteArray chunk = m_reply->readAll();
    // A short write, such as on a full disk, stops the download.
    if (m_file->write(chunk) != chunk.size()) {
        const QString reason = m_file->errorString();
        m_reply->disconnect(this);
        m_reply->abort();
        // The reply is deleted later because this runs inside one of its own signals.
        m_reply->deleteLater();
        fail(tr("The file could not be written: %1").arg(reason));
        return;
    }
    m_received += chunk.size();
    emit progressChanged();
}

void FileDownload::end()
{
    // m_reply is cleared at once so that a later cancel or destructor does not abort a reply that
    // has already finished; deleteLater keeps the reply readable for the rest of this method.
    QNetworkReply *reply = m_reply;
    if (!reply)
        return;
    reply->deleteLater();
    m_reply = nullptr;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // An OperationCanceledError can only come from the transfer timeout here, since each abort in
    // this class disconnects first.
    if (reply->error() != QNetworkReply::NoError || status != 200) {
        // Texts of our own: Qt's name the address, which came from a message.
        if (status > 0 && status != 200)
            fail(tr("The server answered %1: the file could not be downloaded.").arg(status));
        else if (reply->error() == QNetworkReply::OperationCanceledError)
            fail(tr("The download stalled and was stopped."));
        else if (reply->error() == QNetworkReply::TooManyRedirectsError ||
                 reply->error() == QNetworkReply::InsecureRedirectError)
            fail(tr("The server sent the download elsewhere; it was not followed."));
        else
            fail(tr("The server could not be reached: the file could not be downloaded."));
        return;
    }
    // Writes bytes that arrived with finished but were not yet read; a failed write changes the
    // state, hence the check that follows.
    write();
    if (m_state != State::Running)
        return;
    // commit moves the temporary file to the path; if it fails, nothing is left there.
    if (!m_file->commit()) {
        const QString reason = m_file->errorString();
        m_file.reset();
        fail(tr("The file could not be written: %1").arg(reason));
        return;
    }
    m_file.reset();
    setState(State::Finished);
}

void FileDownload::fail(const QString &error)
{
    // Reached also from the reply's destroyed handler, while the file is still open.
    if (m_file)
        m_file->cancelWriting();
    m_file.reset();
    m_error = error;
    setState(State::Failed);
}

void FileDownload::setState(State state)
{
    if (state == m_state)
        return;
    m_state = state;
    emit stateChanged();
}
