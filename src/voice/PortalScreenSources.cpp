/*
 * Implements screen selection through the desktop portal's ScreenCast interface over D-Bus. list()
 * runs the steps in order, each awaited as a coroutine: read the interface's properties,
 * CreateSession, SelectSources, Start, then OpenPipeWireRemote. request() wraps each portal method
 * in a PortalRequest that catches its Response signal. Requests, call watchers and PortalSession
 * watchers are children of m_context, so destroying the lister destroys them and ends the pending
 * waits. The PipeWire descriptor is shared by all returned sources, and its last owner closes it
 * together with the portal session.
 */
#include "voice/PortalScreenSources.h"

#include "core/SignalOrDestroyed.h"
#include "voice/PortalRequest.h"
#include "voice/PortalSession.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusUnixFileDescriptor>
#include <QPointer>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QSettings>

#include <fcntl.h>
#include <unistd.h>

namespace {

const QString kService = QStringLiteral("org.freedesktop.portal.Desktop");
const QString kPath = QStringLiteral("/org/freedesktop/portal/desktop");
const QString kScreenCast = QStringLiteral("org.freedesktop.portal.ScreenCast");
const QString kRestoreToken = QStringLiteral("screenCastRestoreToken");

// Source types and cursor modes of the ScreenCast interface.
constexpr uint kMonitor = 1;
constexpr uint kWindow = 2;
constexpr uint kCursorEmbedded = 2;
// Keep the permission until the user revokes it.
constexpr uint kPersistUntilRevoked = 2;
// persist_mode and restore_token exist from this version on.
constexpr uint kPersistVersion = 4;

// Session and request handles may arrive as an object path or as a plain string; both yield the
// path text.
QString handleOf(const QVariant &value)
{
    if (value.canConvert<QDBusObjectPath>())
        return value.value<QDBusObjectPath>().path();
    return value.toString();
}

// A missing or non-numeric value gives 0, which reads as no capability or an unknown source type.
uint uintOf(const QVariant &value)
{
    bool ok = false;
    const uint n = value.toUInt(&ok);
    return ok ? n : 0;
}

// Reads an (ii) structure such as a stream's "size"; a value that is not a D-Bus argument gives an
// empty size, so the source reports 0 × 0.
QSize sizeOf(const QVariant &value)
{
    if (!value.canConvert<QDBusArgument>())
        return {};
    const QDBusArgument argument = value.value<QDBusArgument>();
    int width = 0;
    int height = 0;
    argument.beginStructure();
    argument >> width >> height;
    argument.endStructure();
    return {width, height};
}

struct Stream {
    quint32 node = 0;
    QVariantMap properties;
};

// The "streams" result of Start: a(ua{sv}).
QList<Stream> streamsOf(const QVariantMap &results)
{
    QList<Stream> streams;
    const QVariant value = results.value(QStringLiteral("streams"));
    if (!value.canConvert<QDBusArgument>())
        return streams;
    const QDBusArgument argument = value.value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        // Each element is a node id followed by its property map; the node id becomes both the
        // source id and its PipeWire node.
        Stream stream;
        argument.beginStructure();
        argument >> stream.node >> stream.properties;
        argument.endStructure();
        streams.append(std::move(stream));
    }
    argument.endArray();
    return streams;
}

void closeSessionOn(QDBusConnection bus, const QString &session)
{
    // An empty handle means no session was created, so there is nothing to close.
    if (session.isEmpty())
        return;
    // Sent without waiting for a reply, so it also works from the remote's deleter after the
    // lister is gone.
    bus.asyncCall(QDBusMessage::createMethodCall(kService, session,
                                                 QStringLiteral("org.freedesktop.portal.Session"),
                                                 QStringLiteral("Close")));
}

// The remote's descriptor, shared by every copy of the sources: the last
// copy closes it and ends the portal session (which stops the stream),
// unless the desktop ended the session already.
std::shared_ptr<const int> shareRemote(int fd, QDBusConnection bus, QString session,
                                       std::shared_ptr<const std::atomic_bool> closed)
{
    // The deleter captures its own copies of the bus, the session path and the flag, so it does
    // not depend on the lister still existing when the last source copy goes.
    return std::shared_ptr<const int>(new int(fd), [bus, session, closed](const int *remote) {
        ::close(*remote);
        delete remote;
        // The flag is set by PortalSession::onClosed, so a session the desktop already ended is
        // not closed a second time.
        if (!*closed)
            closeSessionOn(bus, session);
    });
}

ScreenCaptureSource sourceOf(const Stream &stream, const std::shared_ptr<const int> &remote)
{
    ScreenCaptureSource source;
    const uint type = uintOf(stream.properties.value(QStringLiteral("source_type")));
    // Only source_type 2 means a window; a missing value (0 from uintOf) or any other value is
    // treated as a display.
    source.kind =
        type == kWindow ? ScreenCaptureSource::Kind::Window : ScreenCaptureSource::Kind::Display;
    source.id = stream.node;
    const QSize size = sizeOf(stream.properties.value(QStringLiteral("size")));
    source.width = size.width();
    source.height = size.height();
    source.pipeWireFd = remote;
    source.pipeWireNode = stream.node;
    return source;
}

} // namespace

PortalScreenSources::PortalScreenSources(QDBusConnection bus, std::unique_ptr<QSettings> settings)
    : m_bus(std::move(bus)), m_settings(std::move(settings)), m_context(std::make_unique<QObject>())
{
}

PortalScreenSources::~PortalScreenSources() = default;

void PortalScreenSources::whenEnded(const ScreenCaptureSource &source, std::function<void()> ended)
{
    // A source whose pipeWireFd no session holds, such as one not chosen through the portal, never
    // gets `ended` called.
    for (PortalSession *session : sessions()) {
        if (session->serves(source.pipeWireFd)) {
            session->whenClosed(std::move(ended));
            return;
        }
    }
}

QList<PortalSession *> PortalScreenSources::sessions() const
{
    // Requests and call watchers are children of the context too; the type filter keeps only the
    // session watchers.
    return m_context->findChildren<PortalSession *>(Qt::FindDirectChildrenOnly);
}

void PortalScreenSources::forgetReleasedSessions()
{
    // A session whose share dropped every copy of its remote is of no further use; deleting it
    // here keeps the context from growing across shares.
    for (PortalSession *session : sessions())
        if (session->isReleased())
            delete session;
}

QString PortalScreenSources::noPortalText()
{
    return QStringLiteral("Screen sharing needs the desktop portal (xdg-desktop-portal). Install "
                          "it, then try again.");
}

QString PortalScreenSources::noScreenCastText()
{
    return QStringLiteral("The desktop portal cannot share screens on this desktop. Install the "
                          "portal for your desktop (for example xdg-desktop-portal-gnome, "
                          "xdg-desktop-portal-kde or xdg-desktop-portal-wlr), then try again.");
}

QString PortalScreenSources::noStreamText()
{
    return QStringLiteral("The desktop portal could not open the screen's video stream. Check "
                          "that PipeWire is running, then try again.");
}

// The counter keeps tokens from one lister distinct and the random part varies them across
// listers; the first call yields the fixed prefix, "1_" and a random 32-bit number.
QString PortalScreenSources::newToken()
{
    // Object path elements: letters, digits and '_'.
    return QStringLiteral("corvalen%1_%2")
        .arg(++m_tokens)
        .arg(QRandomGenerator::global()->generate());
}

QDBusMessage PortalScreenSources::portalCall(const QString &method) const
{
    return QDBusMessage::createMethodCall(kService, kPath, kScreenCast, method);
}

QCoro::Task<std::optional<QDBusMessage>> PortalScreenSources::call(QDBusMessage message)
{
    // The watcher is parented to m_context, so deleting the lister deletes it and the wait below
    // ends without a reply.
    auto *watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(message), m_context.get());
    // A call that has already finished skips the wait.
    if (!watcher->isFinished() &&
        !co_await SignalOrDestroyed(watcher, &QDBusPendingCallWatcher::finished))
        co_return std::nullopt;
    // An error reply is returned as well; callers check its type.
    const QDBusMessage reply = watcher->reply();
    watcher->deleteLater();
    co_return reply;
}

QCoro::Task<std::optional<MediaResult<PortalScreenSources::Capabilities>>>
PortalScreenSources::capabilities()
{
    // Properties.GetAll on the ScreenCast interface yields version, AvailableSourceTypes and
    // AvailableCursorModes in one round trip.
    QDBusMessage get = QDBusMessage::createMethodCall(
        kService, kPath, QStringLiteral("org.freedesktop.DBus.Properties"),
        QStringLiteral("GetAll"));
    get << kScreenCast;
    const std::optional<QDBusMessage> reply = co_await call(get);
    if (!reply)
        co_return std::nullopt;
    if (reply->type() != QDBusMessage::ReplyMessage) {
        const QDBusError::ErrorType error = QDBusError(*reply).type();
        // A missing service or a lost bus means there is no portal at all; any other error means
        // the portal is present but lacks ScreenCast.
        const bool noPortal = error == QDBusError::ServiceUnknown ||
                              error == QDBusError::Disconnected || !m_bus.isConnected();
        co_return MediaError{noPortal ? noPortalText() : noScreenCastText()};
    }
    const QVariantMap properties = qdbus_cast<QVariantMap>(reply->arguments().value(0));
    Capabilities capabilities;
    capabilities.version = uintOf(properties.value(QStringLiteral("version")));
    capabilities.sourceTypes = uintOf(properties.value(QStringLiteral("AvailableSourceTypes")));
    capabilities.cursorModes = uintOf(properties.value(QStringLiteral("AvailableCursorModes")));
    // A portal offering neither monitors nor windows cannot serve this picker, e.g.
    // AvailableSourceTypes read as 0 because the property is missing.
    if (!(capabilities.sourceTypes & (kMonitor | kWindow)))
        co_return MediaError{noScreenCastText()};
    co_return capabilities;
}

QCoro::Task<std::optional<PortalScreenSources::Answer>>
PortalScreenSources::request(const QString &method, QVariantList arguments, QVariantMap options)
{
    // Created before the call so the Response subscription exists before the portal can answer;
    // the QPointer notices the request dying with the context during the wait.
    QPointer<PortalRequest> request = new PortalRequest(m_bus, newToken(), m_context.get());
    // The handle_token is what lets PortalRequest predict the request path.
    options.insert(QStringLiteral("handle_token"), request->token());
    QDBusMessage message = portalCall(method);
    arguments.append(QVariant(options));
    message.setArguments(arguments);
    const std::optional<QDBusMessage> reply = co_await call(message);
    if (!reply || !request)
        co_return std::nullopt;
    // An error reply means the portal made no request, so no Response will come.
    if (reply->type() != QDBusMessage::ReplyMessage) {
        delete request.data();
        co_return std::nullopt;
    }
    // The reply names the request's actual path; listening there as well catches answers from
    // portals that chose the path themselves.
    request->alsoListenAt(handleOf(reply->arguments().value(0)));
    if (!request->isDone() && !co_await SignalOrDestroyed(request.data(), &PortalRequest::done))
        co_return std::nullopt;
    // Done without an answer means the portal left the bus.
    if (!request->isAnswered()) {
        request->deleteLater();
        co_return std::nullopt;
    }
    // The results are copied out before the request is scheduled for deletion.
    Answer answer{request->answer(), request->results()};
    request->deleteLater(); // we may be inside its signal
    co_return answer;
}

QCoro::Task<MediaResult<ScreenListing>> PortalScreenSources::list()
{
    // Copies for the steps after a wait: the lister may be gone by then.
    const QDBusConnection bus = m_bus;
    // Each step below checks this pointer after its wait, before using newToken(), m_settings or
    // any other member.
    QPointer<QObject> alive = m_context.get();
    // Cleared at the start of a new share: sessions whose earlier shares let go of their remote.
    forgetReleasedSessions();
    const auto found = co_await capabilities();
    // An empty error message means there is nothing to tell the user; here it also covers the
    // lister vanishing during the wait.
    if (!found || !alive)
        co_return MediaError{QString()};
    if (!*found)
        co_return found->error();
    const Capabilities can = found->value();

    // Arguments are built before each co_await: g++ 12 cannot keep a braced
    // list alive across one.
    QVariantMap creation;
    creation.insert(QStringLiteral("session_handle_token"), newToken());
    const std::optional<Answer> created =
        co_await request(QStringLiteral("CreateSession"), QVariantList(), creation);
    // Any answer other than Success, a cancel included, is an error without text at this step.
    if (!created || !alive || created->code != PortalRequest::Success)
        co_return MediaError{QString()};
    // The session handle comes back in the CreateSession results, not in the method reply.
    const QString session = handleOf(created->results.value(QStringLiteral("session_handle")));
    if (session.isEmpty())
        co_return MediaError{QString()};
    // Watched from now on: the desktop may end the session while its dialog
    // is open or at any time during the share. Kept only once a share holds
    // its remote.
    QPointer<PortalSession> watched = new PortalSession(bus, session, m_context.get());
    // Runs on every exit. Until setRemote() below, the session watcher is deleted again, so failed
    // or cancelled listings leave no watcher behind; after it, the share keeps the session.
    const auto unwatch = qScopeGuard([watched] {
        if (watched && !watched->hasRemote())
            watched->deleteLater();
    });

    QVariantMap selection;
    // Only the monitor and window bits are requested, e.g. a portal offering 7 is asked for 3.
    selection.insert(QStringLiteral("types"), can.sourceTypes & (kMonitor | kWindow));
    selection.insert(QStringLiteral("multiple"), false);
    // The cursor is drawn into the video only when the portal offers embedding.
    if (can.cursorModes & kCursorEmbedded)
        selection.insert(QStringLiteral("cursor_mode"), kCursorEmbedded);
    // persist_mode and restore_token go only to portals of version 4 or later; an empty stored
    // token is left out.
    if (can.version >= kPersistVersion) {
        selection.insert(QStringLiteral("persist_mode"), kPersistUntilRevoked);
        const QString token = m_settings->value(kRestoreToken).toString();
        if (!token.isEmpty())
            selection.insert(QStringLiteral("restore_token"), token);
    }
    QVariantList inSession;
    inSession.append(QVariant::fromValue(QDBusObjectPath(session)));
    const std::optional<Answer> selected =
        co_await request(QStringLiteral("SelectSources"), inSession, selection);
    // The session is closed on every failure here, since no share will own it.
    if (!selected || !alive || selected->code != PortalRequest::Success) {
        closeSessionOn(bus, session);
        // A cancel in the dialog is the user's choice and gives an empty listing rather than an
        // error.
        if (selected && selected->code == PortalRequest::Cancelled)
            co_return ScreenListing{};
        co_return MediaError{QString()};
    }

    // The portal's own dialog, unless the restore token lets it skip that.
    QVariantList startArguments = inSession;
    startArguments.append(QString()); // no parent window to name
    const std::optional<Answer> started =
        co_await request(QStringLiteral("Start"), startArguments, QVariantMap());
    if (!started || !alive) {
        closeSessionOn(bus, session);
        co_return MediaError{QString()};
    }
    // A restore token is good for one start: keep the new one, if any.
    const QString token = started->results.value(QStringLiteral("restore_token")).toString();
    // Saved before the answer code is checked, so even an unsuccessful Start replaces the stored
    // token or, when none came back, removes it; sync() writes this out at once.
    if (token.isEmpty())
        m_settings->remove(kRestoreToken);
    else
        m_settings->setValue(kRestoreToken, token);
    m_settings->sync();
    if (started->code != PortalRequest::Success) {
        closeSessionOn(bus, session);
        if (started->code == PortalRequest::Cancelled)
            co_return ScreenListing{};
        co_return MediaError{QString()};
    }
    const QList<Stream> streams = streamsOf(started->results);
    // A successful Start without streams is answered like a cancel.
    if (streams.isEmpty()) {
        closeSessionOn(bus, session);
        co_return ScreenListing{};
    }

    // The remote is opened only once streams exist; its reply carries a Unix file descriptor.
    QDBusMessage open = portalCall(QStringLiteral("OpenPipeWireRemote"));
    open << QVariant::fromValue(QDBusObjectPath(session)) << QVariantMap();
    const std::optional<QDBusMessage> opened = co_await call(open);
    const QDBusUnixFileDescriptor descriptor =
        opened ? opened->arguments().value(0).value<QDBusUnixFileDescriptor>()
               : QDBusUnixFileDescriptor();
    // QDBusUnixFileDescriptor closes its own copy when destroyed, so a close-on-exec duplicate
    // numbered 3 or higher is taken to outlive it; a missing reply or an invalid descriptor gives
    // -1.
    const int fd =
        descriptor.isValid() ? ::fcntl(descriptor.fileDescriptor(), F_DUPFD_CLOEXEC, 3) : -1;
    // If the lister went away during OpenPipeWireRemote, the descriptor is closed and not handed
    // out; the user text is given only while the lister still exists.
    if (!alive || fd < 0) {
        if (fd >= 0)
            ::close(fd);
        closeSessionOn(bus, session);
        co_return MediaError{alive ? noStreamText() : QString()};
    }
    // From here the session watcher holds the remote weakly and hasRemote() is true, so the scope
    // guard keeps it.
    const std::shared_ptr<const int> remote = shareRemote(fd, bus, session, watched->closedFlag());
    watched->setRemote(remote);
    ScreenListing listing;
    for (const Stream &stream : streams) {
        listing.sources.append(sourceOf(stream, remote));
        // The first display among the streams becomes the main display; when only a window was
        // chosen, mainDisplayId stays unset.
        if (!listing.mainDisplayId &&
            listing.sources.last().kind == ScreenCaptureSource::Kind::Display)
            listing.mainDisplayId = stream.node;
    }
    co_return listing;
}
