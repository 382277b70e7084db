#pragma once

#include "voice/RoomClient.h"

#include <QList>
#include <QString>

#include <gst/gst.h>

// The video codecs the engine sends and receives, and the GStreamer elements
// each one needs. Sending: VP8, H.264 (constrained baseline, packetization
// mode 1, as browsers take it) and VP9; AV1 has no RTP payloader in
// GStreamer 1.22. Receiving: VP8, H.264 and VP9, whatever the publisher's
// client chose.
namespace videocodecs {

// LiveKit's name of the codec ("vp8", "h264", "vp9", "av1"), as its
// clients put it in an AddTrackRequest.
QString liveKitName(VideoCodec codec);

// Why `codec` cannot be sent on this system (user text), or empty when it
// can. Initialises GStreamer.
QString unavailableReason(VideoCodec codec);

// The codec actually sent for the user's choice: the choice itself, or VP8
// when the chosen one cannot be sent here.
VideoCodec sendable(VideoCodec preferred);

// The encoder, configured for a live call (low delay, constant bitrate, a
// key frame at least every two seconds, one thread), followed by whatever
// shapes its output for the payloader; the payloader last. Null entries
// when an element is missing.
QList<GstElement *> makeEncoderChain(VideoCodec codec, int bitrate, int fps);

// The RTP payloader alone (for media encoded already).
GstElement *makePayloader(VideoCodec codec);

// The caps webrtcbin describes the track's media section from: the codec,
// its payload type, and the feedback the receiver may send (generic NACK,
// PLI, FIR).
GstCaps *rtpCaps(VideoCodec codec);

// Depayloader, parser (when the decoder needs one) and decoder for received
// RTP of `encodingName` ("VP8", "H264", "VP9"); empty for a codec not
// received here. Null entries when an element is missing.
QList<GstElement *> makeDecoderChain(const QString &encodingName);

} // namespace videocodecs
