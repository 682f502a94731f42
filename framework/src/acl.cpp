/*
 * Decides which capability grants admit a command. Grants are grouped by command key when the
 * Authority is built, and resolve filters one group by origin, window label and webview label.
 * Labels are matched against glob patterns in which '?' stands for one character and '*' for any
 * run of characters, the empty run included.
 */
#include "framework/acl.hpp"

namespace framework {

bool glob_match(std::string_view pattern, std::string_view text) {
    // Iterative matcher with one backtrack point: linear in practice, no recursion.
    std::size_t p = 0, t = 0, star = std::string_view::npos, mark = 0;
    while (t < text.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
            ++p;
            ++t;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++;
            mark = t;
        } else if (star != std::string_view::npos) {
            p = star + 1;
            t = ++mark;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

Authority::Authority(std::vector<CapabilityGrant> grants) {
    for (auto& grant : grants) allowed_[grant.command_key].push_back(std::move(grant));
}

std::vector<const CapabilityGrant*> Authority::resolve(std::string_view command_key,
                                                       std::string_view window_label,
                                                       std::string_view webview_label,
                                                       bool local_origin) const {
    std::vector<const CapabilityGrant*> out;
    const auto it = allowed_.find(command_key);
    if (it == allowed_.end()) return out;
    for (const auto& grant : it->second) {
        if (grant.local_only && !local_origin) continue;
        // A grant with no window patterns admits no window at all.
        bool window_ok = false;
        for (const auto& pattern : grant.windows) window_ok = window_ok || glob_match(pattern, window_label);
        if (!window_ok) continue;
        // An empty webview list admits every webview.
        bool webview_ok = grant.webviews.empty();
        for (const auto& pattern : grant.webviews) webview_ok = webview_ok || glob_match(pattern, webview_label);
        if (!webview_ok) continue;
        // The pointers point into allowed_, so they stay valid only as long as this Authority
        // lives.
        out.push_back(&grant);
    }
    return out;
}

}  // namespace framework
