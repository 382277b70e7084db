#include "voice/livekit/ScreenCaptureElement.h"

#include "voice/livekit/GstSupport.h"

#include <QByteArray>

namespace {

GstElement *makePipeWireSource(const ScreenCaptureSource &source)
{
    GstElement *e = gstsupport::make("pipewiresrc");
    if (!e)
        return nullptr;
    // pipewiresrc connects through its own copy of the descriptor; the
    // portal session keeps ours.
    g_object_set(e, "fd", *source.pipeWireFd, "path",
                 QByteArray::number(source.pipeWireNode).constData(), nullptr);
    // Compositors send a frame only when the screen changes; the encoder and
    // the viewers still need frames while a still screen is shown.
    if (g_object_class_find_property(G_OBJECT_GET_CLASS(e), "keepalive-time"))
        g_object_set(e, "keepalive-time", 1000, nullptr);
    return e;
}

} // namespace

GstElement *makeScreenCaptureElement(const ScreenCaptureSource &source,
                                     const ScreenCaptureOptions &options)
{
    if (source.pipeWireFd && *source.pipeWireFd >= 0)
        return makePipeWireSource(source);
    GstElement *e = gstsupport::make("ximagesrc");
    if (!e)
        return nullptr;
    g_object_set(e, "use-damage", FALSE, "show-pointer", options.showCursor, nullptr);
    if (source.kind == ScreenCaptureSource::Kind::Window) {
        g_object_set(e, "xid", gulong(source.id), nullptr);
    } else if (source.geometry.isValid()) {
        g_object_set(e, "startx", guint(source.geometry.left()), "starty",
                     guint(source.geometry.top()), "endx", guint(source.geometry.right()), "endy",
                     guint(source.geometry.bottom()), nullptr);
    }
    return e;
}
