/*
 * Runs one direction of a sound device in a GStreamer pipeline of its own, joined to the room's
 * pipeline by an inter channel named uniquely per object. start() records the wish and calls
 * follow(). The retry timer and device changes also call follow(), which tears down while the
 * sound server is down, keeps a pipeline already on the wanted device, and otherwise stops and
 * rebuilds. build() makes, links and plays the chain, and tags its bus handler with a serial.
 * Streaming-thread errors act on the main thread only if that serial still names the current
 * pipeline.
 */
#include "voice/livekit/DeviceAudio.h"

#include "voice/livekit/GstSupport.h"

#include <atomic>

using gstsupport::make;

namespace {

// Small periods keep the delay the channel adds low (its default is 100 ms).
constexpr guint64 kPeriod = 10 * GST_MSECOND;
// Two 10 ms periods.
constexpr guint64 kLatency = 20 * GST_MSECOND;
// Delay before a failed pipeline is built again; devicesChanged can trigger a rebuild sooner.
constexpr int kRetryMs = 2000;

QString nextChannel(DeviceAudio::Direction direction)
{
    // Atomic and shared by all objects, so two objects of the same direction never share a
    // channel; the second capture object gets the suffix mic-2.
    static std::atomic<quint64> counter{0};
    return QStringLiteral("corvalen-%1-%2")
        .arg(direction == DeviceAudio::Direction::Capture ? QStringLiteral("mic")
                                                          : QStringLiteral("speaker"))
        .arg(++counter);
}

} // namespace

DeviceAudio::DeviceAudio(Direction direction, QPointer<AudioDeviceManager> devices, QObject *parent)
    : QObject(parent), m_direction(direction), m_devices(std::move(devices)),
      m_channel(nextChannel(direction))
{
    m_retry.setSingleShot(true);
    m_retry.setInterval(kRetryMs);
    connect(&m_retry, &QTimer::timeout, this, &DeviceAudio::follow);
    if (m_devices)
        connect(m_devices, &AudioDeviceManager::devicesChanged, this, &DeviceAudio::follow);
}

DeviceAudio::~DeviceAudio()
{
    stop();
}

GstElement *DeviceAudio::makeRoomEnd() const
{
    // For capture the room reads from the channel, and for playback it writes to it; null when the
    // element is unavailable.
    GstElement *end = make(m_direction == Direction::Capture ? "interaudiosrc" : "interaudiosink");
    if (!end)
        return nullptr;
    g_object_set(end, "channel", m_channel.toUtf8().constData(), nullptr);
    if (m_direction == Direction::Capture)
        g_object_set(end, "period-time", kPeriod, "latency-time", kLatency, nullptr);
    return end;
}

void DeviceAudio::start()
{
    m_wanted = true;
    follow();
}

QString DeviceAudio::wantedDevice() const
{
    if (!m_devices)
        return QString();
    return m_direction == Direction::Capture ? m_devices->currentInputId()
                                             : m_devices->currentOutputId();
}

bool DeviceAudio::serverRunning() const
{
    // Without a device manager the server is assumed to be running.
    return !m_devices || m_devices->isSoundServerRunning();
}

void DeviceAudio::follow()
{
    if (!m_wanted)
        return;
    if (!serverRunning()) {
        stop(); // it failed or is about to: built again when the server is back
        return;
    }
    // An empty m_device means the default and matches an empty wanted device, so a default-device
    // pipeline is kept.
    if (m_pipeline && m_device == wantedDevice())
        return;
    stop();
    // Stopping first removes the old bus handler, so that pipeline's errors can no longer reach
    // this object.
    build();
}

void DeviceAudio::build()
{
    const QString device = wantedDevice();
    GstElement *pipeline = gst_pipeline_new(nullptr);
    QList<GstElement *> chain;
    if (m_direction == Direction::Capture) {
        GstElement *source = make("pulsesrc");
        if (source && !device.isEmpty())
            g_object_set(source, "device", device.toUtf8().constData(), nullptr);
        GstElement *caps = make("capsfilter");
        if (caps) {
            GstCaps *raw = gst_caps_from_string("audio/x-raw,rate=48000,channels=1");
            g_object_set(caps, "caps", raw, nullptr);
            gst_caps_unref(raw);
        }
        GstElement *sink = make("interaudiosink");
        if (sink)
            g_object_set(sink, "channel", m_channel.toUtf8().constData(), nullptr);
        // Converts and resamples the microphone to 48 kHz mono before the channel.
        chain = {source, make("audioconvert"), make("audioresample"), caps, sink};
    } else {
        GstElement *source = make("interaudiosrc");
        if (source)
            g_object_set(source, "channel", m_channel.toUtf8().constData(), "period-time", kPeriod,
                         "latency-time", kLatency, nullptr);
        GstElement *sink = make("pulsesink");
        if (sink && !device.isEmpty())
            g_object_set(sink, "device", device.toUtf8().constData(), nullptr);
        chain = {source, make("audioconvert"), make("audioresample"), sink};
    }
    // Missing elements make ok false; the ones that exist are still added to the bin, so unreffing
    // the pipeline frees them.
    bool ok = true;
    for (GstElement *e : chain)
        ok = ok && e;
    for (GstElement *e : chain)
        if (e)
            gst_bin_add(GST_BIN(pipeline), e);
    // Linking stops at the first failure.
    for (qsizetype i = 1; ok && i < chain.size(); ++i)
        ok = gst_element_link(chain[i - 1], chain[i]);
    if (!ok) {
        gst_object_unref(pipeline);
        m_retry.start();
        return;
    }
    GstBus *bus = gst_element_get_bus(pipeline);
    // The sync handler runs on whichever thread posts. Its Watch is freed by the destroy notify
    // when the handler is replaced, and each build gets a new serial.
    gst_bus_set_sync_handler(bus, &DeviceAudio::onBus, new Watch{this, ++m_serial},
                             [](gpointer watch) { delete static_cast<Watch *>(watch); });
    gst_object_unref(bus);
    // Stored before playing so that failed() → stop() can tear this pipeline down.
    m_pipeline = pipeline;
    m_device = device;
    // A state change that fails at once is handled here; later errors arrive through onBus.
    if (gst_element_set_state(pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE) {
        failed();
        return;
    }
    emit restarted();
}

void DeviceAudio::stop()
{
    if (!m_pipeline)
        return;
    GstElement *pipeline = std::exchange(m_pipeline, nullptr);
    GstBus *bus = gst_element_get_bus(pipeline);
    // Removing the handler before going to NULL keeps shutdown errors from being posted and frees
    // the Watch.
    gst_bus_set_sync_handler(bus, nullptr, nullptr, nullptr);
    gst_object_unref(bus);
    gst_element_set_state(pipeline, GST_STATE_NULL);
    gst_object_unref(pipeline);
    // Cleared so the next follow() sees no device in use.
    m_device.clear();
}

void DeviceAudio::failed()
{
    // The device went away or the server stopped: try again shortly, or at
    // once when the devices change.
    stop();
    m_retry.start();
}

GstBusSyncReply DeviceAudio::onBus(GstBus *, GstMessage *message, gpointer data)
{
    if (GST_MESSAGE_TYPE(message) == GST_MESSAGE_ERROR) {
        // A streaming thread: the main thread decides, if this pipeline is
        // still the one in use.
        const auto *watch = static_cast<const Watch *>(data);
        // The serial is copied into the lambda because the Watch can be freed before the posted
        // call runs.
        gstsupport::postWeak(watch->owner, [serial = watch->serial](DeviceAudio *self) {
            if (self->m_pipeline && self->m_serial == serial)
                self->failed();
        });
    }
    // Every message is dropped, so nothing queues on the bus.
    return GST_BUS_DROP;
}
