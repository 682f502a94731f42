// Placeholder until the proxy commands land.
#include "tolvi_bridge/commands.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::commands {
// Each expansion defines a function with the command signature that ignores both arguments and
// always rejects with "not built yet".
#define ORVANTA_STUB(name) \
    framework::InvokeResult name(const framework::AppHandle&, const framework::Invoke&) { return std::unexpected("not built yet"); }
ORVANTA_STUB(get_health_command)
ORVANTA_STUB(list_agents_command)
ORVANTA_STUB(list_memories_command)
ORVANTA_STUB(list_goals_command)
ORVANTA_STUB(get_recent_events_command)
ORVANTA_STUB(list_workflows_command)
ORVANTA_STUB(get_workflow_command)
ORVANTA_STUB(start_workflow_command)
ORVANTA_STUB(cancel_workflow_command)
}  // namespace tolvi_desktop_lib::tolvi_bridge::commands
