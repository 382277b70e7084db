#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QString>

// Starts the real corvalen-server binary (next to the benchmark) on a free
// loopback port over a data folder the benchmark has seeded; the port it
// listens on, or 0 when it did not start within 10 s.
inline quint16 startServerProcess(QProcess &server, const QString &dataDir)
{
    server.setProcessChannelMode(QProcess::SeparateChannels);
    server.setStandardErrorFile(QProcess::nullDevice());
    server.start(QCoreApplication::applicationDirPath() + QStringLiteral("/corvalen-server"),
                 {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                  QStringLiteral("--data"), dataDir});
    QByteArray line;
    QDeadlineTimer started(10000);
    while (!line.contains('\n') && !started.hasExpired() && server.waitForReadyRead(1000))
        line += server.readAllStandardOutput();
    return static_cast<quint16>(line.trimmed().split(':').last().toUInt());
}
