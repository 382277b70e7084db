#pragma once

#include <optional>
#include <utility>

// A text selection across the rows of a message list: from where it began
// (the anchor) to where it reaches now (the focus), each a row and a position
// in that row's body text. Follows the list's rows as they come and go.
class ListSelection {
public:
    struct Point {
        int row = -1;
        int pos = 0;
        bool isValid() const { return row >= 0; }
        friend bool operator==(const Point &, const Point &) = default;
    };

    bool isEmpty() const { return !m_anchor.isValid() || m_anchor == m_focus; }
    Point anchor() const { return m_anchor; }
    Point focus() const { return m_focus; }
    void set(Point anchor, Point focus);
    void setFocus(Point focus) { m_focus = focus; }
    void clear() { m_anchor = m_focus = Point{}; }

    // The first and last rows with selected text (-1 while empty).
    int firstRow() const;
    int lastRow() const;
    // The selected part [from, to) of a row whose text is `length` long.
    std::optional<std::pair<int, int>> spanOf(int row, int length) const;

    void rowsInserted(int first, int count);
    // The removed rows' part goes; an end on them moves to the nearest row
    // kept inside the selection, and nothing is left when none is.
    void rowsRemoved(int first, int last);

private:
    std::pair<Point, Point> ordered() const;

    Point m_anchor;
    Point m_focus;
};
