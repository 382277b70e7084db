#pragma once

#include <QStringList>

namespace EmojiMenu {

// The twelve emoji the composer's emoji menu offers, in menu order.
const QStringList &emojis();

} // namespace EmojiMenu
