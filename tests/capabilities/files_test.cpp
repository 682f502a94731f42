/*
 * Drives the list_directory, read_file and write_file commands through the application's real
 * command table, using CapabilityTest::call, which returns either a JSON answer or an error
 * string. Each test first builds files, folders and symlinks in the fixture's scratch folder,
 * which sits below /tmp inside the allowed roots. It then checks the exact answer shape, key order
 * and error text. The guard and link tests check that paths outside the roots, including paths
 * that leave through a symlink, are refused with the caller's own text and change nothing outside.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support.hpp"

namespace {

using namespace capabilities_test;

class FileCommands : public CapabilityTest {
  protected:
    // Returns the fixture's scratch_ folder by reference, so the folder lives as long as the test.
    // CapabilityTest::SetUp has already pointed HOME and the config folder into it.
    const TempDir& dir() const { return scratch_; }
};

// A failing ASSERT_EQ here returns only from this helper, so the calling test carries on after the
// failure is recorded.
void set_mtime(const std::string& path, time_t seconds) {
    // Index 0 is the access time and index 1 the modification time, both set to whole seconds with
    // zero nanoseconds. AT_SYMLINK_NOFOLLOW stamps a link itself rather than its target.
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// The keys come back in the order the OrderedJson keeps them, so tests that compare these vectors
// check key order as well as key set.
std::vector<std::string> keys_of(const framework::OrderedJson& object) {
    std::vector<std::string> keys;
    for (const auto& [key, value] : object.items()) keys.push_back(key);
    return keys;
}

// --- list_directory

TEST_F(FileCommands, ListsEachEntryWithItsOwnMetadata) {
    const auto listed = dir() / "listed";
    make_dir(listed);
    write_bytes(listed + "/a.txt", "hello");
    make_dir(listed + "/sub");
    // The relative target "sub" resolves against the link's own folder, so to-sub points at
    // listed/sub.
    make_link("sub", listed + "/to-sub");

    // The reported paths are built from the normalised directory path.
    auto answer = call("list_directory", Json{{"path", listed + "//./"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    ASSERT_TRUE(answer->is_array());
    std::map<std::string, framework::OrderedJson> by_name;
    // Entries are keyed by name because listing order is not checked. A duplicate name would
    // overwrite an entry and leave fewer than three.
    for (const auto& entry : *answer) by_name[entry.at("name")] = entry;
    // Three entries are expected: the file, the folder and the link.
    ASSERT_EQ(by_name.size(), 3u) << answer->dump();

    // A file entry holds exactly these four keys, in this order.
    EXPECT_EQ(keys_of(by_name["a.txt"]),
              (std::vector<std::string>{"name", "path", "is_dir", "size"}));
    // The "//./" tail of the argument does not appear in any reported path.
    EXPECT_EQ(by_name["a.txt"].at("path"), listed + "/a.txt");
    EXPECT_EQ(by_name["a.txt"].at("is_dir"), false);
    // The size is 5, the byte count of "hello".
    EXPECT_EQ(by_name["a.txt"].at("size"), 5);
    EXPECT_EQ(by_name["sub"].at("path"), listed + "/sub");
    EXPECT_EQ(by_name["sub"].at("is_dir"), true);
    // A link to a directory is listed as the link: not a directory, its own size.
    EXPECT_EQ(by_name["to-sub"].at("is_dir"), false);
    // The link's own size is the length of its target text "sub", which is 3 bytes.
    EXPECT_EQ(by_name["to-sub"].at("size"), 3);
}

TEST_F(FileCommands, EmptyDirectoryListsNothing) {
    make_dir(dir() / "empty");
    auto answer = call("list_directory", Json{{"path", dir() / "empty"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // An empty folder answers with an empty array, not null.
    EXPECT_EQ(answer->dump(), "[]");
}

TEST_F(FileCommands, ListingWhatIsNotADirectoryFails) {
    write_bytes(dir() / "file.txt", "x");
    // Each error text carries the system message and the errno number. A plain file and a missing
    // path fail with different errors.
    const std::pair<std::string, std::string> cases[] = {
        {dir() / "file.txt", "Cannot read directory: Not a directory (os error 20)"},
        {dir() / "missing", "Cannot read directory: No such file or directory (os error 2)"},
    };
    for (const auto& [path, error] : cases) {
        auto answer = call("list_directory", Json{{"path", path}});
        ASSERT_FALSE(answer.has_value()) << path;
        EXPECT_EQ(answer.error(), error);
    }
}

// --- read_file

TEST_F(FileCommands, ReadsTheWholeFileWithItsMetadata) {
    const auto path = dir() / "notes.txt";
    write_bytes(path, "h\xC3\xA9llo\n");
    set_mtime(path, 1700000000);
    // The "./x/../" part names a folder that does not exist, yet the read succeeds. The answer's
    // path is the cleaned form, with that part removed.
    auto answer = call("read_file", Json{{"path", dir() / "./x/../notes.txt"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    // A read answer holds exactly these four keys, in this order.
    EXPECT_EQ(keys_of(*answer), (std::vector<std::string>{"path", "content", "size", "modified"}));
    EXPECT_EQ(answer->at("path"), path);
    EXPECT_EQ(answer->at("content"), "h\xC3\xA9llo\n");
    // Size counts bytes, not characters: 1 + 2 escaped bytes + 3 + 1 = 7.
    EXPECT_EQ(answer->at("size"), 7);
    // The modification time is reported as decimal text, not as a JSON number.
    EXPECT_EQ(answer->at("modified"), "1700000000");
}

TEST_F(FileCommands, ModificationTimeIsWholeSecondsAndZeroBeforeTheEpoch) {
    const auto path = dir() / "dated.txt";
    write_bytes(path, "x");
    // Positive and zero times pass through unchanged. A time before zero is reported as "0". A
    // value above the signed 32-bit maximum is still reported in full.
    const std::pair<time_t, const char*> cases[] = {
        {1, "1"}, {0, "0"}, {-86400, "0"}, {4102444800, "4102444800"}};
    for (const auto& [seconds, text] : cases) {
        // The same file is restamped and read again for each case.
        set_mtime(path, seconds);
        auto answer = call("read_file", Json{{"path", path}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        EXPECT_EQ(answer->at("modified"), text) << seconds;
    }
}

TEST_F(FileCommands, EmptyFileReadsAsEmptyText) {
    write_bytes(dir() / "empty.txt", "");
    auto answer = call("read_file", Json{{"path", dir() / "empty.txt"}});
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(answer->at("content"), "");
    // An empty file is a success with empty text, not an error.
    EXPECT_EQ(answer->at("size"), 0);
}

TEST_F(FileCommands, ReadingWhatIsNotUtf8TextFails) {
    make_dir(dir() / "folder");
    write_bytes(dir() / "latin1.txt", "caf\xE9");
    write_bytes(dir() / "cut.txt", "euro \xE2\x82");
    write_bytes(dir() / "surrogate.txt", "\xED\xA0\x80");
    // All three invalid-UTF-8 files share this one message.
    const std::string not_utf8 = "Cannot read file: stream did not contain valid UTF-8";
    // A folder fails with "Cannot read file" while a missing path fails with "Cannot access file".
    // The test pins both prefixes.
    const std::pair<std::string, std::string> cases[] = {
        {dir() / "folder", "Cannot read file: Is a directory (os error 21)"},
        {dir() / "latin1.txt", not_utf8},
        {dir() / "cut.txt", not_utf8},
        {dir() / "surrogate.txt", not_utf8},
        {dir() / "missing.txt", "Cannot access file: No such file or directory (os error 2)"},
    };
    for (const auto& [path, error] : cases) {
        auto answer = call("read_file", Json{{"path", path}});
        ASSERT_FALSE(answer.has_value()) << path;
        EXPECT_EQ(answer.error(), error);
    }
}

// --- write_file

TEST_F(FileCommands, WriteCreatesOrTruncatesAndAnswersNull) {
    ::umask(022);
    // The umask is fixed first so the expected 0644 mode does not depend on the inherited mask.
    // The mask stays set for the rest of the process.
    const auto path = dir() / "out.txt";
    // The order runs from long to short to empty. A write that did not truncate would leave the
    // tail of the earlier text, and read_bytes would catch it.
    const char* contents[] = {"a longer first text", "short", ""};
    for (const char* content : contents) {
        auto answer = call("write_file", Json{{"path", path}, {"content", content}});
        ASSERT_TRUE(answer.has_value()) << answer.error();
        // A successful write answers with JSON null.
        EXPECT_TRUE(answer->is_null());
        EXPECT_EQ(read_bytes(path), content);
    }
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    // Only the permission bits are compared.
    EXPECT_EQ(info.st_mode & 0777, 0644u);
}

TEST_F(FileCommands, WriteFailuresCreateNothing) {
    make_dir(dir() / "folder");
    const std::pair<std::string, std::string> cases[] = {
        {dir() / "missing/out.txt", "Cannot write file: No such file or directory (os error 2)"},
        {dir() / "folder", "Cannot write file: Is a directory (os error 21)"},
    };
    for (const auto& [path, error] : cases) {
        auto answer = call("write_file", Json{{"path", path}, {"content", "x"}});
        ASSERT_FALSE(answer.has_value()) << path;
        EXPECT_EQ(answer.error(), error);
    }
    // A failed write does not create the missing parent folder.
    EXPECT_FALSE(exists(dir() / "missing"));
}

// --- guard and links

TEST_F(FileCommands, PathsOutsideTheRootsAreRefusedWithTheCallersText) {
    // The four paths are outside the roots, outside after cleaning ("/tmp/../etc/hostname" becomes
    // /etc/hostname), relative, and empty.
    const std::pair<const char*, Json> cases[] = {
        {"list_directory", Json{{"path", "/etc"}}},
        {"read_file", Json{{"path", "/tmp/../etc/hostname"}}},
        {"write_file", Json{{"path", "tmp/out.txt"}, {"content", "x"}}},
        {"read_file", Json{{"path", ""}}},
    };
    for (const auto& [command, args] : cases) {
        auto answer = call(command, args);
        ASSERT_FALSE(answer.has_value()) << command;
        // The refusal quotes the raw argument, not its cleaned form.
        EXPECT_EQ(answer.error(), denied(args.at("path").get<std::string>()));
    }
}

TEST_F(FileCommands, LinksThatStayInsideTheRootsAreFollowed) {
    make_dir(dir() / "real");
    write_bytes(dir() / "real/file.txt", "inside");
    // An absolute link to a folder inside the root.
    make_link(dir() / "real", dir() / "dir-link");
    make_link("real/file.txt", dir() / "file-link");
    // The target of this link does not exist yet, so write_file has to create it through the link.
    make_link("real/created.txt", dir() / "dangling");

    auto listed = call("list_directory", Json{{"path", dir() / "dir-link"}});
    ASSERT_TRUE(listed.has_value()) << listed.error();
    ASSERT_EQ(listed->size(), 1u);
    // The reported path keeps the link's name rather than the resolved real folder.
    EXPECT_EQ(listed->at(0).at("path"), dir() / "dir-link/file.txt");

    auto read = call("read_file", Json{{"path", dir() / "file-link"}});
    ASSERT_TRUE(read.has_value()) << read.error();
    // The read also reports the path as the caller gave it, through the link.
    EXPECT_EQ(read->at("path"), dir() / "file-link");
    EXPECT_EQ(read->at("content"), "inside");

    auto written = call("write_file", Json{{"path", dir() / "dangling"}, {"content", "new"}});
    ASSERT_TRUE(written.has_value()) << written.error();
    // The text written through the dangling link lands at the link's target.
    EXPECT_EQ(read_bytes(dir() / "real/created.txt"), "new");
}

TEST_F(FileCommands, LinksLeadingOutOfTheRootsAreRefused) {
    // A folder outside every root that the test owns: /var/tmp is neither /tmp nor below it,
    // wherever the build tree happens to live.
    TempDir outside("/var/tmp");
    write_bytes(outside / "secret.txt", "secret");
    // A link from inside the scratch folder to the whole outside folder.
    make_link(outside.path(), dir() / "out");
    make_link(outside / "secret.txt", dir() / "secret");
    make_link(outside / "created.txt", dir() / "dangling");
    // The relative target first passes through the "out" link, so the escape only shows on the
    // second hop.
    make_link("out/created.txt", dir() / "dangling-via-link");

    // Escapes are tried through a folder link (with and without a trailing slash), through a file
    // link, and through dangling links that point outside either directly or via another link.
    const std::pair<const char*, Json> cases[] = {
        {"list_directory", Json{{"path", dir() / "out"}}},
        {"list_directory", Json{{"path", dir() / "out/"}}},
        {"read_file", Json{{"path", dir() / "out/secret.txt"}}},
        {"read_file", Json{{"path", dir() / "secret"}}},
        {"write_file", Json{{"path", dir() / "out/created.txt"}, {"content", "x"}}},
        {"write_file", Json{{"path", dir() / "secret"}, {"content", "x"}}},
        {"write_file", Json{{"path", dir() / "dangling"}, {"content", "x"}}},
        {"write_file", Json{{"path", dir() / "dangling-via-link"}, {"content", "x"}}},
    };
    for (const auto& [command, args] : cases) {
        auto answer = call(command, args);
        ASSERT_FALSE(answer.has_value()) << command << " " << args.dump();
        // Every refusal quotes the argument exactly as sent.
        EXPECT_EQ(answer.error(), denied(args.at("path").get<std::string>()));
    }
    // The outside file keeps its text and no new file appears there.
    EXPECT_EQ(read_bytes(outside / "secret.txt"), "secret");
    EXPECT_FALSE(exists(outside / "created.txt"));
}

TEST_F(FileCommands, ArgumentsAreRequiredStrings) {
    const std::pair<const char*, Json> cases[] = {
        {"list_directory", Json::object()},
        {"read_file", Json{{"path", 5}}},
        {"write_file", Json{{"path", dir() / "x.txt"}}},
    };
    for (const auto& [command, args] : cases) {
        auto answer = call(command, args);
        ASSERT_FALSE(answer.has_value()) << command;
        // Only the message prefix and the command name are checked, not the rest of the text.
        EXPECT_TRUE(answer.error().starts_with("invalid args `")) << answer.error();
        EXPECT_NE(answer.error().find(std::string("for command `") + command + "`"),
                  std::string::npos);
    }
    // The write that lacked its content argument did not create the file.
    EXPECT_FALSE(exists(dir() / "x.txt"));
}

}  // namespace
