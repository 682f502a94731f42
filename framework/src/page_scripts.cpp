#include "page_scripts.hpp"

namespace framework::js {

std::string splice_api_scripts(std::string_view bridge, std::span<const std::string_view> scripts) {
    const auto at = bridge.find(kApiScriptsMarker);
    if (at == std::string_view::npos) return std::string(bridge);
    std::string out(bridge.substr(0, at));
    for (const auto script : scripts) {
        // A line break after the body, so a script that ends in a line comment still closes.
        out += "((invoke, define) => {\n";
        out += script;
        out += "\n})(invoke, define);\n";
    }
    out += bridge.substr(at + kApiScriptsMarker.size());
    return out;
}

std::string_view page_script() {
    static const std::string script = splice_api_scripts(bridge, api_scripts);
    return script;
}

}  // namespace framework::js
