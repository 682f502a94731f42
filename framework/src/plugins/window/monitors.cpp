/*
 * Picks one monitor from a list of monitor rectangles in physical pixels. It can pick by the point
 * a monitor contains, by the largest area a monitor shares with a window's outer frame, or by the
 * primary flag. Each function returns a copy of the first match in list order, or none.
 */
#include "plugins/window/monitors.hpp"

#include <algorithm>

namespace framework {
namespace {

std::int64_t overlap(std::int64_t a, std::int64_t a_len, std::int64_t b, std::int64_t b_len) {
    // Gives the length of the shared part of two spans, clamped to zero when they are disjoint or
    // only touch; for example a=0, a_len=100 and b=80, b_len=50 gives min(100,130) - max(0,80) =
    // 20.
    return std::max<std::int64_t>(0, std::min(a + a_len, b + b_len) - std::max(a, b));
}

}  // namespace

std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, double x,
                                      double y) {
    for (const auto& m : monitors) {
        // The test is half-open, so a point exactly on a monitor's right or bottom edge does not
        // belong to that monitor.
        if (x >= static_cast<double>(m.position.x) &&
            x < static_cast<double>(m.position.x + m.size.width) &&
            y >= static_cast<double>(m.position.y) &&
            y < static_cast<double>(m.position.y + m.size.height))
            return m;
    }
    return std::nullopt;
}

std::optional<MonitorInfo> monitor_of(const std::vector<MonitorInfo>& monitors,
                                      const WindowState& window) {
    std::optional<MonitorInfo> best;
    std::int64_t best_area = 0;
    for (const auto& m : monitors) {
        const std::int64_t area =
            overlap(window.outer_position.x, window.outer_size.width, m.position.x, m.size.width) *
            overlap(window.outer_position.y, window.outer_size.height, m.position.y, m.size.height);
        // The comparison is strictly greater, so on a tie the earlier monitor wins, and a window
        // that overlaps no monitor leaves `best` empty.
        if (area > best_area) {
            best = m;
            best_area = area;
        }
    }
    return best;
}

std::optional<MonitorInfo> primary_monitor(const std::vector<MonitorInfo>& monitors) {
    const auto it = std::ranges::find_if(monitors, [](const MonitorInfo& m) { return m.primary; });
    if (it == monitors.end()) return std::nullopt;
    return *it;
}

}  // namespace framework
