#include "app/AvatarColor.h"
#include "app/AvatarView.h"

#include "theme/Theme.h"

#include <limits>

#include <gtest/gtest.h>

namespace {

struct HashCase {
    const char *name; // UTF-8
    qint64 hash;
    int index;
    const char *colour;
};

class AvatarHash : public ::testing::TestWithParam<HashCase> {};

TEST_P(AvatarHash, Djb2OverCodePoints)
{
    const HashCase &c = GetParam();
    const QString name = QString::fromUtf8(c.name);
    EXPECT_EQ(AvatarColor::hash(name), c.hash);
    EXPECT_EQ(AvatarColor::index(name), c.index);
    EXPECT_EQ(AvatarColor::color(name), Theme::hex(QString::fromLatin1(c.colour)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, AvatarHash,
    ::testing::Values(HashCase{"", 5381, 5, "#1264A3"}, HashCase{"a", 177670, 6, "#E67E22"},
                      HashCase{"b", 177671, 7, "#1ABC9C"}, HashCase{"ab", 5863208, 0, "#5865F2"},
                      // One scalar, U+00E9, not its two UTF-8 bytes.
                      HashCase{"\xC3\xA9", 177806, 6, "#E67E22"},
                      // U+1F600 is one scalar, not two UTF-16 units.
                      HashCase{"\xF0\x9F\x98\x80", 5381LL * 33 + 0x1F600, 5, "#1264A3"}));

TEST(AvatarHash, WrapsAroundInSigned64Bit)
{
    // Long names overflow: the value is the wrapped one, worked out apart
    // from this code, and the index comes from its absolute value.
    struct Wrapped {
        int length;
        qint64 hash;
        int index;
        const char *colour;
    };
    for (const Wrapped &w : {Wrapped{13, -1850843944944914217LL, 1, "#2BAC76"},
                             Wrapped{20, -8205576847244725107LL, 3, "#F0B232"},
                             Wrapped{40, 2515515968843180053LL, 5, "#1264A3"}}) {
        const QString name(w.length, QLatin1Char('z'));
        EXPECT_EQ(AvatarColor::hash(name), w.hash) << w.length;
        EXPECT_EQ(AvatarColor::index(name), w.index) << w.length;
        EXPECT_EQ(AvatarColor::color(name), Theme::hex(QString::fromLatin1(w.colour))) << w.length;
    }
}

TEST(AvatarHash, MostNegativeValueHasFixedIndex)
{
    EXPECT_EQ(AvatarColor::indexForHash(std::numeric_limits<qint64>::min()), 0);
    EXPECT_EQ(AvatarColor::indexForHash(-13), 5);
}

struct InitialCase {
    const char *name;
    const char *initial;
};

class AvatarInitial : public ::testing::TestWithParam<InitialCase> {};

TEST_P(AvatarInitial, FirstGraphemeUpperCased)
{
    EXPECT_EQ(AvatarFallback::initial(QString::fromUtf8(GetParam().name)),
              QString::fromUtf8(GetParam().initial));
}

INSTANTIATE_TEST_SUITE_P(Cases, AvatarInitial,
                         ::testing::Values(InitialCase{"", "?"}, InitialCase{"mara", "M"},
                                           InitialCase{"\xC3\xA9lodie", "\xC3\x89"},
                                           // An emoji (surrogate pair) stays whole and unchanged.
                                           InitialCase{"\xF0\x9F\x98\x80 team", "\xF0\x9F\x98\x80"},
                                           // e + combining acute accent is one grapheme.
                                           InitialCase{"e\xCC\x81mile", "E\xCC\x81"},
                                           // A flag is two scalars forming one grapheme.
                                           InitialCase{"\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7x",
                                                       "\xF0\x9F\x87\xAB\xF0\x9F\x87\xB7"}));

TEST(AvatarInitial, FontSizeHasTenPointFloor)
{
    EXPECT_DOUBLE_EQ(AvatarFallback::fontSize(20), 10.0);
    EXPECT_DOUBLE_EQ(AvatarFallback::fontSize(40), 16.8);
    EXPECT_DOUBLE_EQ(AvatarFallback::fontSize(10), 10.0);
}

} // namespace
