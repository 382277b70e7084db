#pragma once

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QTest>

#include <sys/prctl.h>

#include <csignal>
#include <optional>

// One participant of LiveKit's own web client (livekit-client in headless
// Chromium with fake microphone and camera), as a child process driven line
// by line (tests/media-server/browser-peer.mjs).
class BrowserPeerProcess {
public:
    // Empty when Chromium is here, else why not (the test skips then).
    static QString unavailableReason()
    {
        for (const char *path : {"/usr/bin/chromium", "/usr/bin/chromium-browser"}) {
            if (QFile::exists(QString::fromLatin1(path)))
                return {};
        }
        return QStringLiteral("Chromium is not installed");
    }

    ~BrowserPeerProcess() { leave(); }

    // Starts the browser and joins; the answer of the join, or absent (with
    // `error` set) when it failed. `options`: see browser-peer.mjs.
    std::optional<QJsonObject> join(const QString &url, const QString &token, const QString &name,
                                    QString *error, const QJsonObject &options = {},
                                    int timeoutMs = 60000)
    {
        m_process.setProgram(QStringLiteral("node"));
        m_process.setArguments(
            {QStringLiteral(CORVALEN_MEDIA_SERVER_DIR "/browser-peer.mjs"), url, token, name,
             QString::fromUtf8(QJsonDocument(options).toJson(QJsonDocument::Compact))});
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setChildProcessModifier([] { prctl(PR_SET_PDEATHSIG, SIGKILL); });
        m_process.start();
        const QJsonObject answer = nextLine(timeoutMs);
        if (answer.contains(QLatin1String("joined")))
            return answer.value(QLatin1String("joined")).toObject();
        *error = answer.isEmpty() ? QStringLiteral("no answer from the browser")
                                  : QString::fromUtf8(QJsonDocument(answer).toJson());
        return std::nullopt;
    }

    // What the browser receives: {"remote": {identity: {peakRms, audioRms,
    // videoFrames, width, speaking, everSpoke}}, "events": [...], ...}.
    QJsonObject stats() { return command("stats").value(QLatin1String("stats")).toObject(); }

    // CPU seconds and resident bytes of every Chromium process.
    QJsonObject usage() { return command("usage").value(QLatin1String("usage")).toObject(); }

    bool setVolume(const QString &identity, double volume)
    {
        return command("volume " + identity.toUtf8() + ' ' + QByteArray::number(volume))
            .value(QLatin1String("ok"))
            .toBool();
    }

    void leave()
    {
        if (m_process.state() == QProcess::NotRunning)
            return;
        m_process.write("leave\n");
        if (!m_process.waitForFinished(15000))
            m_process.kill();
        m_process.waitForFinished(2000);
    }

private:
    QJsonObject command(const QByteArray &line)
    {
        m_process.write(line + '\n');
        return nextLine(15000);
    }

    QJsonObject nextLine(int timeoutMs)
    {
        (void)QTest::qWaitFor(
            [&] {
                m_buffer += m_process.readAllStandardOutput();
                return m_buffer.contains('\n') || m_process.state() == QProcess::NotRunning;
            },
            timeoutMs);
        const qsizetype end = m_buffer.indexOf('\n');
        if (end < 0)
            return {};
        const QByteArray line = m_buffer.left(end);
        m_buffer.remove(0, end + 1);
        return QJsonDocument::fromJson(line).object();
    }

    QProcess m_process;
    QByteArray m_buffer;
};
