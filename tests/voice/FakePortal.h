#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

// tests/voice/portal/fake-screencast-portal.py on a test's bus: the screen-
// cast interface of a desktop portal, answering Start as told (`answer`:
// ok, cancel, fail, hold) and logging every call it receives.
class FakePortal {
public:
    FakePortal(const QString &dir, const QString &bus) : m_log(dir + QStringLiteral("/portal.log"))
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), bus);
        m_process.setProcessEnvironment(env);
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    }
    ~FakePortal() { stop(); }

    static QString python() { return QStringLiteral("/usr/bin/python3"); }
    static bool available() { return QFile::exists(python()); }

    // Starts it and waits until it owns the portal's bus name.
    bool start(const QString &answer, const QString &pipeWireDir, int version = 4)
    {
        m_process.start(python(),
                        {QStringLiteral(CORVALEN_FAKE_PORTAL), QStringLiteral("--answer"), answer,
                         QStringLiteral("--pipewire-dir"), pipeWireDir, QStringLiteral("--version"),
                         QString::number(version), QStringLiteral("--log"), m_log});
        if (!m_process.waitForStarted(20000))
            return false;
        while (m_process.waitForReadyRead(20000))
            if (m_process.readAll().contains("ready"))
                return true;
        return false;
    }

    void stop()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.kill();
        m_process.waitForFinished(5000);
    }

    // The calls received so far, oldest first.
    QList<QJsonObject> calls() const
    {
        QList<QJsonObject> calls;
        QFile file(m_log);
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        while (!file.atEnd())
            calls.append(QJsonDocument::fromJson(file.readLine()).object());
        return calls;
    }
    QList<QJsonObject> calls(const QString &method) const
    {
        QList<QJsonObject> found;
        for (const QJsonObject &call : calls())
            if (call.value(QStringLiteral("method")).toString() == method)
                found.append(call);
        return found;
    }

private:
    QString m_log;
    QProcess m_process;
};
