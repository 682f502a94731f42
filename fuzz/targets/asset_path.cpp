// The path of an application-origin request as the asset lookup normalises it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "asset_path.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    namespace asset_path = framework::asset_path;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    const std::string lossy = asset_path::utf8_lossy(text);
    // Replacing ill-formed sequences leaves well-formed text, which a second pass keeps.
    if (asset_path::utf8_lossy(lossy) != lossy) std::abort();

    const std::string key = asset_path::normalize(text);
    if (asset_path::utf8_lossy(key) != key) std::abort();
    (void)asset_path::percent_decode(text);
    return 0;
}
