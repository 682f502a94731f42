/*
 * Tests platform::file's two write modes and its append. Replace streams into a temporary beside
 * the target and renames it over the target on commit, while the default mode writes the target
 * itself. Each test works in its own TempDir, and helpers read whole files, create files with an
 * exact mode, lstat paths and list a folder's sorted names, so a test can show that no temporary
 * is left behind. Failures are checked by the Error's step, errno code and reason text, and by
 * finding the old file's content, inode and mode unchanged.
 */
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <expected>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "platform/file.hpp"
#include "support/scratch.hpp"

namespace {

namespace fs = std::filesystem;
namespace file = platform::file;
using orvanta_test::TempDir;
using Step = file::Error::Step;

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// chmod after writing gives the exact mode, whatever the umask.
void put(const fs::path& path, const std::string& content, mode_t mode) {
    std::ofstream(path, std::ios::binary) << content;
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
}

// lstat describes a symbolic link itself rather than what it points to. A failed call is recorded,
// and a zeroed struct is returned.
struct stat stat_of(const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
    return st;
}

std::vector<std::string> names_in(const fs::path& dir) {
    std::vector<std::string> names;
    // Sorting makes the comparisons independent of the order in which the directory is read.
    for (const auto& entry : fs::directory_iterator(dir)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// Sets the umask for the test and puts the old one back.
struct ScopedUmask {
    // umask is process-wide and returns the previous mask, which the destructor puts back.
    explicit ScopedUmask(mode_t mask) : old(::umask(mask)) {}
    ~ScopedUmask() { ::umask(old); }
    mode_t old;
};

// Shared options for an owner-only replacement, used by several tests.
const file::Options kReplace0600{.mode = 0600, .place = file::Place::Replace};

// Take the row "wider than the umask allows": a umask of 0027 applied to 0755 would give 0750. The
// result must still be 0755, so the mode is set explicitly rather than left to the creation mask.
TEST(FileReplace, GivesExactlyTheModeWhateverTheUmaskAndTheOldFile) {
    const struct {
        const char* name;
        mode_t umask;
        std::optional<mode_t> existing;
        mode_t mode;
    } cases[] = {
        {"owner-only over a world-readable file", 0, 0644, 0600},
        {"world-readable under a strict umask", 0077, std::nullopt, 0644},
        {"narrower than the old file", 0022, 0666, 0640},
        {"wider than the umask allows", 0027, 0600, 0755},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto target = dir / "target";
        if (c.existing) put(target, "old content that is longer", *c.existing);
        // The inode stays 0 when there is no old file, and it is only compared when there was one.
        const auto before = c.existing ? stat_of(target).st_ino : 0;
        ScopedUmask mask(c.umask);

        const auto written =
            file::write_file(target, "new", {.mode = c.mode, .place = file::Place::Replace});

        ASSERT_TRUE(written.has_value()) << written.error().reason();
        EXPECT_EQ(read_file(target), "new");
        const auto after = stat_of(target);
        // The mask 07777 drops the file-type bits and keeps the permission, setuid, setgid and
        // sticky bits.
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        if (c.existing) {
            EXPECT_NE(after.st_ino, before) << "a new file takes the old one's place";
        }
        // Only the target is left, so the temporary was renamed away and not left beside it.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
    }
}

// A replacement that fails or is given up leaves the old file as it was, and nothing beside it.
TEST(FileReplace, AFailureBeforeTheCommitKeepsTheOldFile) {
    const struct {
        const char* name;
        bool needs_non_root;
        std::optional<Step> step;  // none: every write worked, the commit never came
        int code;
        std::function<std::expected<void, file::Error>(const fs::path& target)> attempt;
    } cases[] = {
        {"never committed", false, std::nullopt, 0,
         [](const fs::path& target) -> std::expected<void, file::Error> {
             // The Writer goes out of scope without a commit, and the checks below require that
             // this leaves the old file alone and no temporary behind.
             auto writer = file::Writer::open(target, kReplace0600);
             if (!writer) return std::unexpected(writer.error());
             return writer->write("half of the new");
         }},
        {"a write beyond the file size limit", false, Step::Write, EFBIG,
         [](const fs::path& target) {
             // The current limits are saved so they can be restored once the write is done.
             rlimit old{};
             ::getrlimit(RLIMIT_FSIZE, &old);
             rlimit small = old;
             // "more than four bytes" is 20 bytes, so a 4-byte soft limit makes the write fail
             // with EFBIG.
             small.rlim_cur = 4;
             // Past the limit the write fails instead of the signal ending the process.
             const auto old_handler = std::signal(SIGXFSZ, SIG_IGN);
             ::setrlimit(RLIMIT_FSIZE, &small);
             auto written = file::write_file(target, "more than four bytes", kReplace0600);
             ::setrlimit(RLIMIT_FSIZE, &old);
             std::signal(SIGXFSZ, old_handler);
             return written;
         }},
        {"a folder this user cannot write", true, Step::Create, EACCES,
         [](const fs::path& target) {
             ::chmod(target.parent_path().c_str(), 0555);
             auto written = file::write_file(target, "new", kReplace0600);
             ::chmod(target.parent_path().c_str(), 0755);
             return written;
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Root writes into any folder; the other faults still show it.
        if (c.needs_non_root && ::geteuid() == 0) continue;
        TempDir dir;
        const auto target = dir / "target";
        put(target, "old content", 0644);
        const auto before = stat_of(target);

        const auto written = c.attempt(target);

        if (c.step) {
            ASSERT_FALSE(written.has_value());
            EXPECT_EQ(written.error().step, *c.step);
            EXPECT_EQ(written.error().code, c.code);
        } else {
            ASSERT_TRUE(written.has_value()) << written.error().reason();
        }
        // In every row, pass or fail, the old content, inode and mode survive untouched.
        EXPECT_EQ(read_file(target), "old content");
        const auto after = stat_of(target);
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode & 07777, 0644u);
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
    }
}

TEST(FileReplace, AFailedRenameRemovesTheNewFile) {
    TempDir dir;
    const auto target = dir / "target";
    // The target is a non-empty folder, so renaming a file over it fails with EISDIR. The new
    // temporary must then be removed, and the folder kept.
    fs::create_directories(target / "inside");

    const auto written = file::write_file(target, "new", kReplace0600);

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().step, Step::Rename);
    EXPECT_EQ(written.error().code, EISDIR);
    EXPECT_TRUE(fs::is_directory(target / "inside"));
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"target"});
}

TEST(FileReplace, StreamsIntoATemporaryBesideTheTargetUntilTheCommit) {
    TempDir dir;
    const auto target = dir / "program";
    put(target, "old program", 0755);

    auto writer = file::Writer::open(
        target, {.mode = 0600, .place = file::Place::Replace, .temp_prefix = ".program.update-"});
    ASSERT_TRUE(writer.has_value()) << writer.error().reason();
    const auto temp = writer->path();
    EXPECT_EQ(temp.parent_path(), dir.path());
    EXPECT_TRUE(temp.filename().string().starts_with(".program.update-")) << temp;
    // Exactly six characters follow the prefix in the temporary's name.
    EXPECT_EQ(temp.filename().string().size(), std::string(".program.update-").size() + 6);
    // Close-on-exec keeps the descriptor out of any program this process later executes.
    EXPECT_EQ(fcntl(writer->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    ASSERT_TRUE(writer->write("first ").has_value());
    ASSERT_TRUE(writer->write("second").has_value());
    // Until the commit, only the temporary holds the new bytes; the target is untouched.
    EXPECT_EQ(read_file(target), "old program");
    EXPECT_EQ(read_file(temp), "first second");
    // The bytes can be checked through the descriptor before anyone may use them.
    char back[12];
    ASSERT_EQ(::pread(writer->fd(), back, sizeof back, 0), 12);
    EXPECT_EQ(std::string(back, sizeof back), "first second");

    // Moved into whatever holds it until the commit.
    file::Writer held = std::move(*writer);
    // The moved-from Writer tests false, and only held owns the temporary now.
    EXPECT_FALSE(*writer);
    // set_mode before the commit replaces the 0600 given at open, so the target ends up with 0750.
    ASSERT_TRUE(held.set_mode(0750).has_value());
    ASSERT_TRUE(held.commit().has_value());

    EXPECT_FALSE(held);
    EXPECT_EQ(read_file(target), "first second");
    EXPECT_EQ(stat_of(target).st_mode & 07777, 0750u);
    EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"program"});
}

TEST(FileInPlace, WritesTheTargetItselfKeepingAnExistingMode) {
    TempDir dir;
    ScopedUmask mask(0022);
    const auto created = dir / "created";
    ASSERT_TRUE(file::write_file(created, "fresh", {.mode = 0666}).has_value());
    EXPECT_EQ(read_file(created), "fresh");
    // 0666 under a umask of 0022 gives 0644, because a new file made in place keeps the umask.
    EXPECT_EQ(stat_of(created).st_mode & 07777, 0644u) << "created under the umask";

    const auto existing = dir / "existing";
    put(existing, std::string(4096, 'x'), 0600);
    const auto before = stat_of(existing);
    // The existing file is opened with 0666, but it keeps its 0600 mode. Its 4096 bytes are
    // truncated on open.
    auto writer = file::Writer::open(existing, {.mode = 0666});
    ASSERT_TRUE(writer.has_value()) << writer.error().reason();
    EXPECT_EQ(writer->path(), existing);
    EXPECT_EQ(fcntl(writer->fd(), F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
    EXPECT_EQ(read_file(existing), "") << "emptied when opened";
    ASSERT_TRUE(writer->write("short").has_value());
    ASSERT_TRUE(writer->commit().has_value());
    EXPECT_EQ(read_file(existing), "short");
    const auto after = stat_of(existing);
    // The inode is the same, so the target was written in place and not replaced.
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(after.st_mode & 07777, 0600u);

    // A device has nothing to flush; the write itself is what counts.
    EXPECT_TRUE(file::write_file("/dev/null", "gone", {.mode = 0666}).has_value());

    // A missing parent fails at the Create step, and the reason is the system's text for ENOENT.
    // The folder is not created.
    const auto missing = file::write_file(dir / "no-such-dir" / "file", "x", {.mode = 0666});
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().step, Step::Create);
    EXPECT_EQ(missing.error().reason(), "No such file or directory");
    EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
}

TEST(FileInPlace, WithoutFollowingLinksALinkIsRefusedAndItsTargetKept) {
    TempDir dir;
    const auto precious = dir / "precious";
    put(precious, "keep me", 0644);
    const auto link = dir / "marker";
    fs::create_symlink(precious, link);

    // With follow_links off, opening the link fails with ELOOP, so the file it points to keeps its
    // content and the link stays a link.
    const auto written =
        file::write_file(link, "probe-failed\n", {.mode = 0644, .follow_links = false});

    ASSERT_FALSE(written.has_value());
    EXPECT_EQ(written.error().step, Step::Create);
    EXPECT_EQ(written.error().code, ELOOP);
    EXPECT_EQ(read_file(precious), "keep me");
    EXPECT_TRUE(fs::is_symlink(link));
}

TEST(File, ANameThatCannotBeCreatedIsAnErrorInEveryPlace) {
    TempDir dir;
    put(dir / "plain", "a file", 0644);
    // The explicit length of 8 keeps the embedded NUL in the string. It is reported at the Name
    // step with EINVAL and the library's own reason text.
    const std::string nul("with\0nul", 8);
    const struct {
        const char* name;
        fs::path path;
        Step step;
        int code;
        const char* reason;
    } cases[] = {
        {"NUL byte", dir / nul, Step::Name, EINVAL, "file name contains a NUL byte"},
        {"missing folder", dir / "missing" / "file", Step::Create, ENOENT,
         "No such file or directory"},
        {"folder that is a file", dir / "plain" / "file", Step::Create, ENOTDIR, "Not a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The same path goes through all three entry points, and each must fail with the same
        // step, code and reason.
        std::vector<std::expected<void, file::Error>> results = {
            file::write_file(c.path, "x", {.mode = 0666}),
            file::write_file(c.path, "x", kReplace0600),
            file::append(c.path, "x\n"),
        };
        for (const auto& result : results) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error().step, c.step);
            EXPECT_EQ(result.error().code, c.code);
            EXPECT_EQ(result.error().reason(), c.reason);
        }
        // Nothing is created beside plain, and its content is unchanged.
        EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"plain"});
        EXPECT_EQ(read_file(dir / "plain"), "a file");
    }
}

TEST(FileAppend, AddsToTheEndAndCreatesAMissingFile) {
    TempDir dir;
    const auto log = dir / "update-runtime.log";
    // The first append creates the file, and the second adds to its end.
    ASSERT_TRUE(file::append(log, "one\n").has_value());
    ASSERT_TRUE(file::append(log, "two\n").has_value());
    EXPECT_EQ(read_file(log), "one\ntwo\n");
}

}  // namespace
