#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// Keeps the program to one running copy per user: the first copy listens on
// a local socket; a later launch tells it to show its window and exits.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    // `name` is the socket's name or path, e.g. defaultName(profile).
    explicit SingleInstance(const QString &name, QObject *parent = nullptr);
    ~SingleInstance() override;

    // In the user's runtime folder, one per profile; `profile` must have
    // passed AppProfile::validate() (empty: the default profile).
    static QString defaultName(const QString &profile = {});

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
