#pragma once

#include <QString>

// File names and folders for files other people send.
namespace FileNames {

// At most this many bytes of UTF-8, well inside every file system's limit.
inline constexpr int kMaxBytes = 150;

// A name that is safe to offer and to create: no folder part (no "/" or
// "\"), no leading dot (no hidden or "." / ".." names), no control, format
// (bidirectional, zero-width) or line-separator characters, none of
// `<>:"|?*`, no trailing dots or spaces, not a reserved device name, and
// at most kMaxBytes (the extension kept). "download" when nothing is left.
QString sanitised(const QString &name);

// The private folder the program opens downloaded files from: created
// with owner-only access (0700) and checked to be a folder of this user,
// not a link. Empty when it cannot be had safely.
QString privateDownloadFolder(const QString &root);

} // namespace FileNames
