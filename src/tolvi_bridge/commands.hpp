#pragma once

// The native commands that forward one request to the sidecar's versioned API, and the records
// they read.

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::commands {

// Each takes its arguments from the invocation and the managed HTTP client from the app.
framework::InvokeResult get_health_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult list_agents_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult list_memories_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult list_goals_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult get_recent_events_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult list_workflows_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult get_workflow_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult start_workflow_command(const framework::AppHandle& app, const framework::Invoke& invoke);
framework::InvokeResult cancel_workflow_command(const framework::AppHandle& app, const framework::Invoke& invoke);

}  // namespace tolvi_desktop_lib::tolvi_bridge::commands
