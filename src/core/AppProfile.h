#pragma once

#include "core/Result.h"

#include <QString>

// A profile is a second, independent copy of the program for the same system
// user (e.g. a second person in the demo): CORVALEN_PROFILE names it, and it
// gets its own saved session and its own single-instance socket. The default
// profile (variable unset or empty) is the program as everyone runs it.
namespace AppProfile {

// Why a name was refused, as the text to show.
struct InvalidName {
    QString message;
    friend bool operator==(const InvalidName &, const InvalidName &) = default;
};

// Longest name allowed, so that keys and socket paths stay short.
constexpr int kMaxLength = 32;

// The name itself when it is 1 to kMaxLength ASCII letters, digits, '-' or
// '_' (so it can never change a path or a credential key); else why not. Empty is the default
// profile.
Result<QString, InvalidName> validate(const QString &name);

// CORVALEN_PROFILE checked by validate().
Result<QString, InvalidName> fromEnvironment();

} // namespace AppProfile
