#include "capabilities/guarded_open.hpp"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

#include "capabilities/guards.hpp"

namespace tolvi_desktop_lib::capabilities::commands {

namespace {

using platform::UniqueFd;

// As many links as the kernel itself follows in one lookup.
constexpr int kMaxLinks = 40;

struct FreeDeleter {
    void operator()(char* text) const { std::free(text); }
};

// Each root as given and, when it exists, as the file system has it (a home folder may itself
// be a link). The roots are the system's own configuration, so resolving them by name is sound.
std::vector<std::string> with_real_roots(const std::vector<std::string>& roots) {
    std::vector<std::string> all = roots;
    for (const auto& root : roots) {
        const std::unique_ptr<char, FreeDeleter> real(::realpath(root.c_str(), nullptr));
        if (real) all.emplace_back(real.get());
    }
    return all;
}

std::unexpected<OpenFailure> lookup_failure(int error) {
    return std::unexpected(
        OpenFailure{.stage = OpenFailure::Stage::Lookup, .error = error, .refusal = {}});
}

std::unexpected<OpenFailure> open_failure(int error) {
    return std::unexpected(
        OpenFailure{.stage = OpenFailure::Stage::Open, .error = error, .refusal = {}});
}

void push_components(std::deque<std::string>& pending, std::string_view path) {
    std::vector<std::string> parts;
    std::size_t begin = 0;
    while (begin <= path.size()) {
        std::size_t end = path.find('/', begin);
        if (end == std::string_view::npos) end = path.size();
        if (end > begin) parts.emplace_back(path.substr(begin, end - begin));
        begin = end + 1;
    }
    pending.insert(pending.begin(), parts.begin(), parts.end());
}

int flags_for(OpenFor purpose) {
    switch (purpose) {
        case OpenFor::Reading:
            return O_RDONLY | O_NONBLOCK | O_NOCTTY;
        case OpenFor::Listing:
            return O_RDONLY | O_DIRECTORY | O_NONBLOCK;
        case OpenFor::Writing:
            // Truncation waits until the opened file has been checked.
            return O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY;
    }
    return O_RDONLY;
}

// The directories from "/" down to where the walk stands, each held open, so ".." returns to
// the very folder the walk came through.
class Walk {
  public:
    Walk(std::vector<std::string> roots, UniqueFd top) : roots_(std::move(roots)) {
        folders_.push_back(Folder{std::move(top), ""});
    }

    int dir() const { return folders_.back().fd.get(); }

    std::string position() const {
        if (folders_.size() == 1) return "/";
        std::string path;
        for (std::size_t i = 1; i < folders_.size(); ++i) path += "/" + folders_[i].name;
        return path;
    }

    std::string child(std::string_view name) const {
        const std::string here = position();
        return (here == "/" ? "" : here) + "/" + std::string(name);
    }

    // Inside a root, or a folder above one on the way down to it.
    bool on_the_way(const std::string& path) const {
        return std::ranges::any_of(roots_, [&](const std::string& root) {
            return is_within(path, root) || is_within(root, path);
        });
    }

    bool inside(const std::string& path) const {
        return std::ranges::any_of(roots_,
                                   [&](const std::string& root) { return is_within(path, root); });
    }

    void enter(UniqueFd fd, std::string name) {
        folders_.push_back(Folder{std::move(fd), std::move(name)});
    }
    void leave() {
        if (folders_.size() > 1) folders_.pop_back();
    }
    void to_top() { folders_.resize(1); }

  private:
    struct Folder {
        UniqueFd fd;
        std::string name;
    };
    std::vector<std::string> roots_;
    std::vector<Folder> folders_;
};

// The target of the link that `link` (opened with O_PATH | O_NOFOLLOW) is.
std::expected<std::string, int> read_link(int link) {
    std::string target(PATH_MAX, '\0');
    const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) >= target.size()) return std::unexpected(ENAMETOOLONG);
    target.resize(static_cast<std::size_t>(n));
    if (target.empty()) return std::unexpected(ENOENT);
    return target;
}

// Where the descriptor really is now; it may have been moved since the walk found it.
std::expected<std::string, int> where_is(int fd) {
    const std::string proc = "/proc/self/fd/" + std::to_string(fd);
    std::string path(PATH_MAX, '\0');
    const ssize_t n = ::readlink(proc.c_str(), path.data(), path.size());
    if (n < 0) return std::unexpected(errno);
    if (static_cast<std::size_t>(n) >= path.size()) return std::unexpected(ENAMETOOLONG);
    path.resize(static_cast<std::size_t>(n));
    constexpr std::string_view kDeleted = " (deleted)";
    if (path.ends_with(kDeleted)) path.resize(path.size() - kDeleted.size());
    return path;
}

}  // namespace

std::expected<GuardedFile, OpenFailure> open_guarded(std::string_view path, OpenFor purpose) {
    const auto roots = allowed_roots();
    auto normalized = check_path_permission(path, roots);
    if (!normalized) {
        return std::unexpected(OpenFailure{.stage = OpenFailure::Stage::Refused,
                                           .error = 0,
                                           .refusal = std::move(normalized.error())});
    }
    const auto refused = [&] {
        return std::unexpected(OpenFailure{
            .stage = OpenFailure::Stage::Refused, .error = 0, .refusal = path_denied(path)});
    };

    UniqueFd top(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!top) return lookup_failure(errno);
    Walk walk(with_real_roots(roots), std::move(top));

    std::deque<std::string> pending;
    push_components(pending, *normalized);
    int links = 0;
    const auto follow = [&](int link) -> std::expected<void, OpenFailure> {
        if (++links > kMaxLinks) return lookup_failure(ELOOP);
        auto target = read_link(link);
        if (!target) return lookup_failure(target.error());
        if (target->starts_with('/')) walk.to_top();
        push_components(pending, *target);
        return {};
    };
    // Walks every pending component but the last and gives that one; "." when the components
    // end on the folder the walk stands in (as "." and ".." in a link's target may).
    const auto walk_to_last = [&]() -> std::expected<std::string, OpenFailure> {
        std::string last = ".";
        while (!pending.empty()) {
            std::string name = std::move(pending.front());
            pending.pop_front();
            if (name == ".") {
                last = ".";
                continue;
            }
            if (name == "..") {
                walk.leave();
                if (!walk.on_the_way(walk.position())) return refused();
                last = ".";
                continue;
            }
            if (pending.empty()) return name;
            UniqueFd fd(::openat(walk.dir(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
            if (!fd) return lookup_failure(errno);
            struct stat info {};
            if (::fstat(fd.get(), &info) != 0) return lookup_failure(errno);
            if (S_ISLNK(info.st_mode)) {
                if (auto followed = follow(fd.get()); !followed) {
                    return std::unexpected(followed.error());
                }
                continue;
            }
            if (!S_ISDIR(info.st_mode)) return lookup_failure(ENOTDIR);
            if (!walk.on_the_way(walk.child(name))) return refused();
            walk.enter(std::move(fd), std::move(name));
        }
        return last;
    };

    // The last component is opened for its purpose without following a link; a link found
    // there is walked like any other (a dangling one leads to the file that writing creates).
    auto last = walk_to_last();
    if (!last) return std::unexpected(last.error());
    UniqueFd opened;
    while (true) {
        const std::string object = *last == "." ? walk.position() : walk.child(*last);
        if (!walk.inside(object)) return refused();
        opened.reset(
            ::openat(walk.dir(), last->c_str(), flags_for(purpose) | O_NOFOLLOW | O_CLOEXEC, 0666));
        if (opened) break;
        const int error = errno;
        UniqueFd link(::openat(walk.dir(), last->c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
        struct stat info {};
        // Nothing there to look at: the open's own error tells best why (missing, no access).
        if (!link || ::fstat(link.get(), &info) != 0) return lookup_failure(error);
        if (!S_ISLNK(info.st_mode)) return open_failure(error);
        if (auto followed = follow(link.get()); !followed) return std::unexpected(followed.error());
        last = walk_to_last();
        if (!last) return std::unexpected(last.error());
    }

    // The walk held every folder it passed, but a folder can be renamed while it is held; the
    // opened object must still be inside a root.
    auto where = where_is(opened.get());
    if (!where) return lookup_failure(where.error());
    if (!walk.inside(*where)) return refused();

    if (purpose == OpenFor::Writing) {
        struct stat info {};
        if (::fstat(opened.get(), &info) != 0) return open_failure(errno);
        if (S_ISREG(info.st_mode) && ::ftruncate(opened.get(), 0) != 0) return open_failure(errno);
    }
    // Only the open had to be non-blocking; reads and writes wait as usual.
    const int status = ::fcntl(opened.get(), F_GETFL);
    if (status < 0 || ::fcntl(opened.get(), F_SETFL, status & ~O_NONBLOCK) != 0)
        return open_failure(errno);
    return GuardedFile{std::move(opened), std::move(*normalized)};
}

}  // namespace tolvi_desktop_lib::capabilities::commands
