/*
 * Keeps the sound server's inputs and outputs current for the main thread. A Watcher owns a
 * libpulse threaded main loop and subscribes to sink, source and server events once connected. It
 * rereads both device lists and hands each finished pair to apply as a Snapshot through a queued
 * call, and apply emits devicesChanged only when something differs. A missing or lost server is
 * published as an empty, not-running snapshot and is tried again every second. prepare builds the
 * watcher once and blocks for up to two seconds for its first snapshot.
 */
#include "voice/SoundServerDevices.h"

#include <QMetaObject>
#include <QPointer>

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace {

// While the server is away it is looked for this often: a connection attempt
// to a missing socket costs next to nothing.
constexpr pa_usec_t kRetryUsec = 1'000'000;
// This is how long prepare may block the calling thread; a later answer reaches the owner only
// through apply.
constexpr auto kFirstAnswerWait = std::chrono::seconds(2);

QString fromPulse(const char *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace

// Talks to the sound server on libpulse's own thread. Every callback below
// runs there; what the main thread sees is handed over as a whole snapshot
// with a queued call.
class SoundServerDevices::Watcher {
public:
    explicit Watcher(SoundServerDevices *owner) : m_owner(owner)
    {
        m_loop = pa_threaded_mainloop_new();
        m_api = pa_threaded_mainloop_get_api(m_loop);
        // connectNow touches libpulse objects, so it runs under the loop lock. The loop thread
        // starts only afterwards, so the first callbacks see a fully set-up context.
        pa_threaded_mainloop_lock(m_loop);
        connectNow();
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_start(m_loop);
    }

    ~Watcher()
    {
        // The loop thread is stopped first, so no callback can run while the retry timer and the
        // context are freed below.
        pa_threaded_mainloop_stop(m_loop);
        if (m_retry)
            m_api->time_free(m_retry);
        dropContext();
        pa_threaded_mainloop_free(m_loop);
    }

    // The first complete answer (or that no server is there), waiting at most
    // `timeout` for it.
    std::optional<Snapshot> firstAnswer(std::chrono::milliseconds timeout)
    {
        std::unique_lock lock(m_firstMutex);
        // Returns whatever was published by the deadline; nullopt means that neither a listing nor
        // a loss arrived in time.
        m_firstReady.wait_for(lock, timeout, [this] { return m_first.has_value(); });
        return m_first;
    }

private:
    void connectNow()
    {
        m_context = pa_context_new(m_api, "Corvalen Native");
        pa_context_set_state_callback(
            m_context, [](pa_context *, void *self) { static_cast<Watcher *>(self)->onState(); },
            this);
        // Never start a server of our own: the desktop owns it.
        if (pa_context_connect(m_context, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0)
            lost();
    }

    void dropContext()
    {
        if (!m_context)
            return;
        // The callbacks are cleared before disconnecting, so the state change that the disconnect
        // causes cannot reach onState, and from there lost, for a context that is being freed.
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
    }

    void onState()
    {
        switch (pa_context_get_state(m_context)) {
        case PA_CONTEXT_READY: {
            pa_context_set_subscribe_callback(
                m_context,
                [](pa_context *, pa_subscription_event_type_t type, uint32_t, void *self) {
                    // A volume change is no new device; the server's own
                    // changes include its default devices.
                    const int kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
                    const int facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
                    if (kind != PA_SUBSCRIPTION_EVENT_CHANGE ||
                        facility == PA_SUBSCRIPTION_EVENT_SERVER)
                        static_cast<Watcher *>(self)->list();
                },
                this);
            const auto mask =
                pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE |
                                       PA_SUBSCRIPTION_MASK_SERVER);
            if (pa_operation *op = pa_context_subscribe(m_context, mask, nullptr, nullptr))
                pa_operation_unref(op);
            list();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            lost();
            break;
        default:
            break;
        }
    }

    // The server is gone (or never was): say so, and look again shortly.
    void lost()
    {
        dropContext();
        // Clearing the counter and the dirty flag keeps a listing that the loss cut off from
        // holding back the first listing after reconnecting.
        m_listing = 0;
        m_dirty = false;
        publish(Snapshot{});
        // At most one retry timer is pending; a loss reported while one is scheduled adds none.
        if (m_retry)
            return;
        timeval when;
        pa_timeval_add(pa_gettimeofday(&when), kRetryUsec);
        m_retry = m_api->time_new(
            m_api, &when,
            [](pa_mainloop_api *api, pa_time_event *event, const timeval *, void *data) {
                auto *self = static_cast<Watcher *>(data);
                // The one-shot timer frees itself and clears m_retry before reconnecting, so that
                // a failure inside connectNow can schedule the next retry.
                api->time_free(event);
                self->m_retry = nullptr;
                self->connectNow();
            },
            this);
    }

    // Reads both device lists; events that arrive meanwhile read them again
    // once this reading is complete.
    void list()
    {
        // m_listing counts the list operations still running. An event that arrives during a
        // listing only marks it dirty, and listed starts one more pass once both lists end, so a
        // burst of events costs at most one extra reading.
        if (m_listing > 0) {
            m_dirty = true;
            return;
        }
        m_pending = Snapshot{true, {}, {}};
        m_listing = 2;
        pa_operation *sources = pa_context_get_source_info_list(
            m_context,
            [](pa_context *, const pa_source_info *info, int eol, void *data) {
                auto *self = static_cast<Watcher *>(data);
                if (eol != 0)
                    return self->listed();
                // Monitor sources mirror a sink and carry its index in monitor_of_sink, so only
                // sources without one count as inputs.
                if (info->monitor_of_sink == PA_INVALID_INDEX)
                    self->m_pending.inputs.append(
                        {fromPulse(info->name), fromPulse(info->description)});
            },
            this);
        pa_operation *sinks = pa_context_get_sink_info_list(
            m_context,
            [](pa_context *, const pa_sink_info *info, int eol, void *data) {
                auto *self = static_cast<Watcher *>(data);
                if (eol != 0)
                    return self->listed();
                self->m_pending.outputs.append(
                    {fromPulse(info->name), fromPulse(info->description)});
            },
            this);
        for (pa_operation *op : {sources, sinks}) {
            if (op)
                pa_operation_unref(op);
            else
                --m_listing; // the connection broke: the state callback follows
        }
    }

    void listed()
    {
        // Each list's end-of-list callback lands here, and the snapshot goes out after the second
        // one. For example, m_listing goes from 2 to 1 when the sinks end and from 1 to 0 when the
        // sources end, and only then is the snapshot published.
        if (--m_listing > 0)
            return;
        publish(m_pending);
        if (std::exchange(m_dirty, false))
            list();
    }

    void publish(const Snapshot &snapshot)
    {
        {
            std::lock_guard lock(m_firstMutex);
            // Only the first snapshot is kept for firstAnswer; later ones reach the owner only
            // through the queued call.
            if (!m_first) {
                m_first = snapshot;
                m_firstReady.notify_all();
            }
        }
        // The call is queued with the owner as its context, so apply runs on the owner's thread
        // and is dropped if the owner is destroyed before delivery.
        QMetaObject::invokeMethod(
            m_owner, [owner = m_owner, snapshot] { owner->apply(snapshot); }, Qt::QueuedConnection);
    }

    SoundServerDevices *m_owner;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_mainloop_api *m_api = nullptr;
    pa_context *m_context = nullptr;
    pa_time_event *m_retry = nullptr;
    Snapshot m_pending;
    int m_listing = 0;
    bool m_dirty = false;

    std::mutex m_firstMutex;
    std::condition_variable m_firstReady;
    std::optional<Snapshot> m_first;
};

SoundServerDevices::SoundServerDevices(QObject *parent) : AudioDeviceManager(parent) {}

SoundServerDevices::~SoundServerDevices() = default;

void SoundServerDevices::prepare()
{
    if (m_watcher)
        return;
    m_watcher = std::make_unique<Watcher>(this);
    // If nothing arrived within the wait, the lists stay empty and not running until the first
    // queued apply.
    if (const auto first = m_watcher->firstAnswer(kFirstAnswerWait))
        apply(*first);
}

void SoundServerDevices::setCurrentInput(const QString &id)
{
    if (m_input == id)
        return;
    m_input = id;
    emit devicesChanged();
}

void SoundServerDevices::setCurrentOutput(const QString &id)
{
    if (m_output == id)
        return;
    m_output = id;
    emit devicesChanged();
}

void SoundServerDevices::apply(const Snapshot &snapshot)
{
    // Comparing the whole snapshot means that identical rereads, such as those after server
    // events, emit nothing.
    if (Snapshot{m_running, m_inputs, m_outputs} == snapshot)
        return;
    m_running = snapshot.running;
    m_inputs = snapshot.inputs;
    m_outputs = snapshot.outputs;
    emit devicesChanged();
}
