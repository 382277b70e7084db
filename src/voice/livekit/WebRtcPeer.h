#pragma once

#include "voice/livekit/IceServers.h"

#include <QMap>
#include <QObject>
#include <QPointer>
#include <QString>

#include <gst/gst.h>

#include <functional>

// One WebRTC peer connection: a pipeline holding one webrtcbin. Offers,
// answers and ICE candidates go in and out as SDP text; media branches are
// added to pipeline() by the owner. Lives on the main thread; webrtcbin's
// callbacks (streaming threads) are carried there before they touch state.
class WebRtcPeer : public QObject {
    Q_OBJECT
public:
    // `loopbackIce`: also gather candidates on 127.0.0.1 (libnice skips
    // loopback on its own), for a media server on this machine.
    WebRtcPeer(const QString &name, bool loopbackIce, QObject *parent = nullptr);
    ~WebRtcPeer() override;

    bool isValid() const { return m_webrtc != nullptr; }
    // The server's STUN and TURN servers and relay policy; before the first
    // offer or answer.
    void applyIceServers(const IceServerConfig &config);
    GstBin *pipeline() const { return GST_BIN(m_pipeline); }
    GstElement *webrtc() const { return m_webrtc; }

    // Creates an offer, applies it locally and hands its SDP over.
    void createOffer(std::function<void(QString sdp)> done);
    // Applies a remote offer, creates the answer, applies it locally and
    // hands its SDP over.
    void answerOffer(const QString &offerSdp, std::function<void(QString sdp)> done);
    void applyAnswer(const QString &answerSdp);
    void addRemoteCandidate(int mlineIndex, const QString &candidate);

    // The media identifier of each m-line of the last remote offer or local
    // offer, and the a=msid of each mid of the last remote offer.
    QString midOfMline(int mlineIndex) const { return m_mids.value(mlineIndex); }
    QString remoteMsidOfMid(const QString &mid) const { return m_remoteMsids.value(mid); }

    // Called on a streaming thread when webrtcbin adds a source pad (remote
    // media); it must link the pad there. Set before media can arrive.
    std::function<void(GstPad *pad)> onRemotePad;
    // Called on a streaming thread for each element message of the pipeline
    // (e.g. "level"); must not touch main-thread state.
    std::function<void(GstMessage *message)> onElementMessage;

signals:
    void localCandidate(int mlineIndex, const QString &mid, const QString &candidate);
    // GstWebRTCPeerConnectionState values: 2 connected, 4 failed, 5 closed.
    void connectionStateChanged(int state);
    // An error of the pipeline, with GStreamer's text.
    void failed(const QString &message);

private:
    static void onIceCandidate(GstElement *webrtc, guint mline, gchar *candidate, gpointer self);
    static void onPadAdded(GstElement *webrtc, GstPad *pad, gpointer self);
    static void onStateNotify(GObject *webrtc, GParamSpec *, gpointer self);
    static GstBusSyncReply onBusMessage(GstBus *bus, GstMessage *message, gpointer self);
    void rememberMids(const QString &sdp, bool remote);

    // Handed to GStreamer as callback data: made here, checked on the main thread.
    QPointer<WebRtcPeer> *m_weak = nullptr;
    GstElement *m_pipeline = nullptr;
    GstElement *m_webrtc = nullptr;
    QMap<int, QString> m_mids;
    QMap<QString, QString> m_remoteMsids;
};
