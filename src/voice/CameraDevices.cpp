/*
 * Lists cameras through Qt Multimedia. It judges whether a camera can be used by briefly opening
 * its device node and turning the open error into a CameraAccess value.
 */
#include "voice/CameraDevices.h"

#include <QCameraDevice>
#include <QMediaDevices>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

CameraDevice fromQt(const QCameraDevice &device)
{
    // The device id bytes are read as UTF-8.
    return CameraDevice{QString::fromUtf8(device.id()), device.description()};
}

} // namespace

QList<CameraDevice> SystemCameraDevices::list() const
{
    QList<CameraDevice> cameras;
    for (const QCameraDevice &device : QMediaDevices::videoInputs())
        cameras.append(fromQt(device));
    return cameras;
}

std::optional<CameraDevice> SystemCameraDevices::defaultCamera() const
{
    const QCameraDevice device = QMediaDevices::defaultVideoInput();
    if (device.isNull())
        return std::nullopt;
    return fromQt(device);
}

CameraAccess SystemCameraDevices::access(const CameraDevice &camera) const
{
    // Only device nodes can be checked; anything else is left to the engine.
    if (!camera.id.startsWith(QLatin1String("/dev/")))
        return CameraAccess::Granted;
    // Opened non-blocking so a busy device cannot stall the check, then closed at once.
    const int fd = ::open(camera.id.toLocal8Bit().constData(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return CameraAccess::Granted;
    }
    switch (errno) {
    case EACCES:
    case EPERM:
        return CameraAccess::Disabled;
    case EBUSY:
        return CameraAccess::Refused;
    // Any other error, such as a missing node, counts as granted, leaving the failure to surface
    // later.
    default:
        return CameraAccess::Granted;
    }
}

SystemCameraDevices &SystemCameraDevices::shared()
{
    // One instance for the whole process, created on first call.
    static SystemCameraDevices instance;
    return instance;
}
