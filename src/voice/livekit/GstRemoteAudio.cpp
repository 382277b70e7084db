/*
 * Wraps a remote track's volume element and level meter. It holds a ref on the volume element for
 * its lifetime, and setVolume clamps the level and writes it to that element. attachMeter hangs a
 * shared Meter on a level element as object data. recordLevel finds that Meter from a level
 * message's source and stores the loudest channel peak with the time.
 */
#include "voice/livekit/GstRemoteAudio.h"

#include <QDateTime>

#include <algorithm>

namespace {
constexpr const char *kMeterKey = "corvalen-meter";
}

GstRemoteAudio::GstRemoteAudio(QString sid, GstElement *volume, std::shared_ptr<Meter> meter)
    : m_sid(std::move(sid)), m_volumeElement(GST_ELEMENT(gst_object_ref(volume))),
      m_meter(std::move(meter))
{
}

GstRemoteAudio::~GstRemoteAudio()
{
    gst_object_unref(m_volumeElement);
}

void GstRemoteAudio::setVolume(double volume)
{
    // Range 0–4; the clamped value is kept as well as set.
    m_volume = std::clamp(volume, 0.0, 4.0);
    g_object_set(m_volumeElement, "volume", m_volume, nullptr);
}

void GstRemoteAudio::attachMeter(GstElement *level, const std::shared_ptr<Meter> &meter)
{
    // The element owns a heap copy of the shared_ptr, freed with it, so the Meter lives as long as
    // the element.
    g_object_set_data_full(
        G_OBJECT(level), kMeterKey, new std::shared_ptr<Meter>(meter),
        [](gpointer data) { delete static_cast<std::shared_ptr<Meter> *>(data); });
}

void GstRemoteAudio::recordLevel(GstMessage *message)
{
    const GstStructure *s = gst_message_get_structure(message);
    if (!s || !gst_structure_has_name(s, "level") || !GST_MESSAGE_SRC(message))
        return;
    auto *meter = static_cast<std::shared_ptr<Meter> *>(
        g_object_get_data(G_OBJECT(GST_MESSAGE_SRC(message)), kMeterKey));
    // Level messages from elements without an attached meter are ignored.
    if (!meter)
        return;
    const GValue *peaks = gst_structure_get_value(s, "peak");
    if (!peaks || !G_VALUE_HOLDS_BOXED(peaks))
        return;
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    auto *array = static_cast<GValueArray *>(g_value_get_boxed(peaks));
    // With no channels, −200 dB is stored.
    double loudest = -200.0;
    for (guint i = 0; array && i < array->n_values; ++i)
        loudest = std::max(loudest, g_value_get_double(g_value_array_get_nth(array, i)));
    G_GNUC_END_IGNORE_DEPRECATIONS(*meter)->peakDb.store(loudest);
    (*meter)->updatedMs.store(QDateTime::currentMSecsSinceEpoch());
}
