/*
 * Runs the LiveKit signalling WebSocket: connectTo() or resume() opens it under a join time-out,
 * onBinaryMessage() parses each binary frame into a SignalResponse and re-emits it as a typed
 * signal, and the send methods serialize SignalRequests out. Once joined, startKeepAlive() pings
 * every interval, and each parsed frame re-arms the time-out, so silence for the ping time-out
 * ends the connection. Every ending path goes through finish(), which runs once, stops both
 * timers, aborts the socket and emits closed(); m_finished then turns later messages, errors and
 * sends into no-ops.
 */
#include "voice/livekit/SignalClient.h"

#include "core/AppInfo.h"

#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {

// How long the WebSocket handshake and the JoinResponse may take.
constexpr int kJoinTimeoutSeconds = 10;

// Uses the byte count, so embedded NUL characters survive the conversion.
std::string toStd(const QString &s)
{
    const QByteArray utf8 = s.toUtf8();
    return std::string(utf8.constData(), size_t(utf8.size()));
}

QString fromStd(const std::string &s)
{
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

} // namespace

SignalClient::SignalClient(QObject *parent) : QObject(parent)
{
    m_timeoutTimer.setSingleShot(true);
    // One timer serves both phases: before joining it bounds the handshake and the end is not
    // counted as lost; after joining it measures silence, and that end is lost, so worth a rejoin.
    connect(&m_timeoutTimer, &QTimer::timeout, this, [this] {
        finish(m_joined ? tr("The media server stopped answering.")
                        : tr("The media server did not answer in time."),
               m_joined);
    });
    connect(&m_pingTimer, &QTimer::timeout, this, &SignalClient::sendPing);
    connect(&m_socket, &QWebSocket::binaryMessageReceived, this, &SignalClient::onBinaryMessage);
    connect(&m_socket, &QWebSocket::disconnected, this, &SignalClient::onDisconnected);
    // QOverload picks the error signal over the accessor of the same name.
    connect(&m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &SignalClient::onError);
}

SignalClient::~SignalClient()
{
    // Set before abort() so the disconnected or error handlers that the abort may trigger return
    // early and emit no closed() from an object being destroyed.
    m_finished = true;
    m_socket.abort();
}

QUrl SignalClient::rtcUrl(const QUrl &base, const QString &token, const QString &resumeSid)
{
    QUrl url = base;
    // Only http and https are mapped; ws and wss pass through unchanged, as does any other scheme.
    if (url.scheme() == QLatin1String("http"))
        url.setScheme(QStringLiteral("ws"));
    else if (url.scheme() == QLatin1String("https"))
        url.setScheme(QStringLiteral("wss"));
    QString path = url.path();
    // Makes exactly one slash before "rtc": "/lk" and "/lk/" both give "/lk/rtc", and an empty
    // path gives "/rtc".
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + QStringLiteral("rtc"));
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("access_token"), token);
    query.addQueryItem(QStringLiteral("auto_subscribe"), QStringLiteral("1"));
    query.addQueryItem(QStringLiteral("sdk"), QStringLiteral("cpp"));
    query.addQueryItem(QStringLiteral("version"), AppInfo::version());
    query.addQueryItem(QStringLiteral("protocol"), QString::number(kProtocolVersion));
    query.addQueryItem(QStringLiteral("adaptive_stream"), QStringLiteral("0"));
    // An empty sid means a fresh join; any other sid adds the reconnect parameters that ask the
    // server for that existing session.
    if (!resumeSid.isEmpty()) {
        query.addQueryItem(QStringLiteral("reconnect"), QStringLiteral("1"));
        query.addQueryItem(QStringLiteral("sid"), resumeSid);
        query.addQueryItem(QStringLiteral("reconnect_reason"), QStringLiteral("1")); // signal lost
    }
    url.setQuery(query);
    return url;
}

void SignalClient::connectTo(const QUrl &url, const QString &token)
{
    // Armed before opening, so a handshake that hangs still ends through the timer, with "did not
    // answer in time" and not counted as lost.
    armTimeout(kJoinTimeoutSeconds);
    m_socket.open(rtcUrl(url, token));
}

void SignalClient::resume(const QUrl &url, const QString &token, const QString &sid,
                          int pingIntervalSeconds, int pingTimeoutSeconds)
{
    // No JoinResponse will bring ping values on a resume, so the ones from the earlier session are
    // kept for startKeepAlive() once the first answer arrives.
    m_resuming = true;
    m_pingIntervalSeconds = pingIntervalSeconds;
    m_pingTimeoutSeconds = pingTimeoutSeconds;
    armTimeout(kJoinTimeoutSeconds);
    m_socket.open(rtcUrl(url, token, sid));
}

void SignalClient::startKeepAlive(int intervalSeconds, int timeoutSeconds)
{
    // Zero or negative values from the server fall back to defaults: for example a join with
    // ping_interval 0 and ping_timeout 20 pings every 5000 ms and gives up after 20 s of silence.
    m_pingIntervalSeconds = intervalSeconds > 0 ? intervalSeconds : 5;
    m_pingTimeoutSeconds = timeoutSeconds > 0 ? timeoutSeconds : 15;
    m_pingTimer.start(m_pingIntervalSeconds * 1000);
    // Replaces the join time-out still running with the ping time-out.
    armTimeout(m_pingTimeoutSeconds);
}

void SignalClient::leave()
{
    if (m_finished)
        return;
    // The LeaveRequest is only sent on an open socket; flush() pushes it out before close() tears
    // the connection down.
    if (m_socket.state() == QAbstractSocket::ConnectedState) {
        livekit::SignalRequest request;
        request.mutable_leave()->set_reason(livekit::CLIENT_INITIATED);
        request.mutable_leave()->set_action(livekit::LeaveRequest::DISCONNECT);
        send(request);
        m_socket.flush();
    }
    // Set before close() so the disconnected signal that close() causes returns early and leave()
    // emits no closed().
    m_finished = true;
    m_pingTimer.stop();
    m_timeoutTimer.stop();
    m_socket.close();
}

void SignalClient::send(const livekit::SignalRequest &request)
{
    // Drops the request silently when finished or not yet connected; callers get no error.
    if (m_finished || m_socket.state() != QAbstractSocket::ConnectedState)
        return;
    const std::string bytes = request.SerializeAsString();
    m_socket.sendBinaryMessage(QByteArray(bytes.data(), qsizetype(bytes.size())));
}

void SignalClient::sendOffer(const QString &sdp, quint32 id)
{
    livekit::SignalRequest request;
    auto *offer = request.mutable_offer();
    offer->set_type("offer");
    offer->set_sdp(toStd(sdp));
    offer->set_id(id);
    send(request);
}

void SignalClient::sendAnswer(const QString &sdp, quint32 id)
{
    livekit::SignalRequest request;
    auto *answer = request.mutable_answer();
    answer->set_type("answer");
    answer->set_sdp(toStd(sdp));
    answer->set_id(id);
    send(request);
}

void SignalClient::sendCandidate(livekit::SignalTarget target, const QString &candidate,
                                 const QString &mid, int mlineIndex)
{
    livekit::SignalRequest request;
    auto *trickle = request.mutable_trickle();
    // The candidate travels as a compact JSON string, such as
    // {"candidate":"…","sdpMid":"0","sdpMLineIndex":0}, which onBinaryMessage() reads back the
    // same way.
    const QJsonObject init{{QStringLiteral("candidate"), candidate},
                           {QStringLiteral("sdpMid"), mid},
                           {QStringLiteral("sdpMLineIndex"), mlineIndex}};
    trickle->set_candidateinit(QJsonDocument(init).toJson(QJsonDocument::Compact).toStdString());
    trickle->set_target(target);
    send(request);
}

void SignalClient::sendAddTrack(const livekit::AddTrackRequest &addTrack)
{
    livekit::SignalRequest request;
    *request.mutable_add_track() = addTrack;
    send(request);
}

void SignalClient::sendMute(const QString &trackSid, bool muted)
{
    livekit::SignalRequest request;
    request.mutable_mute()->set_sid(toStd(trackSid));
    request.mutable_mute()->set_muted(muted);
    send(request);
}

void SignalClient::sendTrackSettings(const QString &trackSid, bool disabled, QSize size)
{
    livekit::SignalRequest request;
    auto *settings = request.mutable_track_setting();
    settings->add_track_sids(toStd(trackSid));
    settings->set_disabled(disabled);
    // Width and height are only set for an enabled track with a non-empty size; otherwise those
    // fields stay unset.
    if (!disabled && !size.isEmpty()) {
        settings->set_width(quint32(size.width()));
        settings->set_height(quint32(size.height()));
    }
    send(request);
}

void SignalClient::sendPing()
{
    // Both pings carry the same timestamp.
    const qint64 now = QDateTime::currentMSecsSinceEpoch();
    livekit::SignalRequest request;
    request.mutable_ping_req()->set_timestamp(now);
    send(request);
    // Servers that predate ping_req answer the plain ping.
    livekit::SignalRequest legacy;
    legacy.set_ping(now);
    send(legacy);
}

void SignalClient::armTimeout(int seconds)
{
    // start() restarts a running timer, so each call pushes the deadline out to `seconds` from
    // now.
    m_timeoutTimer.start(seconds * 1000);
}

void SignalClient::onBinaryMessage(const QByteArray &data)
{
    if (m_finished)
        return;
    livekit::SignalResponse response;
    // An unparsable frame returns before the re-arm below, so it does not count as a sign of life.
    if (!response.ParseFromArray(data.constData(), int(data.size())))
        return; // not a frame of this protocol: ignored like an unknown message
    // Any parsed frame, pongs included, resets the silence deadline.
    if (m_joined)
        armTimeout(m_pingTimeoutSeconds);
    // Before the first answer of a resume arrives, m_joined is still false. A JoinResponse ends
    // the connection as lost; any other frame marks it joined, starts the keep-alive with the
    // stored values and emits resumed(), with an empty ReconnectResponse when that frame was
    // something else. Such a frame then also goes through the switch below.
    if (m_resuming && !m_joined) {
        // The first answer tells whether the session is still there: a join
        // means the server started a new one, which the room must set up anew.
        if (response.message_case() == livekit::SignalResponse::kJoin) {
            finish(tr("The media server did not resume the session."), true);
            return;
        }
        m_joined = true;
        startKeepAlive(m_pingIntervalSeconds, m_pingTimeoutSeconds);
        emit resumed(response.has_reconnect() ? response.reconnect()
                                              : livekit::ReconnectResponse{});
        if (response.has_reconnect())
            return;
    }

    switch (response.message_case()) {
    case livekit::SignalResponse::kJoin: {
        // A second JoinResponse, or one arriving after a resume, is ignored.
        if (m_joined)
            return;
        m_joined = true;
        const auto &join = response.join();
        startKeepAlive(join.ping_interval(), join.ping_timeout());
        emit joined(join);
        return;
    }
    case livekit::SignalResponse::kOffer:
        emit offerReceived(fromStd(response.offer().sdp()), response.offer().id());
        return;
    case livekit::SignalResponse::kAnswer:
        emit answerReceived(fromStd(response.answer().sdp()), response.answer().id());
        return;
    case livekit::SignalResponse::kTrickle: {
        const auto &trickle = response.trickle();
        // Invalid JSON gives an empty object, so its empty candidate is dropped like the
        // end-of-candidates marker.
        const QJsonObject init =
            QJsonDocument::fromJson(QByteArray::fromStdString(trickle.candidateinit())).object();
        const QString candidate = init.value(QStringLiteral("candidate")).toString();
        if (candidate.isEmpty())
            return; // end of candidates
        emit candidateReceived(trickle.target(), candidate,
                               init.value(QStringLiteral("sdpMid")).toString(),
                               init.value(QStringLiteral("sdpMLineIndex")).toInt(-1));
        return;
    }
    case livekit::SignalResponse::kUpdate:
        emit participantsUpdated(response.update());
        return;
    case livekit::SignalResponse::kTrackPublished:
        emit trackPublished(response.track_published());
        return;
    case livekit::SignalResponse::kTrackUnpublished:
        emit trackUnpublished(fromStd(response.track_unpublished().track_sid()));
        return;
    case livekit::SignalResponse::kSpeakersChanged:
        emit speakersChanged(response.speakers_changed());
        return;
    case livekit::SignalResponse::kMute:
        emit muteRequested(fromStd(response.mute().sid()), response.mute().muted());
        return;
    case livekit::SignalResponse::kLeave: {
        const auto &leave = response.leave();
        // A server moving or restarting asks the client to come back.
        if (leave.can_reconnect() || leave.action() == livekit::LeaveRequest::RECONNECT ||
            leave.action() == livekit::LeaveRequest::RESUME) {
            // RESUME keeps the session, so a resume can work; RECONNECT, or can_reconnect with any
            // other action, sets sessionEnded so only a new join is tried.
            m_sessionEnded = leave.action() != livekit::LeaveRequest::RESUME;
            finish(tr("The media server asked to reconnect."), true);
            return;
        }
        const auto reason = leave.reason();
        // These leaves are not counted as lost; a client-initiated reason gives an empty error,
        // meaning a plain leave.
        finish(reason == livekit::CLIENT_INITIATED ? QString()
               : reason == livekit::DUPLICATE_IDENTITY
                   ? tr("You joined this room from another place.")
                   : tr("The media server closed the room."));
        return;
    }
    case livekit::SignalResponse::kRefreshToken:
        // An empty token is not reported.
        if (!response.refresh_token().empty())
            emit tokenRefreshed(fromStd(response.refresh_token()));
        return;
    case livekit::SignalResponse::kRequestResponse: {
        const auto &answer = response.request_response();
        // Only failed add-track requests are reported; every other request response is ignored.
        if (answer.reason() != livekit::RequestResponse::OK && answer.has_add_track())
            emit addTrackRefused(fromStd(answer.add_track().cid()), fromStd(answer.message()));
        return;
    }
    // These carry nothing to forward; pongs only matter through the re-arm above. Listing them
    // keeps the switch covering every case.
    case livekit::SignalResponse::kReconnect:
    case livekit::SignalResponse::kPong:
    case livekit::SignalResponse::kPongResp:
    case livekit::SignalResponse::MESSAGE_NOT_SET:
        return;
    }
}

void SignalClient::onDisconnected()
{
    if (m_finished)
        return;
    // A resume that drops before its first answer still counts as lost, so the caller may try
    // again; a first join that drops does not.
    finish(m_joined ? tr("The connection to the media server was lost.")
                    : tr("Could not connect to the media server."),
           m_joined || m_resuming);
}

void SignalClient::onError(QAbstractSocket::SocketError)
{
    if (m_finished)
        return;
    // A refused handshake shows up as an error with the HTTP status in its text.
    const QString text = m_socket.errorString();
    // Checked in order: a failed resume is lost; before joining, a handshake error whose text
    // contains 401 or 403 means the token was refused and is not lost; other errors before joining
    // are not lost; errors after joining are lost.
    if (m_resuming && !m_joined)
        finish(tr("The media server did not resume the session."), true);
    else if (!m_joined &&
             (text.contains(QLatin1String("401")) || text.contains(QLatin1String("403"))))
        finish(tr("The media server refused the room token."));
    else if (!m_joined)
        finish(tr("Could not connect to the media server."));
    else
        finish(tr("The connection to the media server was lost."), true);
}

void SignalClient::finish(const QString &error, bool lost)
{
    // Runs once, so the first reason wins: an error and a disconnect caused by the same failure
    // both call this, and the second returns here.
    if (m_finished)
        return;
    m_finished = true;
    m_lost = lost;
    // The reason is only kept for a lost connection; it stays empty for refusals and server-ended
    // sessions.
    m_lostReason = lost ? error : QString();
    m_pingTimer.stop();
    m_timeoutTimer.stop();
    // abort() drops the socket at once without a close handshake; m_finished is already set, so
    // the disconnected signal it may cause is ignored.
    m_socket.abort();
    // Emitted last, once m_lost and m_lostReason hold, so handlers of closed() can read wasLost()
    // and lostReason().
    emit closed(error);
}
