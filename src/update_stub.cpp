// Placeholder until the update commands land.
#include "update.hpp"

namespace tolvi_desktop_lib::update {
// Both commands reject every call with the same error, so a caller receives a failed InvokeResult
// and no update work runs.
framework::InvokeResult check_for_update_command(const framework::AppHandle&, const framework::Invoke&) { return std::unexpected("not built yet"); }
framework::InvokeResult install_update_command(const framework::AppHandle&, const framework::Invoke&) { return std::unexpected("not built yet"); }
// Discards the event and its details.
void record_update_event(std::string_view, std::string_view) {}
}  // namespace tolvi_desktop_lib::update
