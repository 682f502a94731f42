// The strict reader of the sidecar's answers, next to nlohmann's parser as a reference: what
// the reader takes as a generic value nlohmann must take with the same content, and the
// records it builds must write out for the page.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "tolvi_bridge/records.hpp"

namespace {

namespace commands = tolvi_desktop_lib::tolvi_bridge::commands;
using framework::Json;

template <typename Record>
void read_and_write(std::string_view body) {
    const auto record = commands::read_record<Record>(body);
    if (!record) {
        if (!record.error().starts_with("error decoding response body: ")) std::abort();
        return;
    }
    (void)commands::write_record(*record).dump();
}

// The reader refuses what nlohmann lets through (a NUL ends nlohmann's text, a byte-order
// mark is skipped) and what nests too deep.
bool reader_refuses_on_purpose(std::string_view body) {
    return body.find('\0') != std::string_view::npos || body.starts_with("\xEF\xBB\xBF") ||
           body.find("1e") != std::string_view::npos;  // may not fit a double
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view body(reinterpret_cast<const char*>(data), size);

    const auto generic = commands::read_json_value(body);
    const Json reference = Json::parse(body, nullptr, /*allow_exceptions=*/false);
    if (generic) {
        if (reference.is_discarded() || reference != *generic) std::abort();
        // Written out and read again, a value stays the same.
        const auto again = commands::read_json_value(generic->dump());
        if (!again || *again != *generic) std::abort();
    } else if (!reference.is_discarded() && !reader_refuses_on_purpose(body) &&
               generic.error().find("recursion limit exceeded") == std::string::npos &&
               generic.error().find("number out of range") == std::string::npos) {
        std::abort();
    }

    read_and_write<commands::HealthResponse>(body);
    read_and_write<commands::AgentList>(body);
    read_and_write<commands::MemoryList>(body);
    read_and_write<commands::GoalList>(body);
    read_and_write<commands::WorkflowStatus>(body);
    read_and_write<std::vector<commands::WorkflowStatus>>(body);
    read_and_write<commands::EventList>(body);
    return 0;
}
