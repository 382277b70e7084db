#pragma once

#include <QImage>
#include <QSize>
#include <QUrl>

// The process-wide memory cache of decoded pictures, shared by every list
// and view. A picture is kept at the size it is shown, so the same address
// can be cached at several sizes; the key leaves out any "token" query item,
// so no credential ends up in a key. Bounded by the total size of its
// pixels (64 MB unless changed): the least recently used pictures go first.
// Main thread only; nothing is written to disk.
namespace ImageCache {

inline constexpr qint64 kDefaultCapacityBytes = 64 * 1024 * 1024;

// The picture cached for that box, or another picture of the address at
// least as large as the box in both directions, or the picture at its own
// size (cached with an empty box); null when there is none.
QImage find(const QUrl &url, QSize box = {});
void insert(const QUrl &url, const QImage &image, QSize box = {});
bool contains(const QUrl &url, QSize box = {});
int count();
void clear();

// Bytes of pixels held now, and the bound.
qint64 totalBytes();
qint64 capacityBytes();
void setCapacityBytes(qint64 bytes);

} // namespace ImageCache
