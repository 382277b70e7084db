#pragma once

#include <QList>
#include <QString>
#include <QStringList>

// The built-in release history shown by the "What's new" sheet, newest first.
struct Release {
    QString version;
    QStringList notes;

    friend bool operator==(const Release &, const Release &) = default;
};

namespace ReleaseNotes {

const QList<Release> &releases();
// "3.0.70 — October 2026": every release carries the same month.
QString heading(const Release &release);

} // namespace ReleaseNotes
