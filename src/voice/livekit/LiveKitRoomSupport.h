/*
 * Inline UTF-8 conversions between QString and std::string, plus two declared helpers, shared by
 * the parts of LiveKitRoom that include this header.
 */
#pragma once

// Small conversions the parts of LiveKitRoom share.

#include "voice/RoomClient.h"
#include "voice/livekit/livekit_signal.pb.h"

#include <QString>

#include <string>

namespace livekitroom {

inline QString fromStd(const std::string &s)
{
    // Passing the size keeps embedded NUL bytes and needs no terminator.
    return QString::fromUtf8(s.data(), qsizetype(s.size()));
}

inline std::string toStd(const QString &s)
{
    return s.toUtf8().toStdString();
}

TrackSource sourceOf(livekit::TrackSource source);
QString mediaMissingText(const QString &missing);

} // namespace livekitroom
