#pragma once

class QElapsedTimer;

// With QT_LOGGING_RULES="corvalen.startup.info=true", says on the log when the
// first message rows have been painted, in milliseconds since `sinceStart`
// began. The start-up benchmark reads it; nothing is watched otherwise.
namespace StartupTrace {
void install(const QElapsedTimer &sinceStart);
}
