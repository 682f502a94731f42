#include "gtk/main_thread.hpp"

#include <glib.h>

#include <memory>

namespace framework::gtk {
namespace {

gboolean run_job(gpointer data) {
    auto& job = *static_cast<std::function<void()>*>(data);
    try {
        job();
    } catch (...) {
        // A job must not unwind through the C main loop; it has nobody to report to.
    }
    return G_SOURCE_REMOVE;
}

void free_job(gpointer data) { delete static_cast<std::function<void()>*>(data); }

}  // namespace

void post_to_main(std::function<void()> job) {
    // g_main_context_invoke would run the job in place when the caller can acquire the context,
    // which a worker can while the loop is not running yet; an idle source never does.
    auto owned = std::make_unique<std::function<void()>>(std::move(job));
    g_idle_add_full(G_PRIORITY_DEFAULT, run_job, owned.release(), free_job);
}

}  // namespace framework::gtk
