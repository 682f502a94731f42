#pragma once

// The native commands that forward one request to the sidecar's versioned API, and the records
// they read.

#include "framework/app.hpp"
#include "framework/invoke.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::commands {

// Each takes its arguments from the invocation and the managed HTTP client from the app.
framework::InvokeResult get_health(const framework::AppHandle& app,
                                   const framework::Invoke& invoke);
framework::InvokeResult list_agents(const framework::AppHandle& app,
                                    const framework::Invoke& invoke);
framework::InvokeResult list_memories(const framework::AppHandle& app,
                                      const framework::Invoke& invoke);
framework::InvokeResult list_goals(const framework::AppHandle& app,
                                   const framework::Invoke& invoke);
framework::InvokeResult get_recent_events(const framework::AppHandle& app,
                                          const framework::Invoke& invoke);
framework::InvokeResult list_workflows(const framework::AppHandle& app,
                                       const framework::Invoke& invoke);
framework::InvokeResult get_workflow(const framework::AppHandle& app,
                                     const framework::Invoke& invoke);
framework::InvokeResult start_workflow(const framework::AppHandle& app,
                                       const framework::Invoke& invoke);
framework::InvokeResult cancel_workflow(const framework::AppHandle& app,
                                        const framework::Invoke& invoke);

}  // namespace tolvi_desktop_lib::tolvi_bridge::commands
