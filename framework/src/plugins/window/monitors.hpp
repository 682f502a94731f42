#pragma once

#include <optional>
#include <vector>

#include "framework/window_system.hpp"

namespace framework {

// The monitor that holds the point; none when it lies on no monitor.
std::optional<MonitorInfo> monitor_at(const std::vector<MonitorInfo>& monitors, double x, double y);
// The monitor that shows most of the window; none when it shows on none.
std::optional<MonitorInfo> monitor_of(const std::vector<MonitorInfo>& monitors,
                                      const WindowState& window);
// The monitor the desktop calls primary; none when it names none.
std::optional<MonitorInfo> primary_monitor(const std::vector<MonitorInfo>& monitors);

}  // namespace framework
