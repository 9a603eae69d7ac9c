#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>

#include "platform/file.h"
#include "tests/support/scratch.h"

namespace {

namespace fs = std::filesystem;

// Every row copies onto "target" below the scratch folder, where an old
// file "old" (mode 0600) stands unless the row names another place.
TEST(CopyFile, CopiesWholeOrLeavesTheTargetAsItWas) {
    struct Row {
        const char* label;
        std::optional<std::string> source;  // the source's bytes; none: `sourcePath` as it is
        std::string sourcePath;             // below the scratch folder unless absolute
        std::string target;                 // below the scratch folder
        mode_t mode;
        std::string error;  // how the reason starts, below the scratch folder; empty: copied
        mode_t expectedMode = 0;
    };
    const Row rows[] = {
        {"small file", std::string("x\0y\n", 4), "in", "target", 0644, "", 0644},
        {"empty file", "", "in", "target", 0644, "", 0644},
        {"the old mode kept", "new", "in", "target", static_cast<mode_t>(-1), "", 0600},
        {"missing folders made", "new", "in", "a/b/target", 0640, "", 0640},
        // Read to its end although its size says nothing.
        {"a file of size 0 that holds text", std::nullopt, "/proc/version", "target", 0644, "",
         0644},
        {"a source that is not there", std::nullopt, "missing", "target", 0644,
         "/missing: No such file or directory"},
        {"a source that is a folder", std::nullopt, ".", "target", 0644, "/.: Is a directory"},
        {"a folder that cannot be made", "new", "in", "target/inner", 0644,
         "/target: Not a directory"},
    };
    for (const Row& row : rows) {
        kit_test::ScratchFolder scratch;
        ASSERT_TRUE(kit::writeFileAtomically(scratch / "target", "old", 0600));
        const std::string from =
            row.sourcePath.starts_with("/") ? row.sourcePath : scratch / row.sourcePath;
        if (row.source) {
            ASSERT_TRUE(kit::writeFileAtomically(from, *row.source));
        }
        const std::string to = scratch / row.target;
        std::string error;
        const bool copied = kit::copyFile(from, to, row.mode, &error);
        EXPECT_EQ(copied, row.error.empty()) << row.label << ": " << error;
        if (copied) {
            const std::string expected = row.source ? *row.source : *kit::readWholeFile(from);
            EXPECT_FALSE(!row.source && expected.empty()) << row.label;
            EXPECT_EQ(kit::readWholeFile(to), expected) << row.label;
            struct stat st {};
            ASSERT_EQ(::stat(to.c_str(), &st), 0) << row.label;
            EXPECT_EQ(st.st_mode & 07777, row.expectedMode) << row.label;
        } else {
            EXPECT_EQ(error.rfind(scratch.path() + row.error, 0), 0u) << row.label << ": " << error;
            EXPECT_EQ(kit::readWholeFile(scratch / "target"), "old") << row.label;
        }
        // Nothing but the files the row made: no temporary copy is left.
        for (const auto& entry : fs::recursive_directory_iterator(scratch.path()))
            EXPECT_NE(entry.path().filename().string().front(), '.')
                << row.label << ": " << entry.path();
    }
}

}  // namespace
