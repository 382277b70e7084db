#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

// Runs build/bin/corvalen-server for integration tests: a fresh temporary
// data folder (or a given one), listening on a free loopback port.
//
//   LocalServer server;               // or LocalServer({.demo = true})
//   ASSERT_TRUE(server.start()) << server.errorString();
//   const auto alice = server.registerUser("alice", "alice@example.com", "password1");
//   ... talk to server.baseUrl() ...
//   server.restart();                 // same data folder and port
class LocalServer {
public:
    struct Options {
        bool demo = false;
        QStringList extraArgs;
        QString dataDir; // empty: a temporary folder removed with this object
    };

    struct Account {
        QString userId;
        QString username;
        QString accessToken;
        QString refreshToken;
        QString expiresAt;
        bool ok() const { return !accessToken.isEmpty(); }
    };

    struct Reply {
        int status = 0;   // 0 when there was no HTTP answer
        QJsonObject body; // the whole JSON object answer (empty if not an object)
        QJsonValue data;  // body["data"]
        QByteArray raw;
        QString error() const { return body.value(QStringLiteral("error")).toString(); }
    };

    LocalServer();
    explicit LocalServer(Options options);
    ~LocalServer();
    LocalServer(const LocalServer &) = delete;
    LocalServer &operator=(const LocalServer &) = delete;

    bool start(); // waits for the "listening" line (10 s at most)
    void stop();  // SIGTERM, then waits for the exit
    // SIGTERM; true when the server then exited by itself with status 0.
    bool stopCleanly();
    void kill();    // SIGKILL: a crash, for durability tests
    bool restart(); // same data folder and same port (after stop() or kill() too)
    bool isRunning() const;

    QUrl baseUrl() const; // http://127.0.0.1:PORT
    quint16 port() const { return m_port; }
    QString dataDir() const;
    QString errorString() const { return m_error; }
    static QString binaryPath();

    // Plain HTTP helpers (blocking, with a local event loop).
    Reply request(const QString &method, const QString &path, const QJsonValue &body = {},
                  const QString &accessToken = {}) const;
    Account registerUser(const QString &username, const QString &email,
                         const QString &password) const;
    Account login(const QString &email, const QString &password) const;
    // The workspace id, created with a "general" text channel.
    QString createWorkspace(const QString &accessToken, const QString &name) const;
    // Lets `joiner` into the workspace through an invite made by `inviter`.
    bool joinWorkspace(const QString &serverId, const QString &inviterToken,
                       const QString &joinerToken) const;

private:
    bool launch(quint16 port);

    Options m_options;
    std::unique_ptr<QTemporaryDir> m_tempDir;
    std::unique_ptr<QProcess> m_process;
    quint16 m_port = 0;
    QString m_error;
};
