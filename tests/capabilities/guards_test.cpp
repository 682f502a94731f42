/*
 * Calls the guard functions directly, without the application. normalize_path cleans an absolute
 * path by text alone and rejects relative or empty input. allowed_roots builds the root list from
 * a home value. check_path_permission cleans a path and passes it only when it is a root or lies
 * below one, returning the cleaned path or a refusal that quotes the original text.
 * check_command_permission accepts exact names from a fixed list. One test changes HOME with
 * setenv, and that change is process-wide.
 */
#include <stdlib.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "capabilities/guards.hpp"

namespace {

using namespace tolvi_desktop_lib::capabilities::commands;

// Builds the refusal message locally, because these tests run without the capability fixture.
std::string denied(std::string_view path) {
    return "Permission denied: path '" + std::string(path) + "' is not in allowed directories";
}

TEST(PathGuard, NormalisesWithoutTouchingTheFileSystem) {
    // A ".." at the root stays at the root, while "..." and "..a" are ordinary names. The
    // "/no/such" case shows the file system is not consulted. Relative and empty paths give
    // nullopt.
    const std::pair<const char*, std::optional<std::string>> cases[] = {
        {"/", "/"},
        {"/tmp/", "/tmp"},
        {"//tmp//a/./b/", "/tmp/a/b"},
        {"/tmp/a/../b", "/tmp/b"},
        {"/../..", "/"},
        {"/tmp/../../etc", "/etc"},
        {"/tmp/.../..a", "/tmp/.../..a"},
        {"/no/such/../dir", "/no/dir"},
        {"tmp/a", std::nullopt},
        {"./tmp", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& [path, normalized] : cases) {
        EXPECT_EQ(normalize_path(path), normalized) << path;
    }
}

TEST(PathGuard, PassesOnlyPathsInARootAndQuotesTheCallersPath) {
    // Passing nullptr means there is no home, so the only roots are /tmp and /Users, as the home
    // test shows.
    const auto roots = allowed_roots(nullptr);
    const std::pair<const char*, const char*> passing[] = {
        {"/tmp", "/tmp"},         {"/tmp/", "/tmp"},
        {"/tmp/a/b", "/tmp/a/b"}, {"/tmp//a/./b/../c", "/tmp/a/c"},
        {"/Users", "/Users"},     {"/Users/ann/notes.txt", "/Users/ann/notes.txt"},
        {"/../tmp/x", "/tmp/x"},
    };
    for (const auto& [path, normalized] : passing) {
        auto checked = check_path_permission(path, roots);
        ASSERT_TRUE(checked.has_value()) << path << ": " << checked.error();
        EXPECT_EQ(*checked, normalized);
    }
    // Matching is by whole component and case-sensitive: "/tmpx" and "/Users2" fail. "/" itself is
    // not a root, and a leading space is not trimmed.
    for (const char* path : {"/tmpx", "/tmpx/a", "/tmp/../etc/hosts", "tmp/a", "", "/", "/etc",
                             "/TMP/a", "/users/ann", "/Users2", "../tmp", " /tmp"}) {
        auto checked = check_path_permission(path, roots);
        ASSERT_FALSE(checked.has_value()) << path;
        EXPECT_EQ(checked.error(), denied(path));
    }
}

TEST(PathGuard, RefusesAPathHoldingANulByte) {
    const auto roots = allowed_roots(nullptr);
    // Each string is built with an explicit length so it keeps the embedded NUL. The constructor
    // without a length would stop at the NUL and leave an allowed path.
    for (const std::string& path : {std::string("/tmp/a\0b", 8), std::string("/tmp\0", 5),
                                    std::string("\0/tmp", 5), std::string("/tmp/a/\0/..", 11)}) {
        auto checked = check_path_permission(path, roots);
        ASSERT_FALSE(checked.has_value()) << path.size();
        EXPECT_EQ(checked.error(), denied(path));
    }
}

TEST(PathGuard, HomeIsARootOnlyWhenItIsUsable) {
    const std::vector<std::string> without_home{"/tmp", "/Users"};
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {nullptr, without_home},
        {"", without_home},
        {"/home/\xff\xfe", without_home},
        {"relative/home", without_home},
        {"/home/ann/", {"/home/ann", "/tmp", "/Users"}},
        {"/home//ann/./x/..", {"/home/ann", "/tmp", "/Users"}},
    };
    // A home joins the roots only when it is set, non-empty and absolute, and when it is not the
    // case with raw high bytes. It then comes first, in cleaned form.
    for (const auto& [home, roots] : cases) {
        EXPECT_EQ(allowed_roots(home), roots) << (home ? home : "(unset)");
    }
}

// The overload without a root list reads HOME on every call. The test ends with HOME set to an
// empty string, which later tests in the same process inherit.
TEST(PathGuard, ReadsHomeAnewOnEveryCall) {
    setenv("HOME", "/home/ann", 1);
    EXPECT_TRUE(check_path_permission("/home/ann/notes.txt").has_value());
    EXPECT_TRUE(check_path_permission("/home/ann").has_value());
    EXPECT_EQ(check_path_permission("/home/annx/notes.txt").error(),
              denied("/home/annx/notes.txt"));

    unsetenv("HOME");
    EXPECT_EQ(check_path_permission("/home/ann/notes.txt").error(), denied("/home/ann/notes.txt"));
    EXPECT_TRUE(check_path_permission("/tmp/a").has_value());
    EXPECT_TRUE(check_path_permission("/Users/ann/notes.txt").has_value());

    // A home below /Users is reachable with or without HOME.
    setenv("HOME", "/Users/ann", 1);
    EXPECT_TRUE(check_path_permission("/Users/ann/notes.txt").has_value());
    // An empty HOME counts as no home, but /Users still covers the path.
    setenv("HOME", "", 1);
    EXPECT_TRUE(check_path_permission("/Users/ann/notes.txt").has_value());
}

TEST(CommandGuard, PassesExactlyTheListedNames) {
    for (const char* command :
         {"cargo", "cat",  "cp",   "cut",   "df",    "du",   "echo", "find", "git",
          "grep",  "head", "ls",   "mkdir", "mv",    "node", "npm",  "pnpm", "ps",
          "pwd",   "rm",   "sort", "tail",  "touch", "uniq", "wc",   "which"}) {
        EXPECT_TRUE(check_command_permission(command).has_value()) << command;
    }
    // Only exact names pass: paths, case variants, surrounding spaces, arguments, a name plus one
    // extra character, and a chained command are all refused.
    for (const char* command : {"/bin/ls", "./ls", "LS", "Ls", "ls -l", " ls", "ls ", "l", "lss",
                                "", "sh", "bash", "env", "ls;rm"}) {
        auto checked = check_command_permission(command);
        ASSERT_FALSE(checked.has_value()) << command;
        EXPECT_EQ(checked.error(), "Permission denied: command '" + std::string(command) +
                                       "' is not in the allowed list");
    }
}

}  // namespace
