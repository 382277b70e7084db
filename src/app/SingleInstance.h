#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// Keeps the program to one running copy per user: the first copy listens on
// a local socket; a later launch tells it to show its window (and hands over
// the link it was started with) and exits.
//
// Requests are one line each: "show", or "open " and the link
// percent-encoded, so no byte of a link can end or extend the request. A
// request longer than kMaxRequestBytes, or not finished within a few
// seconds, is dropped with its connection.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name` is the socket's path, e.g. defaultName(profile); empty: claim()
    // succeeds without a socket.
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // In the user's runtime folder, one per profile; `profile` must have
    // passed AppProfile::validate() (empty: the default profile). Empty when
    // there is no private runtime folder: the program then runs without the
    // single-instance socket.
    static QString defaultName(const QString &profile = {});

    // XDG_RUNTIME_DIR when it is an absolute path to a folder (not a link)
    // owned by this user with mode 0700; else empty.
    static QString privateRuntimeFolder();

    // True when this process is now the running copy; false when another
    // copy answered (it has been asked to bring its window forward and to
    // open `link` when there is one). Links longer than kMaxLinkChars are
    // handed over cut to that length, long enough to be refused as too long.
    bool claim(const QString &link = {});
    bool isPrimary() const { return m_server != nullptr; }

signals:
    // Another launch asked the running copy to show itself.
    void activationRequested();
    // Another launch handed over a link (after asking for activation). The
    // text is as it came: the receiver checks it.
    void linkReceived(const QString &link);

public:
    static constexpr int kMaxLinkChars = 4096;
    // "open ", each character as up to four UTF-8 bytes written as "%XX", "\n".
    static constexpr int kMaxRequestBytes = 5 + kMaxLinkChars * 12 + 1;
    static constexpr int kRequestTimeoutMs = 3000;

private:
    void acceptConnection();
    void handleRequest(const QByteArray &line);

    QString m_name;
    QLocalServer *m_server = nullptr;
};
