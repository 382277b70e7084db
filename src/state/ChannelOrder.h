#pragma once

#include "core/Wire.h"

#include <QList>

#include <optional>

// The channel a workspace opens with: among the text channels, the lowest
// positionInCategory, ties broken by name (locale-aware, ignoring case);
// categories play no part. Absent when there is no text channel.
std::optional<Channel> defaultChannel(const QList<Channel> &channels);

// The first text channel in the order the server sent them.
std::optional<Channel> firstTextChannel(const QList<Channel> &channels);

// The channels as the sidebar lists them: positionInCategory ascending, ties
// broken by name (locale-aware, ignoring case), otherwise in the given order.
QList<Channel> inChannelOrder(QList<Channel> channels);
