#include "framework/app.hpp"
#include "tolvi_bridge/sidecar/lifecycle.hpp"
#include "tolvi_bridge/sidecar/lifecycle_constants.hpp"
#include "tolvi_bridge/sidecar/lifecycle_internal.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

using namespace lifecycle;

// The bootstrap reports as the host itself, not as the supervisor.
void sidecar_bootstrap_task(const framework::AppHandle& app) {
    for (std::uint32_t attempt = 1;; ++attempt) {
        const auto started = start_sidecar(app);
        if (started && *started) {
            host_log().info("Tolvi sidecar started successfully (attempt {})", attempt);
            return;
        }
        if (started) {
            host_log().info("Tolvi sidecar was already running");
            return;
        }
        if (attempt >= kStartAttempts) {
            // The window stays up without a sidecar; the user can still ask for a restart.
            host_log().error("Failed to start Tolvi sidecar after {} attempts: {}", kStartAttempts,
                             started.error());
            return;
        }
        host_log().warn("Sidecar start attempt {} failed: {}. Retrying...", attempt,
                        started.error());
        sleep_for(kStartRetryPauseStep * attempt);
    }
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
