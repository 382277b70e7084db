/*
 * Stores the anchor and focus exactly as set and orders them only when read, so a selection
 * dragged upward or backward yields the same spans as one dragged forward. Row insertions and
 * removals shift or clamp both points so the selection stays on the same text.
 */
#include "ui/chat/ListSelection.h"

#include <algorithm>

void ListSelection::set(Point anchor, Point focus)
{
    m_anchor = anchor;
    m_focus = focus;
}

std::pair<ListSelection::Point, ListSelection::Point> ListSelection::ordered() const
{
    const bool forward =
        m_anchor.row < m_focus.row || (m_anchor.row == m_focus.row && m_anchor.pos <= m_focus.pos);
    return forward ? std::pair{m_anchor, m_focus} : std::pair{m_focus, m_anchor};
}

int ListSelection::firstRow() const
{
    return isEmpty() ? -1 : ordered().first.row;
}

int ListSelection::lastRow() const
{
    return isEmpty() ? -1 : ordered().second.row;
}

std::optional<std::pair<int, int>> ListSelection::spanOf(int row, int length) const
{
    if (isEmpty())
        return std::nullopt;
    const auto [start, end] = ordered();
    if (row < start.row || row > end.row)
        return std::nullopt;
    // An edit can shorten a row under the selection.
    const int from = row == start.row ? std::clamp(start.pos, 0, length) : 0;
    const int to = row == end.row ? std::clamp(end.pos, 0, length) : length;
    // A row whose selected part is empty gives nothing. For example, a start at position 5 clamped
    // to a row 3 long gives from 3 and to 3.
    if (from >= to)
        return std::nullopt;
    return std::pair{from, to};
}

void ListSelection::rowsInserted(int first, int count)
{
    // Points at or after the first inserted row move down by count. An empty selection's row of -1
    // is left alone.
    for (Point *p : {&m_anchor, &m_focus})
        if (p->isValid() && p->row >= first)
            p->row += count;
}

void ListSelection::rowsRemoved(int first, int last)
{
    if (!m_anchor.isValid())
        return;
    const int count = last - first + 1;
    // Binds start and end to the stored points themselves, so the updates below land on whichever
    // of anchor or focus comes first.
    const bool forward = ordered().first == m_anchor;
    Point &start = forward ? m_anchor : m_focus;
    Point &end = forward ? m_focus : m_anchor;
    const bool startGoes = start.row >= first && start.row <= last;
    const bool endGoes = end.row >= first && end.row <= last;
    if (startGoes && endGoes) {
        clear();
        return;
    }
    // The rows after the removed ones move up by `count`.
    if (startGoes)
        start = Point{first, 0};
    else if (start.row > last)
        start.row -= count;
    // Example: rows 2 to 7 are selected and rows 5 to 8 are removed. The start stays at row 2, and
    // the end moves to row 4 at its last position.
    if (endGoes)
        end = Point{first - 1, 1 << 30}; // the end of the row before, clamped when read
    else if (end.row > last)
        end.row -= count;
}
