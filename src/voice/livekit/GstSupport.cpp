#include "voice/livekit/GstSupport.h"

#include <QStringList>

#include <malloc.h>

#include <vector>

namespace gstsupport {

bool ensureInitialized(QString *missing)
{
    static const QString result = [] {
        // Media allocates frames of a megabyte and more, and from some forty
        // threads: frames go back to the system when freed (a fixed mmap
        // threshold, instead of one that rises to the frame size and then
        // keeps freed frames in the heap), and the threads share two malloc
        // arenas instead of one each, every one keeping what was freed in it.
        mallopt(M_MMAP_THRESHOLD, 128 * 1024);
        mallopt(M_ARENA_MAX, 2);
        gst_init(nullptr, nullptr);
        QStringList absent;
        for (const char *factory :
             {"webrtcbin", "opusenc", "opusdec", "rtpopuspay", "rtpopusdepay", "vp8enc", "vp8dec",
              "rtpvp8pay", "rtpvp8depay", "audiomixer", "volume", "level", "appsink",
              "videoconvert", "audioconvert", "audioresample", "nicesrc", "dtlssrtpenc"}) {
            GstElementFactory *f = gst_element_factory_find(factory);
            if (!f)
                absent << QString::fromLatin1(factory);
            else
                gst_object_unref(f);
        }
        return absent.join(QStringLiteral(", "));
    }();
    if (missing)
        *missing = result;
    return result.isEmpty();
}

GstElement *make(const char *factory, const char *name)
{
    return gst_element_factory_make(factory, name);
}

bool addChain(GstBin *bin, std::initializer_list<GstElement *> chain)
{
    return addChain(bin, QList<GstElement *>(chain));
}

bool addChain(GstBin *bin, const QList<GstElement *> &chain)
{
    for (GstElement *e : chain) {
        if (!e) {
            for (GstElement *other : chain) {
                if (other && !GST_OBJECT_PARENT(other))
                    gst_object_unref(gst_object_ref_sink(other));
            }
            return false;
        }
    }
    for (GstElement *e : chain)
        gst_bin_add(bin, e);
    GstElement *previous = nullptr;
    for (GstElement *e : chain) {
        if (previous && !gst_element_link(previous, e))
            return false;
        previous = e;
    }
    // Downstream first, so that no element pushes into one not yet running.
    // Our pipelines always run: PLAYING directly, not the parent's state of
    // the moment (which may be a transient PAUSED while webrtcbin adds its
    // transport elements).
    for (auto it = chain.rbegin(); it != chain.rend(); ++it)
        gst_element_set_state(*it, GST_STATE_PLAYING);
    return true;
}

void removeChain(GstBin *bin, std::initializer_list<GstElement *> chain)
{
    for (GstElement *e : chain) {
        if (!e)
            continue;
        gst_element_set_locked_state(e, TRUE);
        gst_element_set_state(e, GST_STATE_NULL);
        gst_bin_remove(bin, e);
    }
}

QString toQString(const gchar *text)
{
    return text ? QString::fromUtf8(text) : QString();
}

} // namespace gstsupport
