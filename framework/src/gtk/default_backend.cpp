/*
 * Supplies the GTK backend as the framework's default backend implementation.
 */
#include "framework/backend.hpp"
#include "gtk/gtk_backend.hpp"

namespace framework {

std::unique_ptr<Backend> make_default_backend() { return std::make_unique<gtk::GtkBackend>(); }

}  // namespace framework
