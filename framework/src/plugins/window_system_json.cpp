/*
 * Converts window-system sizes, positions and monitor descriptions into the JSON objects pages
 * receive. Monitors get camelCase keys for the work area and the scale factor.
 */
#include "plugins/window_system_call.hpp"

namespace framework {

OrderedJson to_json(const PhysicalSize& size) {
    OrderedJson out;
    out["width"] = size.width;
    out["height"] = size.height;
    return out;
}

OrderedJson to_json(const PhysicalPosition& position) {
    OrderedJson out;
    out["x"] = position.x;
    out["y"] = position.y;
    return out;
}

OrderedJson to_json(const MonitorInfo& monitor) {
    OrderedJson out;
    // A monitor without a name gets an explicit null "name" key rather than no key.
    out["name"] = monitor.name ? OrderedJson(*monitor.name) : OrderedJson(nullptr);
    out["position"] = to_json(monitor.position);
    out["size"] = to_json(monitor.size);
    OrderedJson work;
    work["position"] = to_json(monitor.work_position);
    work["size"] = to_json(monitor.work_size);
    out["workArea"] = std::move(work);
    out["scaleFactor"] = monitor.scale_factor;
    return out;
}

}  // namespace framework
