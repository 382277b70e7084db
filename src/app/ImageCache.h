#pragma once

#include <QImage>
#include <QUrl>

// The process-wide memory cache of decoded images, keyed by the whole
// address (query included). Main thread only; nothing is written to disk.
namespace ImageCache {

// Null when the address has no cached image.
QImage find(const QUrl &url);
void insert(const QUrl &url, const QImage &image);
bool contains(const QUrl &url);
int count();
void clear();

} // namespace ImageCache
