#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// Keeps the program to one running copy per user: the first copy listens on
// a local socket; a later launch tells it to show its window and exits.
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
    // copy answered (it has been asked to bring its window forward).
    bool claim();
    bool isPrimary() const { return m_server != nullptr; }

signals:
    // Another launch asked the running copy to show itself.
    void activationRequested();

private:
    void acceptConnection();

    QString m_name;
    QLocalServer *m_server = nullptr;
};
