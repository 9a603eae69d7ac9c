#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "partweave/partweave.h"
#include "tests/partweave/image.h"

using namespace partweave_test;

namespace {

const char usage_text[] =
    "partweave\n"
    "Utility to write out BIOS partition table from information gathered from GPT.  Also can write "
    "out Master Boot Record and active partition\n"
    "\n"
    "usage: partweave [-vwfu] [-m mbr_path] [-a flag_partition] disk\n"
    "\t-v: verbose output\n"
    "\t-w: write out BIOS partition table (does not write out Master Boot Record.  Use -m to "
    "specify Master Boot Record)\n"
    "\t-f: force writing without any warning messages\n"
    "\t-m: write out master boot record at mbr_path with partition table.  Does nothing if -w is "
    "not specified\n"
    "\t-a: flag flag_partition as active partition (flag_partition must be 1, 2, 3, or 4)\n"
    "\t-u: update the FAT/NTFS start sector offset (requires -a)\n"
    "'disk' is of the form /dev/disk0.\n";

const char gpt_heading[] =
    " -------------------------------------- GPT ----------------------------------\n"
    "      start       size  index  contents\n";

const char bios_heading[] =
    "\n\n"
    " ----------------------------- BIOS Partition Table--------------------------\n"
    " #: id  cyl  hd sec -  cyl  hd sec [     start -       size]\n"
    "------------------------------------------------------------------------\n";

const char empty_bios_rows[] =
    " 1: 00    0   0   0 -    0   0   0 [         0 -          0]\n"
    " 2: 00    0   0   0 -    0   0   0 [         0 -          0]\n"
    " 3: 00    0   0   0 -    0   0   0 [         0 -          0]\n"
    " 4: 00    0   0   0 -    0   0   0 [         0 -          0]\n";

struct outcome {
    int status;
    std::string out;
    std::string err;
};

outcome run(std::vector<std::string> kept, const std::string& answers = "", uid_t euid = 0) {
    kept.insert(kept.begin(), "partweave");
    std::vector<char*> argv;
    for (auto& w : kept) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string input = answers + '\0';
    std::FILE* in = fmemopen(input.data(), answers.empty() ? 1 : answers.size(), "r");
    if (answers.empty()) std::fgetc(in);
    captured out, err;
    const partweave::console io{in, out.stream(), err.stream()};
    const int status = partweave::run(static_cast<int>(argv.size()) - 1, argv.data(), io, euid);
    std::fclose(in);
    return {status, out.text(), err.text()};
}

// EFI system partition, an empty entry, HFS+, and a fifth entry.
std::vector<std::uint8_t> sample_disk() {
    auto image = gpt_image({{efi_guid, 40, 409639},
                            {nullptr, 0, 0},
                            {hfs_guid, 409640, 1000000},
                            {linux_guid, 1000001, 1100000},
                            {basic_data_guid, 1100001, 1200000}});
    image.resize(2048 * 512);
    return image;
}

const char sample_gpt_listing[] =
    "        40      409600      1  GPT part - C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
    "    409640      590361      2  GPT part - 48465300-0000-11AA-AA11-00306543ECAC\n"
    "   1000001      100000      3  GPT part - 0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"
    "   1100001      100000      4  GPT part - EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";

const char sample_target_rows[] =
    " 1: EE    0   0   2 -   25 127  14 [         1 -     409639]\n"
    " 2: 00    0   0   0 -    0   0   0 [         0 -          0]\n"
    " 3: AF   25 127  15 -   62  63   2 [    409640 -     590361]\n"
    " 4: 00   62  63   3 -   68 120  21 [   1000001 -     100000]\n";

TEST(PartweaveRun, ReadOnlyRunPrintsListingsDifferencesAndVerdict) {
    temp_file disk(sample_disk());
    const auto r = run({disk.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, std::string(gpt_heading) + sample_gpt_listing + bios_heading +
                         empty_bios_rows +
                         "lba is different: 1 0\n"
                         "lba_size is different: 409639 0\n"
                         "start_sector is different: 2 0\n"
                         "end_head is different: 127 0\n"
                         "end_sector is different: 14 0\n"
                         "end_track is different: 25 0\n"
                         "type is different: ee 00\n"
                         "The GPT and BIOS partitions appear to be inconsistent with each other!\n"
                         "\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(disk.bytes(), sample_disk());
}

TEST(PartweaveRun, WrittenTableIsConsistentAndKeepsTheBootCode) {
    auto image = sample_disk();
    image[0] = 0xEB;
    image[445] = 0x90;
    temp_file disk(image);
    const auto w = run({"-wf", disk.path()});
    EXPECT_EQ(w.status, 0);
    EXPECT_NE(w.out.find(
                  std::string("-----------------New Partition Table to write------------------\n"
                              "---------------------------------------------------------------\n") +
                  bios_heading + sample_target_rows + "\n"),
              std::string::npos);
    const auto written = disk.bytes();
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 446, image.begin()));
    EXPECT_TRUE(std::equal(written.begin() + 512, written.end(), image.begin() + 512));

    const auto r = run({disk.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(
        r.out.find(std::string(bios_heading) + sample_target_rows +
                   "The GPT and BIOS partitions appear to be consistent with each other.\n\n"),
        std::string::npos);
}

TEST(PartweaveRun, UsageErrorsEndWith255) {
    temp_file disk(sample_disk());
    struct {
        std::vector<std::string> words;
        std::string before_usage;
    } cases[] = {
        {{"-h", disk.path()}, ""},
        {{"-v"}, ""},
        {{}, ""},
        {{"-z", disk.path()}, ""},
        {{"-a"}, ""},
        {{"-w", "-u", disk.path()}, ""},
        {{"-w", "-u", "-a", "5", disk.path()},
         "You're attempting to flag an unsupported partition (5)!\n"},
    };
    for (const auto& c : cases) {
        const auto r = run(c.words);
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.before_usage + usage_text);
    }
    EXPECT_EQ(disk.bytes(), sample_disk());
}

TEST(PartweaveRun, OnlyRootMayRunButUsageComesFirst) {
    temp_file disk(sample_disk());
    EXPECT_EQ(run({disk.path()}, "", 1000).out, "partweave must be run as root\n");
    EXPECT_EQ(run({disk.path()}, "", 1000).status, 255);
    EXPECT_EQ(run({}, "", 1000).out, usage_text);
}

TEST(PartweaveRun, UnsupportedFlagValuesAreReportedAndIgnored) {
    auto image = sample_disk();
    image[446 + 32] = 0x80;  // the disk marks entry 3 active
    struct {
        std::vector<std::string> flags;
        std::string messages;
        char active_mark;  // row whose mark is '*' in the new table, '0' for none
    } cases[] = {
        {{"-a", "0"}, "You're attempting to flag an unsupported partition (0)!\n", '3'},
        {{"-a", "5"}, "You're attempting to flag an unsupported partition (5)!\n", '3'},
        {{"-a", "x"}, "You're attempting to flag an unsupported partition (0)!\n", '3'},
        {{"-a", "3", "-a", "7"}, "You're attempting to flag an unsupported partition (7)!\n", '3'},
        {{"-a", "3", "-a", "1"}, "", '1'},
        // Numbers beyond an int never wrap round to a partition number.
        {{"-a", "4294967297"},
         "You're attempting to flag an unsupported partition (2147483647)!\n",
         '3'},
        {{"-a", "-4294967295"},
         "You're attempting to flag an unsupported partition (-2147483648)!\n",
         '3'},
        {{"-a2"}, "", '0'},  // entry 2 is empty: nothing is active
    };
    for (const auto& c : cases) {
        temp_file disk(image);
        std::vector<std::string> words = c.flags;
        words.push_back("-wf");
        words.push_back(disk.path());
        const auto r = run(words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, c.messages.size()), c.messages);
        const auto written = disk.bytes();
        for (int n = 1; n <= 4; ++n) {
            const bool marked = written[446 + 16 * (n - 1)] == 0x80;
            EXPECT_EQ(marked, c.active_mark == '0' + n) << "entry " << n;
        }
    }
}

TEST(PartweaveRun, VerboseLinesComeBeforeEachStep) {
    temp_file disk(sample_disk());
    const auto r = run({"-v", disk.path(), "/second/operand/is/ignored"});
    EXPECT_EQ(r.status, 0);
    const std::string expected_start =
        "VERBOSE: Opening device\n"
        "VERBOSE: Reading BIOS partition table\n"
        "VERBOSE: Reading GPT Header\n"
        "VERBOSE: Reading GPT\n"
        "VERBOSE: printing GPT\n" +
        std::string(gpt_heading) + sample_gpt_listing + "VERBOSE: printing bios header\n" +
        bios_heading + empty_bios_rows +
        "VERBOSE: comparing bios partition with what it should be\n";
    EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start);
    EXPECT_EQ(run({disk.path()}).out.find("VERBOSE"), std::string::npos);
}

TEST(PartweaveRun, RefusesDisksWithoutAReadableGpt) {
    auto no_gpt = sample_disk();
    std::fill(no_gpt.begin() + 512, no_gpt.begin() + 1024, 0);
    auto absurd = sample_disk();
    put(absurd, 512 + 80, 16385, 4);
    auto far_entries = sample_disk();
    put(far_entries, 512 + 72, 0xFFFFFFFFFFFFFFFFull, 8);
    auto truncated = sample_disk();
    truncated.resize(1024 + 3 * 128 + 10);
    struct {
        std::vector<std::uint8_t> image;
        std::string out, err;
    } cases[] = {
        {no_gpt,
         "Invalid GPT signature. Make sure this disk uses the GPT partitioning scheme.  "
         "Signature: 00000000\n",
         ""},
        {absurd, "",
         "The GPT header announces 16385 partition entries; more than 16384 are not read.\n"},
        {far_entries, "",
         "Could not read the GPT partition entries (sector 18446744073709551615) from DISK: the "
         "disk "
         "ends before it; nothing was written.\n"},
        {truncated, "",
         "Could not read GPT partition entry 4 from DISK: the disk ends before it; nothing was "
         "written.\n"},
        {std::vector<std::uint8_t>(700, 0), "",
         "Could not read the GPT header (sector 1) from DISK: the disk ends before it; nothing was "
         "written.\n"},
    };
    for (auto& c : cases) {
        temp_file disk(c.image);
        const auto r = run({"-wf", disk.path()});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
        std::string err = c.err;
        if (auto at = err.find("DISK"); at != std::string::npos) err.replace(at, 4, disk.path());
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(disk.bytes(), c.image);
    }
    const auto missing = run({"/nonexistent/disk"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, "Error while opening file: No such file or directory\n");
}

TEST(PartweaveRun, PartitionsBeyond32BitSectorsAreShownButNeverWritten) {
    const std::uint64_t big = (std::uint64_t{1} << 32) + 2048;
    auto image = gpt_image({{efi_guid, 40, 409639}, {hfs_guid, big, big + 999}});
    image.resize(2048 * 512);
    temp_file disk(image);
    const auto r = run({"-wf", "-a", "2", disk.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("4294969344        1000      2  GPT part - 48465300"), std::string::npos);
    EXPECT_NE(r.out.find("appear to be inconsistent"), std::string::npos);
    EXPECT_EQ(r.out.find("New Partition Table"), std::string::npos);
    EXPECT_EQ(r.err,
              "Warning: GPT entry 2 (sectors 4294969344 to 4294970343) lies beyond what a BIOS "
              "partition table can describe.\n"
              "Not writing: GPT entry 2 cannot be described by a BIOS partition table.\n");
    EXPECT_EQ(disk.bytes(), image);
}

TEST(PartweaveRun, BootCodeFileProblemsWriteNothing) {
    temp_file disk(sample_disk());
    const kit_test::ScratchFolder scratch;
    const std::string& folder = scratch.path();
    struct {
        std::string path, err;
    } cases[] = {
        {std::string(folder) + "/missing", "error opening mbr file.: No such file or directory\n"},
        {folder, "error reading mbr file.: Is a directory\n"},
    };
    for (const auto& c : cases) {
        const auto r = run({"-wf", "-m", c.path, disk.path()});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.err, c.err);
        EXPECT_EQ(disk.bytes(), sample_disk());
    }
    // Without -w the file is never opened.
    EXPECT_EQ(run({"-m", std::string(folder) + "/missing", disk.path()}).status, 0);
}

TEST(PartweaveRun, StartSectorUpdateNeedsAPartition) {
    temp_file disk(sample_disk());
    const auto r = run({"-wfu", "-a", "2", disk.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "update_start_sector: GPT entry 2 is empty; there is no boot sector to update.\n");
    EXPECT_EQ(disk.bytes(), sample_disk());
    // -u without -w does nothing.
    EXPECT_EQ(run({"-u", disk.path()}).status, 0);
    EXPECT_EQ(disk.bytes(), sample_disk());
}

TEST(PartweaveRun, StartSectorIsNeverWrittenIntoTheTablesThemselves) {
    // A partition said to begin at the MBR, the GPT header or the entry
    // array (sector 2 here) has no boot sector of its own.
    for (const std::uint64_t first : {0, 1, 2}) {
        auto image = gpt_image({{basic_data_guid, first, 99}});
        image.resize(100 * 512);
        temp_file disk(image);
        const auto r = run({"-wfu", "-a", "1", disk.path()});
        EXPECT_EQ(r.status, 255) << first;
        EXPECT_EQ(r.err, "update_start_sector: GPT entry 1 begins at sector " +
                             std::to_string(first) +
                             ", inside the partition tables; there is no boot sector to update.\n");
        EXPECT_EQ(disk.bytes(), image) << first;
    }
}

TEST(PartweaveRun, StartSectorGoesIntoThePartitionOfAnImage) {
    auto image = gpt_image({{efi_guid, 40, 99}, {basic_data_guid, 100, 199}});
    image.resize(200 * 512);
    temp_file disk(image);
    const auto r = run({"-wfu", "-a", "2", disk.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("consistent with each other!\nSuccessfully updated start sector offset\n\n"
                         "---------------------------------------------------------------\n"),
              std::string::npos);
    const auto written = disk.bytes();
    EXPECT_EQ(written[100 * 512 + 28], 100);
    EXPECT_EQ(written[100 * 512 + 29], 0);
    EXPECT_EQ(written[446 + 16], 0x80);
}

TEST(PartweaveRun, StartSectorOfAPartitionPastTheImageEndIsNotWritten) {
    auto image = gpt_image({{efi_guid, 40, 99}, {basic_data_guid, 100, 199}});
    image.resize(100 * 512);  // partition 2 would begin where the image ends
    temp_file disk(image);
    const auto r = run({"-wfu", "-a", "2", disk.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("Successfully updated"), std::string::npos);
    EXPECT_EQ(r.err, "Failed to write 4 byte start sector: No space left on device\n");
    const auto written = disk.bytes();
    EXPECT_EQ(written.size(), image.size());  // the image does not grow
    EXPECT_EQ(written[446 + 16], 0x80);       // the table is still written
}

}  // namespace
