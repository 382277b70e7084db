#include "voice/livekit/WebRtcPeer.h"

#include "voice/livekit/GstSupport.h"

#include <QRegularExpression>
#include <QStringList>

#define GST_USE_UNSTABLE_API
#include <gst/sdp/sdp.h>
#include <gst/webrtc/webrtc.h>

using gstsupport::postWeak;

namespace {

// What a promise callback needs: the element (kept alive) and who to tell.
struct PromiseData {
    GstElement *webrtc;
    QPointer<WebRtcPeer> peer;
    std::function<void(QString)> done;
    bool answer = false;
};

void freePromiseData(gpointer data)
{
    auto *d = static_cast<PromiseData *>(data);
    gst_object_unref(d->webrtc);
    delete d;
}

GstWebRTCSessionDescription *parseDescription(GstWebRTCSDPType type, const QString &sdp)
{
    GstSDPMessage *message = nullptr;
    gst_sdp_message_new(&message);
    const QByteArray text = sdp.toUtf8();
    if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8 *>(text.constData()),
                                     guint(text.size()), message) != GST_SDP_OK) {
        gst_sdp_message_free(message);
        return nullptr;
    }
    return gst_webrtc_session_description_new(type, message);
}

// Received video asks the sender for lost packets again (generic NACK, as
// the offers of LiveKit's server declare): the jitter buffers of the
// remote-offered video sections wait for retransmissions. Before the answer
// is applied, while the sections' jitter buffers are not made yet.
void askForLostVideoPackets(GstElement *webrtc)
{
    GArray *transceivers = nullptr;
    g_signal_emit_by_name(webrtc, "get-transceivers", &transceivers);
    if (!transceivers)
        return;
    for (guint i = 0; i < transceivers->len; ++i) {
        GstWebRTCRTPTransceiver *t = g_array_index(transceivers, GstWebRTCRTPTransceiver *, i);
        GstWebRTCKind kind = GST_WEBRTC_KIND_UNKNOWN;
        g_object_get(t, "kind", &kind, nullptr);
        if (kind == GST_WEBRTC_KIND_VIDEO)
            g_object_set(t, "do-nack", TRUE, nullptr);
    }
    g_array_unref(transceivers);
}

QStringList sdpSections(const QString &sdp)
{
    static const QRegularExpression sectionStart(QStringLiteral("(?=\\r?\\nm=)"));
    return sdp.split(sectionStart);
}

QString midOfSection(const QString &section)
{
    static const QRegularExpression mid(QStringLiteral("\\na=mid:(\\S+)"));
    return mid.match(section).captured(1);
}

// Servers re-use a media section whose track went away for the next track
// of its kind: the section goes inactive, later sendonly again with another
// stream. webrtcbin 1.22 refuses the second step ("transceiver direction
// changes are not implemented"), which also leaves every later section of
// that offer unapplied, and blocks the bundle's receiver while all its
// sections are inactive; the new track's media never comes out. So an
// inactive audio or video section of a server's offer is applied as if it
// still sent (no media comes, nothing is waited for), and answered inactive
// as offered (answerAsOffered). Returns the offer to apply and the mids of
// those sections.
std::pair<QString, QStringList> keepingSectionsReceiving(const QString &offer)
{
    static const QRegularExpression inactive(QStringLiteral("\\na=inactive(?=\\r?\\n|$)"));
    static const QRegularExpression rejected(QStringLiteral("^\\r?\\nm=\\w+ 0 "));
    static const QRegularExpression media(QStringLiteral("^\\r?\\nm=(audio|video) "));
    QStringList sections = sdpSections(offer);
    QStringList held;
    for (int i = 1; i < sections.size(); ++i) {
        QString &section = sections[i];
        const QString mid = midOfSection(section);
        if (mid.isEmpty() || !media.match(section).hasMatch() ||
            rejected.match(section).hasMatch() || !inactive.match(section).hasMatch())
            continue;
        section.replace(inactive, QStringLiteral("\na=sendonly"));
        held.append(mid);
    }
    if (held.isEmpty())
        return {offer, {}};
    return {sections.join(QString()), held};
}

QString answerAsOffered(const QString &answer, const QStringList &inactiveMids)
{
    if (inactiveMids.isEmpty())
        return answer;
    QStringList sections = sdpSections(answer);
    for (int i = 1; i < sections.size(); ++i) {
        if (inactiveMids.contains(midOfSection(sections[i])))
            sections[i].replace(QLatin1String("\na=recvonly"), QLatin1String("\na=inactive"));
    }
    return sections.join(QString());
}

// Takes the description out of a create-offer/create-answer reply, applies it
// locally (webrtcbin queues the operation; safe from any thread) and returns
// its text.
void onDescriptionCreated(GstPromise *promise, gpointer data)
{
    auto *d = static_cast<PromiseData *>(data);
    const GstStructure *reply = gst_promise_wait(promise) == GST_PROMISE_RESULT_REPLIED
                                    ? gst_promise_get_reply(promise)
                                    : nullptr;
    GstWebRTCSessionDescription *description = nullptr;
    if (reply)
        gst_structure_get(reply, d->answer ? "answer" : "offer",
                          GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &description, nullptr);
    gst_promise_unref(promise);
    if (!description)
        return;
    if (d->answer)
        askForLostVideoPackets(d->webrtc);
    g_signal_emit_by_name(d->webrtc, "set-local-description", description, nullptr);
    gchar *text = gst_sdp_message_as_text(description->sdp);
    const QString sdp = QString::fromUtf8(text);
    g_free(text);
    gst_webrtc_session_description_free(description);
    postWeak(d->peer, [sdp, done = d->done](WebRtcPeer *) { done(sdp); });
}

} // namespace

WebRtcPeer::WebRtcPeer(const QString &name, bool loopbackIce, QObject *parent) : QObject(parent)
{
    m_weak = new QPointer<WebRtcPeer>(this);
    m_pipeline = gst_pipeline_new(name.toUtf8().constData());
    m_webrtc = gstsupport::make("webrtcbin", "webrtc");
    if (!m_webrtc)
        return;
    g_object_set(m_webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    gst_bin_add(GST_BIN(m_pipeline), m_webrtc);
    GstWebRTCICE *ice = nullptr;
    g_object_get(m_webrtc, "ice-agent", &ice, nullptr);
    if (ice) {
        // The media server is reached directly or through TURN: no port is
        // opened on the user's router (libnice's UPnP, with its own threads).
        if (g_object_class_find_property(G_OBJECT_GET_CLASS(ice), "agent")) {
            GObject *agent = nullptr;
            g_object_get(ice, "agent", &agent, nullptr);
            if (agent && g_object_class_find_property(G_OBJECT_GET_CLASS(agent), "upnp"))
                g_object_set(agent, "upnp", FALSE, nullptr);
            if (agent)
                g_object_unref(agent);
        }
        if (loopbackIce) {
            gboolean added = FALSE;
            g_signal_emit_by_name(ice, "add-local-ip-address", "127.0.0.1", &added);
        }
        gst_object_unref(ice);
    }
    g_signal_connect(m_webrtc, "on-ice-candidate", G_CALLBACK(onIceCandidate), m_weak);
    g_signal_connect(m_webrtc, "pad-added", G_CALLBACK(onPadAdded), m_weak);
    g_signal_connect(m_webrtc, "notify::connection-state", G_CALLBACK(onStateNotify), m_weak);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, onBusMessage, m_weak, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(m_pipeline, GST_STATE_PLAYING);
}

WebRtcPeer::~WebRtcPeer()
{
    // NULL first: that stops and joins every streaming thread, so no callback
    // can read m_weak or the hooks after this.
    gst_element_set_state(m_pipeline, GST_STATE_NULL);
    if (m_webrtc)
        g_signal_handlers_disconnect_by_data(m_webrtc, m_weak);
    GstBus *bus = gst_pipeline_get_bus(GST_PIPELINE(m_pipeline));
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_object_unref(m_pipeline);
    delete m_weak;
}

void WebRtcPeer::applyIceServers(const IceServerConfig &config)
{
    if (!m_webrtc)
        return;
    if (!config.stunServer.isEmpty())
        g_object_set(m_webrtc, "stun-server", config.stunServer.toUtf8().constData(), nullptr);
    for (const QString &turn : config.turnServers) {
        gboolean added = FALSE;
        g_signal_emit_by_name(m_webrtc, "add-turn-server", turn.toUtf8().constData(), &added);
    }
    g_object_set(m_webrtc, "ice-transport-policy",
                 config.relayOnly ? GST_WEBRTC_ICE_TRANSPORT_POLICY_RELAY
                                  : GST_WEBRTC_ICE_TRANSPORT_POLICY_ALL,
                 nullptr);
}

void WebRtcPeer::createOffer(std::function<void(QString)> done)
{
    auto *d = new PromiseData{GST_ELEMENT(gst_object_ref(m_webrtc)), this,
                              [this, done = std::move(done)](QString sdp) {
                                  rememberMids(sdp, false);
                                  done(sdp);
                              }};
    GstPromise *promise =
        gst_promise_new_with_change_func(onDescriptionCreated, d, freePromiseData);
    g_signal_emit_by_name(m_webrtc, "create-offer", nullptr, promise);
}

void WebRtcPeer::answerOffer(const QString &offerSdp, std::function<void(QString)> done)
{
    auto [applied, inactiveMids] = keepingSectionsReceiving(offerSdp);
    GstWebRTCSessionDescription *offer = parseDescription(GST_WEBRTC_SDP_TYPE_OFFER, applied);
    if (!offer) {
        emit failed(tr("The media server sent an unreadable offer."));
        return;
    }
    rememberMids(offerSdp, true);
    g_signal_emit_by_name(m_webrtc, "set-remote-description", offer, nullptr);
    gst_webrtc_session_description_free(offer);
    // webrtcbin runs its operations in order, so the answer sees the offer.
    auto *d = new PromiseData{GST_ELEMENT(gst_object_ref(m_webrtc)), this,
                              [inactiveMids, done = std::move(done)](QString sdp) {
                                  done(answerAsOffered(sdp, inactiveMids));
                              },
                              true};
    GstPromise *promise =
        gst_promise_new_with_change_func(onDescriptionCreated, d, freePromiseData);
    g_signal_emit_by_name(m_webrtc, "create-answer", nullptr, promise);
}

void WebRtcPeer::applyAnswer(const QString &answerSdp)
{
    GstWebRTCSessionDescription *answer = parseDescription(GST_WEBRTC_SDP_TYPE_ANSWER, answerSdp);
    if (!answer) {
        emit failed(tr("The media server sent an unreadable answer."));
        return;
    }
    g_signal_emit_by_name(m_webrtc, "set-remote-description", answer, nullptr);
    gst_webrtc_session_description_free(answer);
}

void WebRtcPeer::addRemoteCandidate(int mlineIndex, const QString &candidate)
{
    if (mlineIndex < 0)
        mlineIndex = 0; // bundled: every candidate serves all m-lines
    const QByteArray text = candidate.toUtf8();
    g_signal_emit_by_name(m_webrtc, "add-ice-candidate", guint(mlineIndex), text.constData());
}

void WebRtcPeer::rememberMids(const QString &sdp, bool remote)
{
    m_mids.clear();
    if (remote)
        m_remoteMsids.clear();
    const QStringList sections = sdp.split(QRegularExpression(QStringLiteral("\r?\n(?=m=)")));
    static const QRegularExpression ssrcMsid(QStringLiteral("^a=ssrc:\\d+ msid:(.*)$"));
    for (int i = 1; i < sections.size(); ++i) {
        QString mid;
        QString msid;
        for (const QString &line : sections[i].split(QRegularExpression(QStringLiteral("\r?\n")))) {
            if (line.startsWith(QLatin1String("a=mid:")))
                mid = line.mid(6).trimmed();
            else if (line.startsWith(QLatin1String("a=msid:")))
                msid = line.mid(7).trimmed();
            else if (msid.isEmpty()) {
                const auto m = ssrcMsid.match(line);
                if (m.hasMatch())
                    msid = m.captured(1).trimmed();
            }
        }
        m_mids.insert(i - 1, mid);
        if (remote && !mid.isEmpty())
            m_remoteMsids.insert(mid, msid);
    }
}

void WebRtcPeer::onIceCandidate(GstElement *, guint mline, gchar *candidate, gpointer self)
{
    const QPointer<WebRtcPeer> peer = *static_cast<QPointer<WebRtcPeer> *>(self);
    const QString text = QString::fromUtf8(candidate);
    postWeak(peer, [mline, text](WebRtcPeer *p) {
        emit p->localCandidate(int(mline), p->midOfMline(int(mline)), text);
    });
}

void WebRtcPeer::onPadAdded(GstElement *, GstPad *pad, gpointer self)
{
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC)
        return;
    // Still alive here: the destructor stops the streaming threads first.
    WebRtcPeer *peer = static_cast<QPointer<WebRtcPeer> *>(self)->data();
    if (peer && peer->onRemotePad)
        peer->onRemotePad(pad);
}

void WebRtcPeer::onStateNotify(GObject *webrtc, GParamSpec *, gpointer self)
{
    GstWebRTCPeerConnectionState state = GST_WEBRTC_PEER_CONNECTION_STATE_NEW;
    g_object_get(webrtc, "connection-state", &state, nullptr);
    postWeak(*static_cast<QPointer<WebRtcPeer> *>(self),
             [state](WebRtcPeer *p) { emit p->connectionStateChanged(int(state)); });
}

GstBusSyncReply WebRtcPeer::onBusMessage(GstBus *, GstMessage *message, gpointer self)
{
    const QPointer<WebRtcPeer> weak = *static_cast<QPointer<WebRtcPeer> *>(self);
    switch (GST_MESSAGE_TYPE(message)) {
    case GST_MESSAGE_ERROR: {
        GError *error = nullptr;
        gst_message_parse_error(message, &error, nullptr);
        const QString text = QString::fromUtf8(error ? error->message : "unknown error");
        if (error)
            g_error_free(error);
        postWeak(weak, [text](WebRtcPeer *p) { emit p->failed(text); });
        break;
    }
    case GST_MESSAGE_ELEMENT: {
        WebRtcPeer *peer = weak.data();
        if (peer && peer->onElementMessage)
            peer->onElementMessage(message);
        break;
    }
    default:
        break;
    }
    gst_message_unref(message);
    return GST_BUS_DROP;
}
