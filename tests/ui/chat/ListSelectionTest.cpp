#include "ui/chat/ListSelection.h"

#include <gtest/gtest.h>

// The selection follows rows coming and going; each row is 10 long here.

namespace {

using Span = std::optional<std::pair<int, int>>;

struct Shape {
    int firstRow;
    int lastRow;
    Span first; // the span of the first row
    Span last;  // the span of the last row
};

Shape shapeOf(const ListSelection &s)
{
    if (s.isEmpty())
        return {-1, -1, std::nullopt, std::nullopt};
    return {s.firstRow(), s.lastRow(), s.spanOf(s.firstRow(), 10), s.spanOf(s.lastRow(), 10)};
}

void expectShape(const ListSelection &s, const Shape &expected)
{
    const Shape got = shapeOf(s);
    EXPECT_EQ(got.firstRow, expected.firstRow);
    EXPECT_EQ(got.lastRow, expected.lastRow);
    EXPECT_EQ(got.first, expected.first);
    EXPECT_EQ(got.last, expected.last);
}

TEST(ListSelection, RemovedRowsTakeTheirPart)
{
    struct Case {
        const char *name;
        bool backwards; // the selection was made from its end to its start
        int first, last;
        Shape expected;
    };
    // Rows 2 (from position 1) to 5 (up to position 3) selected.
    const Case cases[] = {
        {"inside", false, 3, 4, {2, 3, std::pair{1, 10}, std::pair{0, 3}}},
        {"the first row", false, 2, 2, {2, 4, std::pair{0, 10}, std::pair{0, 3}}},
        {"the first row, made backwards", true, 2, 2, {2, 4, std::pair{0, 10}, std::pair{0, 3}}},
        {"the last row", false, 5, 6, {2, 4, std::pair{1, 10}, std::pair{0, 10}}},
        {"the last row, made backwards", true, 5, 5, {2, 4, std::pair{1, 10}, std::pair{0, 10}}},
        {"all of it", false, 1, 6, {-1, -1, std::nullopt, std::nullopt}},
        {"rows before", false, 0, 1, {0, 3, std::pair{1, 10}, std::pair{0, 3}}},
        {"rows after", false, 6, 9, {2, 5, std::pair{1, 10}, std::pair{0, 3}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ListSelection s;
        if (c.backwards)
            s.set({5, 3}, {2, 1});
        else
            s.set({2, 1}, {5, 3});
        s.rowsRemoved(c.first, c.last);
        expectShape(s, c.expected);
    }
}

TEST(ListSelection, InsertedRowsMoveWhatFollows)
{
    ListSelection s;
    s.set({2, 1}, {5, 3});
    s.rowsInserted(0, 2); // older history above
    expectShape(s, {4, 7, std::pair{1, 10}, std::pair{0, 3}});
    s.rowsInserted(5, 1); // inside: now part of the selection
    expectShape(s, {4, 8, std::pair{1, 10}, std::pair{0, 3}});
    EXPECT_EQ(s.spanOf(5, 10), (std::pair{0, 10}));
    s.rowsInserted(9, 3); // after: nothing moves
    expectShape(s, {4, 8, std::pair{1, 10}, std::pair{0, 3}});
}

TEST(ListSelection, SpansAreClampedToTheRowsText)
{
    ListSelection s;
    s.set({1, 8}, {1, 40}); // the row's text was shortened by an edit
    EXPECT_EQ(s.spanOf(1, 10), (std::pair{8, 10}));
    EXPECT_EQ(s.spanOf(1, 5), std::nullopt);
    s.set({1, 4}, {1, 4});
    EXPECT_TRUE(s.isEmpty());
}

} // namespace
