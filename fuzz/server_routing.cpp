// The local server's request routing and JSON bodies: one request against a
// server with a seeded workspace, signed in or not. Path placeholders
// {server} {channel} {category} {me} {other} stand for the seeded ids, so
// that inputs reach the handlers behind the id checks.
#include "FuzzInput.h"

#include "server/CorvalenServer.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <QUrl>

#include <memory>

using namespace corvalen::server;

namespace {

// State built once and shared by every input, so whatever one request stores in the workspace is
// still there for the requests that follow.
struct Seeded {
    // Declared before server: members are destroyed in reverse order, so the server goes before
    // its data folder is removed.
    std::unique_ptr<QTemporaryDir> dir;
    std::unique_ptr<CorvalenServer> server;
    QList<QPair<QString, QString>> ids;
    QString me;
};

// The static is made on the first call, which LLVMFuzzerInitialize makes, so the seeding cost
// falls before the first input.
Seeded &seeded()
{
    static Seeded s = [] {
        Seeded out;
        // Memory-backed when the system has it: storage speed is not what is tested.
        const QString base = QDir(QStringLiteral("/dev/shm")).exists()
                                 ? QStringLiteral("/dev/shm/corvalen-fuzz-XXXXXX")
                                 : QDir::tempPath() + QStringLiteral("/corvalen-fuzz-XXXXXX");
        out.dir = std::make_unique<QTemporaryDir>(base);
        ServerConfig config;
        config.dataDir = out.dir->path();
        out.server = std::make_unique<CorvalenServer>(config);
        QString error;
        // A failed open ends the whole run with qFatal rather than fuzzing a server that has no
        // storage.
        if (!out.server->openStorage(&error))
            qFatal("fuzz: %s", qPrintable(error));
        // value_or leaves an empty id when creation fails; the placeholder is then replaced with
        // nothing.
        out.me = out.server
                     ->createUser(QStringLiteral("ann"), QStringLiteral("ann@example.test"),
                                  QStringLiteral("x"), QStringLiteral("Ann"))
                     .value_or(QString());
        const QString other =
            out.server
                ->createUser(QStringLiteral("bob"), QStringLiteral("bob@example.test"),
                             QStringLiteral("x"), QStringLiteral("Bob"))
                .value_or(QString());
        const QString workspace =
            out.server->createWorkspace(out.me, QStringLiteral("Fuzz"), true).value_or(QString());
        // Bob joins as a plain member, so {other} names a second user who passes workspace
        // membership checks.
        out.server->addMember(workspace, other, QStringLiteral("member"));
        const QString category =
            out.server->createCategory(workspace, QStringLiteral("Talk")).value_or(QString());
        const QString channel =
            out.server
                ->createChannel(workspace, QStringLiteral("talk"), QStringLiteral("text"), category)
                .value_or(QString());
        out.server->insertMessage(channel, out.me, QStringLiteral("<p>hi</p>"), QString());
        // The pairs are applied in this order by plain text replacement, so every occurrence of
        // each placeholder in the target changes.
        out.ids = {{QStringLiteral("{server}"), workspace},
                   {QStringLiteral("{channel}"), channel},
                   {QStringLiteral("{category}"), category},
                   {QStringLiteral("{me}"), out.me},
                   {QStringLiteral("{other}"), other}};
        return out;
    }();
    return s;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *argc, char ***argv)
{
    static QCoreApplication app(*argc, *argv);
    seeded();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 1024 * 1024)
        return 0;
    Seeded &s = seeded();
    // Fields: "METHOD target", "auth" to sign the request, Content-Type, body.
    const auto fields = FuzzInput::fields(FuzzInput::bytes(data, size), 4);
    // Example: "GET /api/v1/servers/{server}/groups" gives method "GET" and that target; a line
    // with no space is all method, with target "/".
    const QByteArray line = fields[0].trimmed();
    const qsizetype space = line.indexOf(' ');
    QString target = QString::fromUtf8(space < 0 ? QByteArray("/") : line.mid(space + 1));
    for (const auto &[name, id] : std::as_const(s.ids))
        target.replace(name, id);
    // QUrl splits the target, so "/x?a=1" gives path "/x" and query a=1.
    const QUrl url(target);

    Request request;
    request.method = QString::fromUtf8(space < 0 ? line : line.left(space));
    request.path = url.path();
    request.query = QUrlQuery(url);
    // The header is set even when the field is empty.
    request.headers.insert("content-type", fields[2].trimmed());
    if (fields[1].contains("auth")) {
        // Fresh tokens are issued for Ann on each signed input; any text containing "auth" in the
        // second field signs the request.
        const auto tokens = s.server->issueTokens(s.me);
        request.headers.insert("authorization", "Bearer " + tokens.accessToken.toUtf8());
    }
    request.body = fields[3];
    const Response response = s.server->dispatch(request);
    // Whatever the request, the server must answer with a status in the HTTP range 100 to 599.
    if (response.status < 100 || response.status > 599)
        __builtin_trap();
    return 0;
}
