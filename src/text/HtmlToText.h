#pragma once

#include <QString>

// Reduces a message body (the HTML dialect of messages) to plain text for
// notifications and the edit field: line breaks and paragraph ends become line
// feeds, every tag is dropped, &amp; &lt; &gt; &quot; are decoded (&amp; first,
// so an escaped entity such as "&amp;lt;" decodes twice) and the result is
// trimmed. Case-sensitive, like the rest of the dialect.
QString htmlToText(const QString &html);
