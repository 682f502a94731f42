// Paths a hostile page may send: NUL bytes, link chains, folders swapped for links while the
// command runs, FIFOs and files too large to answer with.

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "capabilities/files.hpp"
#include "support.hpp"

namespace {

using namespace capabilities_test;
using namespace std::string_literals;
namespace caps = tolvi_desktop_lib::capabilities::commands;

// Adds outside_, a folder below /var/tmp that lies outside every root. It is created for each test
// and removed after it.
class HostilePaths : public CapabilityTest {
  protected:
    const TempDir& dir() const { return scratch_; }
    // A folder outside every root that the test owns.
    TempDir outside_{"/var/tmp"};
};

TEST_F(HostilePaths, NulBytesAreRefusedAndNothingIsTouched) {
    write_bytes(dir() / "file.txt", "inside");
    make_dir(dir() / "sub");
    make_link(outside_.path(), dir() / "link-to-outside");

    // Each path holds a NUL byte. The text before the NUL would name an allowed or outside
    // location, and the "s" suffix keeps the NUL in the string.
    const std::pair<const char*, Json> cases[] = {
        {"read_file", Json{{"path", dir() / "file.txt\0.png"s}}},
        {"list_directory", Json{{"path", dir() / "sub\0/.."s}}},
        {"write_file", Json{{"path", dir() / "link-to-outside/x.txt\0/y"s}, {"content", "x"}}},
        {"write_file", Json{{"path", dir() / "new.txt\0"s}, {"content", "x"}}},
    };
    for (const auto& [command, args] : cases) {
        const auto path = args.at("path").get<std::string>();
        auto answer = call(command, args);
        ASSERT_FALSE(answer.has_value()) << command << " " << args.dump();
        EXPECT_EQ(answer.error(), denied(path));
    }
    // Nothing was created at the name before the NUL, either inside or outside.
    EXPECT_FALSE(exists(outside_ / "x.txt"));
    EXPECT_FALSE(exists(dir() / "new.txt"));
}

// Each link leads to the next with a long tail of "." behind it, so the text of the whole
// chain is longer than PATH_MAX although every single link is short.
std::string long_chain(const TempDir& dir, const std::string& end) {
    std::string tail;
    // 500 repetitions of "/." add 1000 characters to each link target.
    for (int i = 0; i < 500; ++i) tail += "/.";
    constexpr int kLinks = 6;
    for (int i = 0; i < kLinks; ++i) {
        // Link i points to link i+1, and the last link points to `end`. Relative targets resolve
        // in the scratch folder. Six links of over 1000 characters each give well over Linux's
        // PATH_MAX of 4096.
        const std::string next = i + 1 < kLinks ? "chain" + std::to_string(i + 1) : end;
        make_link(next + tail, dir / ("chain" + std::to_string(i)));
    }
    // Only the first link is returned, and the caller's path starts there.
    return dir / "chain0";
}

TEST_F(HostilePaths, LinkChainLongerThanPathMaxLeadsNowhereOutside) {
    write_bytes(outside_ / "secret.txt", "secret");
    const std::string chain = long_chain(dir(), outside_.path().string());
    const std::pair<const char*, Json> cases[] = {
        {"read_file", Json{{"path", chain + "/secret.txt"}}},
        {"list_directory", Json{{"path", chain}}},
        {"write_file", Json{{"path", chain + "/created.txt"}, {"content", "x"}}},
    };
    // All three commands must refuse, and nothing may be created outside.
    for (const auto& [command, args] : cases) {
        auto answer = call(command, args);
        ASSERT_FALSE(answer.has_value()) << command;
        EXPECT_EQ(answer.error(), denied(args.at("path").get<std::string>()));
    }
    EXPECT_FALSE(exists(outside_ / "created.txt"));
}

// The same long chain ending inside the roots must still resolve, so refusing every long chain
// would fail this test.
TEST_F(HostilePaths, LinkChainLongerThanPathMaxInsideTheRootsIsFollowed) {
    make_dir(dir() / "real");
    write_bytes(dir() / "real/notes.txt", "inside");
    const std::string chain = long_chain(dir(), dir() / "real");
    auto answer = call("read_file", Json{{"path", chain + "/notes.txt"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("content"), "inside");
}

TEST_F(HostilePaths, LinkLoopsAndOverlongNamesFailWithTheirError) {
    make_link("loop-b", dir() / "loop-a");
    make_link("loop-a", dir() / "loop-b");
    // Error 40 is the link loop, and error 36 comes from a single 300-character name.
    const std::pair<std::string, std::string> cases[] = {
        {dir() / "loop-a", "Cannot access file: Too many levels of symbolic links (os error 40)"},
        {dir() / std::string(300, 'n'), "Cannot access file: File name too long (os error 36)"},
    };
    for (const auto& [path, error] : cases) {
        auto answer = call("read_file", Json{{"path", path}});
        ASSERT_FALSE(answer.has_value()) << path;
        EXPECT_EQ(answer.error(), error);
    }
}

TEST_F(HostilePaths, FolderSwappedForALinkMidwayNeverReachesOutside) {
    make_dir(dir() / "swapped");
    write_bytes(dir() / "swapped/file.txt", "inside");
    write_bytes(outside_ / "file.txt", "outside");
    make_link(outside_.path(), dir() / "other");

    // Each exchange swaps the folder and the link in one step.
    std::atomic<bool> stop = false;
    // RENAME_EXCHANGE swaps the two names in one step, so "swapped" is alternately the real folder
    // and the link to outside while the reads run.
    std::thread swapper([&] {
        const std::string a = dir() / "swapped";
        const std::string b = dir() / "other";
        while (!stop) ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE);
    });
    const std::string target = dir() / "swapped/file.txt";
    const std::string written = dir() / "swapped/written.txt";
    // The number of reads that reached the real folder is only recorded as a property, with no
    // minimum required.
    int inside = 0;
    for (int i = 0; i < 3000; ++i) {
        // read_file is called directly for speed. Each call must either return the inside text or
        // refuse with the caller's path, never return the outside text.
        if (auto read = caps::read_file(target)) {
            ASSERT_EQ(read->content, "inside");
            ++inside;
        } else {
            ASSERT_EQ(read.error(), denied(target));
        }
        // The write result is ignored. The only check is that nothing lands in the outside folder.
        if (i % 10 == 0) (void)caps::write_file(written, "x");
    }
    // The swapper is stopped and joined before anything outside is checked.
    stop = true;
    swapper.join();
    EXPECT_FALSE(exists(outside_ / "written.txt"));
    RecordProperty("inside_reads", inside);
}

TEST_F(HostilePaths, FifoIsRefusedWithoutWaitingForAWriter) {
    const std::string fifo = dir() / "fifo";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const std::pair<const char*, Json> cases[] = {
        {"read_file", Json{{"path", fifo}}},
        {"list_directory", Json{{"path", fifo}}},
        {"write_file", Json{{"path", fifo}, {"content", "x"}}},
    };
    // The errors line up by index with the cases. The write fails at once with error 6 rather than
    // waiting for a reader.
    const std::string errors[] = {
        "Cannot read file: not a regular file",
        "Cannot read directory: Not a directory (os error 20)",
        "Cannot write file: No such device or address (os error 6)",
    };
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        auto answer = call(cases[i].first, cases[i].second);
        ASSERT_FALSE(answer.has_value()) << cases[i].first;
        EXPECT_EQ(answer.error(), errors[i]);
    }
}

TEST_F(HostilePaths, FileBeyondTheBoundIsRefusedWithAClearText) {
    // ftruncate makes sparse files, so even the 1 TiB case uses almost no disk.
    const std::pair<const char*, off_t> cases[] = {
        {"huge.txt", off_t{1} << 40},
        {"just-over.txt", static_cast<off_t>(caps::kMaxReadBytes) + 1},
    };
    for (const auto& [name, size] : cases) {
        const std::string path = dir() / name;
        // UniqueFd closes the descriptor when each loop turn ends.
        const platform::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600));
        ASSERT_TRUE(fd);
        ASSERT_EQ(::ftruncate(fd.get(), size), 0) << "sparse file of " << size << " bytes";
        auto answer = call("read_file", Json{{"path", path}});
        ASSERT_FALSE(answer.has_value()) << name;
        // The message is the same whatever the size.
        EXPECT_EQ(answer.error(), "Cannot read file: file is larger than 64 MiB");
    }
}

}  // namespace
