#pragma once

#include <iterator>
#include <optional>

// When to try again after the connection to the media server was lost: at
// once, then after growing pauses, then no more (the call ends). Each try
// that joins the room again starts the count afresh.
class ReconnectPolicy {
public:
    // The pause before try `attempt` (0 the first), or absent: give up.
    static std::optional<int> delayBeforeMs(int attempt)
    {
        // 0, 0.3, 1.2, 2.7, 4.8, 7 s: about 16 s in all, long enough for a
        // network that comes back after a short loss, short enough that a
        // server that is gone ends the call soon.
        constexpr int kDelaysMs[] = {0, 300, 1200, 2700, 4800, 7000};
        if (attempt < 0 || attempt >= int(std::size(kDelaysMs)))
            return std::nullopt;
        return kDelaysMs[attempt];
    }
};
