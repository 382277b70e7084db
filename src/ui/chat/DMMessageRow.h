#pragma once

#include "ui/chat/MessageRow.h"

// A direct message's row: laid out like a channel message (avatar 36) with
// the author, time and body, and a file link whatever the file's type; no
// "(edited)", no reactions, no replies, no menu.
class DMMessageRow : public MessageRow {
public:
    explicit DMMessageRow(const DMMessage &message)
        : MessageRow(RowStyle::Direct, contentOf(message))
    {
    }

    static RowContent contentOf(const DMMessage &m)
    {
        return RowContent{m.id,         m.author, m.content, m.createdAt, std::nullopt,
                          m.attachment, {},       0,         false};
    }
};
