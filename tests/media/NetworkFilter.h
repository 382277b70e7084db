#pragma once

#include <QProcess>
#include <QStandardPaths>
#include <QString>
#include <QStringList>

// Firewall rules (nftables) inside the test's own network namespace: the
// network conditions a call must survive, made on loopback.
class NetworkFilter {
public:
    static bool available()
    {
        return !QStandardPaths::findExecutable(QStringLiteral("nft"), {QStringLiteral("/usr/sbin"),
                                                                       QStringLiteral("/sbin"),
                                                                       QStringLiteral("/usr/bin")})
                    .isEmpty();
    }

    ~NetworkFilter() { clear(); }

    // Replaces the rules with `rules`: statements of one output chain, e.g.
    // "ip daddr 127.0.0.3 meta l4proto udp drop".
    bool apply(const QStringList &rules)
    {
        clear();
        QString ruleset =
            QStringLiteral("table inet corvalen_test {\n  chain out {\n"
                           "    type filter hook output priority 0; policy accept;\n");
        for (const QString &rule : rules)
            ruleset += QStringLiteral("    %1\n").arg(rule);
        ruleset += QStringLiteral("  }\n}\n");
        m_applied = run({QStringLiteral("-f"), QStringLiteral("-")}, ruleset.toUtf8());
        return m_applied;
    }

    void clear()
    {
        if (m_applied)
            run({QStringLiteral("delete"), QStringLiteral("table"), QStringLiteral("inet"),
                 QStringLiteral("corvalen_test")});
        m_applied = false;
    }

    // Runs a tool to its end with `input` on its stdin; whether it succeeded.
    static bool runTool(const QString &program, const QStringList &args,
                        const QByteArray &input = {})
    {
        QProcess p;
        p.start(program, args);
        if (!p.waitForStarted(5000))
            return false;
        if (!input.isEmpty())
            p.write(input);
        p.closeWriteChannel();
        p.waitForFinished(20000);
        if (p.exitCode() != 0)
            qWarning("%s failed: %s", qPrintable(program), p.readAllStandardError().constData());
        return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    }

private:
    static bool run(const QStringList &args, const QByteArray &input = {})
    {
        return runTool(QStringLiteral("nft"), args, input);
    }

    bool m_applied = false;
};
