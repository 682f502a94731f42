#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

// One command that pages may call.
struct CapabilityGrant {
    std::string command_key;           // "plugin:" + group + "|" + command
    std::vector<std::string> windows;  // glob patterns matched against the window label
    std::vector<std::string> webviews;  // glob patterns; empty: any webview of a matching window
    bool local_only = true;             // only pages of the application's own origin
};

// Decides which framework and plugin commands a page may call.
class Authority {
public:
    Authority() = default;
    explicit Authority(std::vector<CapabilityGrant> grants);

    // The grants that apply to one call; empty means refused.
    std::vector<const CapabilityGrant*> resolve(std::string_view command_key,
                                                std::string_view window_label,
                                                std::string_view webview_label,
                                                bool local_origin) const;

    const std::map<std::string, std::vector<CapabilityGrant>, std::less<>>& allowed() const {
        return allowed_;
    }

private:
    std::map<std::string, std::vector<CapabilityGrant>, std::less<>> allowed_;
};

// Glob with "*" and "?".
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace framework
