#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tolvi_bridge/sidecar/text.hpp"

namespace framework {
class AppHandle;
}

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {

struct SeaBinary {
    std::string exe;
    std::filesystem::path cwd;
};
struct NodeScript {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
};
struct NotFound {};

// How to run the sidecar.
using RuntimeKind = std::variant<SeaBinary, NodeScript, NotFound>;

enum class ProbeOutcome { Healthy, Broken, Transient };
std::string_view to_string(ProbeOutcome outcome);

// The last-resort command: program, arguments, working directory.
struct SidecarCommand {
    std::string program;
    std::vector<std::string> args;
    std::filesystem::path cwd;
};

// The search roots in order, from the framework's resource directory (none: roots 1 to 3 are
// left out), the running executable and the working directory.
std::vector<std::filesystem::path> runtime_search_roots(const framework::AppHandle& app);
std::vector<std::filesystem::path> runtime_search_roots(
    const std::optional<std::filesystem::path>& resource_dir);

RuntimeKind detect_runtime(const framework::AppHandle& app);
RuntimeKind detect_runtime(const std::vector<std::filesystem::path>& roots);

// The marker rule and the probe for a root whose binary exists: SeaBinary when it is healthy,
// none when the root's script step should follow.
std::optional<RuntimeKind> resolve_runtime(const std::filesystem::path& root,
                                           const std::filesystem::path& binary);

ProbeOutcome probe_binary(const std::string& binary);

// Ends every probe still running (SIGKILL, then collected) and refuses to start another: the
// application is exiting. Their outcome is Transient.
void end_probes();

std::optional<std::filesystem::path> find_bundled_node(const std::filesystem::path& root);

std::optional<std::string> find_node();

SidecarCommand resolve_sidecar_script(const framework::AppHandle& app);
SidecarCommand resolve_sidecar_script(const std::vector<std::filesystem::path>& roots);

// The pieces below are the steps of the functions above, open to tests.

// The roots from explicit bases; a missing base leaves its roots out.
std::vector<std::filesystem::path> runtime_search_roots(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable,
    const std::optional<std::filesystem::path>& working_dir);

// The fixed Node.js locations, in the order they are tried.
std::vector<std::string> fixed_node_candidates(std::string_view home);

// find_node with its fixed locations given.
std::optional<std::string> find_node(const std::vector<std::string>& fixed_candidates);

// The first candidate that `which` accepts or that is an absolute path that exists.
std::optional<std::string> first_fixed_node(const std::vector<std::string>& candidates);

// `NVM_DIR`, else the home text followed by "/.nvm".
std::filesystem::path nvm_directory();

// An nvm folder name as a version: "v20.1.0" gives 20, 1, 0; pieces that are no number are
// skipped.
std::vector<std::uint32_t> nvm_version(std::string_view name);

// The "bin/node" of the greatest version among entries (in listing order) that have one; on equal
// versions the earlier entry.
std::optional<std::string> newest_nvm_node(const std::vector<std::filesystem::path>& entries);

// newest_nvm_node over nvm_dir/"versions"/"node".
std::optional<std::string> find_nvm_node(const std::filesystem::path& nvm_dir);

// The first installation under home/".fnm"/"node-versions" in listing order.
std::optional<std::string> find_fnm_node(const std::filesystem::path& home);

// Asks each manager that `which` finds for its Node.js.
std::optional<std::string> find_managed_node(const std::vector<std::string>& managers);

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
