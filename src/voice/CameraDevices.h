#pragma once

#include <QList>
#include <QString>

#include <optional>

struct CameraDevice {
    QString id; // the system's unique id (a device path on Linux)
    QString name;
    friend bool operator==(const CameraDevice &, const CameraDevice &) = default;
};

// Whether the program may use a camera. There is no permission prompt on an
// unsandboxed Linux desktop: a device that cannot be opened is what a denied
// permission looks like.
enum class CameraAccess {
    Granted,
    Disabled, // the device refuses us (EACCES, EPERM)
    Refused,  // the device is held by another program (EBUSY)
};

// The system's video capture devices.
class CameraDevices {
public:
    virtual ~CameraDevices() = default;
    virtual QList<CameraDevice> list() const = 0;
    virtual std::optional<CameraDevice> defaultCamera() const = 0;
    virtual CameraAccess access(const CameraDevice &camera) const = 0;
};

// The cameras Qt Multimedia lists, checked by opening the device node.
class SystemCameraDevices : public CameraDevices {
public:
    QList<CameraDevice> list() const override;
    std::optional<CameraDevice> defaultCamera() const override;
    CameraAccess access(const CameraDevice &camera) const override;

    static SystemCameraDevices &shared();
};

// Stands in for the cameras when the program sends a test pattern instead of
// a camera's picture (CORVALEN_TEST_MEDIA=1): one camera, always allowed, so
// the camera can be switched on on machines without one.
class TestPatternCameraDevices : public CameraDevices {
public:
    QList<CameraDevice> list() const override { return {camera()}; }
    std::optional<CameraDevice> defaultCamera() const override { return camera(); }
    CameraAccess access(const CameraDevice &) const override { return CameraAccess::Granted; }

    static CameraDevice camera()
    {
        return CameraDevice{QStringLiteral("test-pattern"), QStringLiteral("Test pattern")};
    }
};
