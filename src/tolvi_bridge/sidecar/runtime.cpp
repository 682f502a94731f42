// Where the sidecar comes from: the search roots, the broken-binary marker and the order in
// which binaries and scripts are preferred.
#include "tolvi_bridge/sidecar/runtime.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string_view>
#include <system_error>

#include "framework/app.hpp"
#include "platform/file.hpp"
#include "platform/logging.hpp"
#include "platform/process.hpp"
#include "tolvi_bridge/contract.hpp"
#include "tolvi_bridge/sidecar/telemetry.hpp"
#include "log.hpp"

namespace tolvi_desktop_lib::tolvi_bridge::sidecar {
namespace {

namespace fs = std::filesystem;

using contract::kBinaryName;
using contract::kScriptName;

// The marker sits beside the binary under the binary's whole file name with this suffix added, so
// "<binary>" is marked by "<binary>.broken".
constexpr std::string_view kMarkerSuffix = ".broken";
// Only the marker's directory entry and modification time are ever consulted; this text is never
// read back.
constexpr std::string_view kMarkerContent = "probe-failed\n";

// Follows links, and any failure of stat (missing, no permission, dangling link) gives none, so
// callers treat such a path as absent.
std::optional<struct stat> stat_followed(const fs::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    return st;
}

bool exists_followed(const fs::path& path) { return stat_followed(path).has_value(); }

// A directory that happens to carry the binary's or Node.js's name is not taken for a program; the
// executable bit is not looked at.
bool exists_not_directory(const fs::path& path) {
    const auto st = stat_followed(path);
    return st && !S_ISDIR(st->st_mode);
}

// The marker counts by its directory entry alone: one that is there but whose time cannot be read
// (a dangling link, say) still marks the binary as broken rather than getting it run again.
bool entry_exists(const fs::path& path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

std::optional<timespec> modification_time(const fs::path& path) {
    const auto st = stat_followed(path);
    if (!st) return std::nullopt;
    return st->st_mtim;
}

// A marker counts as stale only when it is strictly older than the binary, compared by seconds and
// then nanoseconds: marker 100.5 s against binary 100.7 s is stale, because the binary was
// replaced after it failed, so it is probed again. Equal times are not stale, and an unknown time
// on either side keeps the marker in force.
bool marker_is_stale(const std::optional<timespec>& marker, const std::optional<timespec>& binary) {
    if (!marker || !binary) return false;
    if (marker->tv_sec != binary->tv_sec) return marker->tv_sec < binary->tv_sec;
    return marker->tv_nsec < binary->tv_nsec;
}

// Never writes through a link: a marker that is a link fails to write and the binary is simply
// probed again next time.
bool write_marker(const fs::path& marker) {
    // The marker is created with mode 0644.
    return platform::file::write_file(marker, kMarkerContent, {.mode = 0644, .follow_links = false})
        .has_value();
}

std::optional<fs::path> working_directory() {
    std::error_code ec;
    auto cwd = fs::current_path(ec);
    if (ec) return std::nullopt;
    return cwd;
}

// Read from the Linux proc link; where it cannot be read the executable's root is left out of the
// search.
std::optional<fs::path> running_executable() {
    std::error_code ec;
    auto exe = fs::read_symlink("/proc/self/exe", ec);
    if (ec) return std::nullopt;
    return exe;
}

// The program that runs a root's script: the root's own Node.js, else one of the system's, else
// the bare name in the hope that it resolves at launch.
std::string script_program(const fs::path& root, const fs::path& script, bool announce_bundled) {
    // Only detect_runtime asks for the log line; resolve_sidecar_script passes false and stays
    // quiet.
    if (auto bundled = find_bundled_node(root)) {
        if (announce_bundled) {
            supervisor_log().info("[runtime] Found bundled Node.js {} with script {}",
                                  quoted_text(path_text(*bundled)), quoted_text(path_text(script)));
        }
        return path_text(*bundled);
    }
    if (auto system = find_node()) return *system;
    return "node";
}

NodeScript script_runtime(const fs::path& root, const fs::path& script, bool announce_bundled) {
    return NodeScript{script_program(root, script, announce_bundled), {path_text(script)}, root};
}

// Lists the binary path each root was checked for, for the failure log, e.g. two roots a and b
// give ["a/<binary>", "b/<binary>"].
std::string candidate_list(const std::vector<fs::path>& roots) {
    std::string list = "[";
    for (std::size_t i = 0; i < roots.size(); ++i) {
        if (i != 0) list += ", ";
        list += quoted_text(path_text(roots[i] / kBinaryName));
    }
    list += "]";
    return list;
}

}  // namespace

std::string_view to_string(ProbeOutcome outcome) {
    switch (outcome) {
        case ProbeOutcome::Healthy:
            return "Healthy";
        case ProbeOutcome::Broken:
            return "Broken";
        case ProbeOutcome::Transient:
            return "Transient";
    }
    // Reached only by a value outside the three enumerators.
    return "Transient";
}

// Order: up to three roots from the resource directory, then one from the executable, then one
// from the working directory. An executable with no parent (a bare name) serves as its own base.
// The paths are not normalised: an executable /a/b/c/d/e/app gives
// /a/b/c/d/e/../../../../sidecar/dist, which names /a/sidecar/dist.
std::vector<std::filesystem::path> runtime_search_roots(
    const std::optional<std::filesystem::path>& resource_dir,
    const std::optional<std::filesystem::path>& executable,
    const std::optional<std::filesystem::path>& working_dir) {
    std::vector<fs::path> roots;
    if (resource_dir) {
        roots.push_back(*resource_dir / "_up_" / "sidecar" / "dist");
        roots.push_back(*resource_dir / "sidecar" / "dist");
        roots.push_back(*resource_dir);
    }
    if (executable) {
        fs::path base = executable->parent_path();
        if (base.empty()) base = *executable;
        roots.push_back(base / ".." / ".." / ".." / ".." / "sidecar" / "dist");
    }
    if (working_dir) roots.push_back(*working_dir / "sidecar" / "dist");
    return roots;
}

std::vector<std::filesystem::path> runtime_search_roots(
    const std::optional<std::filesystem::path>& resource_dir) {
    return runtime_search_roots(resource_dir, running_executable(), working_directory());
}

std::vector<std::filesystem::path> runtime_search_roots(const framework::AppHandle& app) {
    return runtime_search_roots(app.resource_dir());
}

std::optional<RuntimeKind> resolve_runtime(const std::filesystem::path& root,
                                           const std::filesystem::path& binary) {
    fs::path marker = binary;
    marker += kMarkerSuffix;
    const std::string exe = path_text(binary);

    // A marker that is not stale skips the probe entirely; a stale one leads to a fresh probe,
    // whose Healthy outcome then removes it.
    if (entry_exists(marker) &&
        !marker_is_stale(modification_time(marker), modification_time(binary))) {
        record_sidecar_event("probe", "SEA binary marked broken — skipping execution: " + exe);
        supervisor_log().warn(
            "[runtime] SEA binary previously failed its probe; skipping to Node.js fallback");
        return std::nullopt;
    }

    switch (probe_binary(exe)) {
        case ProbeOutcome::Healthy: {
            std::error_code ignored;
            // A failed removal is ignored; the marker then stays, and as long as it is not older
            // than the binary the binary is skipped on later launches.
            fs::remove(marker, ignored);
            record_sidecar_event("probe", "SEA binary probe OK: " + exe);
            supervisor_log().info("[runtime] Found healthy SEA binary at {}", quoted_text(exe));
            return SeaBinary{exe, root};
        }
        case ProbeOutcome::Broken:
            record_sidecar_event("probe", "SEA binary probe FAILED — falling through: " + exe);
            supervisor_log().warn(
                "[runtime] SEA binary unhealthy; falling through to Node.js fallback");
            // When the marker cannot be written only the event is left out; the binary is probed
            // again next launch.
            if (write_marker(marker)) {
                record_sidecar_event("probe", "marked SEA binary broken: " + path_text(marker));
            }
            return std::nullopt;
        // No marker is written, since a timeout, a wait error or the application's exit says
        // nothing about the binary itself.
        case ProbeOutcome::Transient:
            record_sidecar_event(
                "probe",
                "SEA binary probe inconclusive (transient) — will re-probe next launch: " + exe);
            supervisor_log().warn(
                "[runtime] SEA binary probe inconclusive (transient); re-probing next launch");
            return std::nullopt;
    }
    return std::nullopt;
}

// Each root is tried whole before the next: its binary first, then its script. A script in an
// earlier root therefore wins over a binary in a later one, and a binary that is skipped or fails
// falls back to the script of the same root.
RuntimeKind detect_runtime(const std::vector<std::filesystem::path>& roots) {
    for (const auto& root : roots) {
        const fs::path binary = root / kBinaryName;
        if (exists_not_directory(binary)) {
            if (auto found = resolve_runtime(root, binary)) return *found;
        }
        const fs::path script = root / kScriptName;
        if (exists_followed(script)) return script_runtime(root, script, true);
    }

    // The development source tree is tried only after every root has failed.
    const auto cwd = working_directory();
    if (cwd) {
        const fs::path dev_dir = *cwd / "sidecar" / "src";
        // The working directory is absolute, and so is the script path built from it.
        const fs::path dev_script = dev_dir / "server.ts";
        // Only the presence of some Node.js matters here; the launch runs the bare name.
        if (exists_followed(dev_script) && find_node()) {
            supervisor_log().info("[runtime] Dev mode: using tsx (absolute cwd)");
            // Runs TypeScript through the tsx loader, with the source directory as the working
            // directory.
            return NodeScript{"node", {"--import", "tsx", path_text(dev_script)}, dev_dir};
        }
    }

    // An unknown working directory is logged as empty quoted text.
    supervisor_log().error("[runtime] No sidecar runtime found. Checked roots: {} (cwd {})",
                           candidate_list(roots),
                           quoted_text(cwd ? path_text(*cwd) : std::string()));
    return NotFound{};
}

RuntimeKind detect_runtime(const framework::AppHandle& app) {
    return detect_runtime(runtime_search_roots(app));
}

// The bundled Node.js is the file named "node" directly in the root.
std::optional<std::filesystem::path> find_bundled_node(const std::filesystem::path& root) {
    fs::path node = root / "node";
    if (!exists_not_directory(node)) return std::nullopt;
    return node;
}

// Unlike detect_runtime, this looks at scripts only: no binary is probed and no marker is
// consulted.
SidecarCommand resolve_sidecar_script(const std::vector<std::filesystem::path>& roots) {
    for (const auto& root : roots) {
        const fs::path script = root / kScriptName;
        if (exists_followed(script)) {
            NodeScript found = script_runtime(root, script, false);
            return {std::move(found.program), std::move(found.args), std::move(found.cwd)};
        }
    }
    // When no root holds the script, a relative path is run from the working directory, or from
    // "." if that cannot be read.
    return {
        "node", {"sidecar/dist/" + std::string(kScriptName)}, working_directory().value_or(".")};
}

SidecarCommand resolve_sidecar_script(const framework::AppHandle& app) {
    return resolve_sidecar_script(runtime_search_roots(app));
}

}  // namespace tolvi_desktop_lib::tolvi_bridge::sidecar
