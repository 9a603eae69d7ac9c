/*
 * Tests pathFolder, pathBaseName and withoutPath from platform/path.h with table cases.
 */
#include "platform/path.h"

#include <gtest/gtest.h>

namespace kit {
namespace {

TEST(PathPieces, FolderAndBaseName) {
    const struct {
        const char* path;
        const char* folder;
        const char* base;
    } cases[] = {
        {"/Library/Caches/settings.pmk", "/Library/Caches", "settings.pmk"},
        {"/hosts", "/", "hosts"},
        {"hosts", ".", "hosts"},
        {"run/lock/x.lock", "run/lock", "x.lock"},
        {"/", "/", ""},
    };
    // A bare name's folder is ".", and the root's folder is "/" with an empty base name.
    for (const auto& c : cases) {
        EXPECT_EQ(pathFolder(c.path), c.folder) << c.path;
        EXPECT_EQ(pathBaseName(c.path), c.base) << c.path;
    }
}

TEST(PathPieces, ReasonWithoutThePath) {
    // The prefix is removed only when the exact path is followed by ": ".
    EXPECT_EQ(withoutPath("/a/b: line 1, column 1: syntax error", "/a/b"),
              "line 1, column 1: syntax error");
    // Another path, or the path without ": " after it, stays.
    EXPECT_EQ(withoutPath("/a/bc: Is a directory", "/a/b"), "/a/bc: Is a directory");
    EXPECT_EQ(withoutPath("/a/b", "/a/b"), "/a/b");
}

}  // namespace
}  // namespace kit
