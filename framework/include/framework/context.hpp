#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/acl.hpp"
#include "framework/assets.hpp"
#include "framework/config.hpp"

namespace framework {

// Everything the framework builds the application from; made once, then read-only.
struct AppContext {
    Config config;
    PackageInfo package_info;
    Icon default_window_icon;
    std::shared_ptr<const Authority> authority;
    // Scripts installed in every page of every window at document start, after the bridge.
    std::vector<std::string> page_scripts;
    std::shared_ptr<const AssetProvider> assets;
};

}  // namespace framework
