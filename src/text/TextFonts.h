#pragma once

#include <QFont>
#include <QTextCharFormat>

// The fonts of message text and the composer, and how a character format
// carries them. Sizes are device-independent pixels, the unit the message
// style block and the composer both use.
namespace TextFonts {

// The composer's body size and the code size.
inline constexpr int bodyPixelSize = 14;
inline constexpr int codePixelSize = 13;

// The platform's user-interface sans-serif at the given pixel size.
QFont systemFont(int pixelSize = bodyPixelSize);

// Monospaced families to fall back to, in order, after the requested code
// family: the platform's fixed font, then the generic "monospace".
QStringList monospaceFallbacks();

// The code font: "Menlo" is kept as the requested family (so a run stays
// recognisable as code wherever it travels), with installed monospaced
// families behind it for drawing.
QFont codeFont();

// Whether a family list names the code font: its first family, lowercased,
// contains "menlo".
bool isCodeFamily(const QStringList &families);
bool isCodeFormat(const QTextCharFormat &format);

// The font a character format carries; system 14 where it carries none, and
// its unset properties taken from system 14.
QFont fontOf(const QTextCharFormat &format);

// A format that sets exactly the font of a run: families, size, weight and
// slant. Strike-out and underline are separate attributes, left untouched.
QTextCharFormat fontFormat(const QFont &font);

bool isBold(const QFont &font);

// Colour emoji families, tried before the text family for emoji only (the
// text fonts here carry monochrome emoticons that would win otherwise).
QStringList emojiFamilies();
QFont emojiFont(int pixelSize);

// Whether the code point at `i` of `text` belongs to an emoji: pictographs,
// flags and skin tones (U+1F000-U+1FAFF), a character that U+FE0F asks to
// show as emoji, and the joiners and selectors inside such sequences.
// Returns the number of UTF-16 units it covers there, 0 for none.
int emojiLengthAt(const QString &text, qsizetype i);

} // namespace TextFonts
