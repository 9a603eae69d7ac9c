/*
 * Runs the partweave command in-process through kit::partweave::run and checks what it returns:
 * its exit status, the exact text on its two streams and the bytes left on the disk. Each call
 * gets an argument list, a stream of typed answers and an effective user id. Disks are GPT images
 * built by the image.h helpers and written to temporary files, which may go on as a hole so that a
 * small buffer stands for a large disk. Most tests end by comparing the disk with the image it
 * came from, so every refused or failed run must leave each byte as it was. The constant texts are
 * the headings and listings the program prints, and tests join them into whole expected outputs.
 */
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

// Printed on the output stream after any usage message, and every usage error in these tests ends
// with status 255 and this text as the last of the output.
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

// The GPT listing starts with this heading; the rows that follow give start, size (last minus
// first plus one) and a listing index.
const char gpt_heading[] =
    " -------------------------------------- GPT ----------------------------------\n"
    "      start       size  index  contents\n";

// The BIOS table listing starts with this heading and is followed by four rows, one per MBR entry.
const char bios_heading[] =
    "\n\n"
    " ----------------------------- BIOS Partition Table--------------------------\n"
    " #: id  cyl  hd sec -  cyl  hd sec [     start -       size]\n"
    "------------------------------------------------------------------------\n";

// Four all-zero rows of 61 characters each, newline included, so substr(122) gives rows 3 and 4
// alone.
const char empty_bios_rows[] =
    " 1: 00    0   0   0 -    0   0   0 [         0 -          0]\n"
    " 2: 00    0   0   0 -    0   0   0 [         0 -          0]\n"
    " 3: 00    0   0   0 -    0   0   0 [         0 -          0]\n"
    " 4: 00    0   0   0 -    0   0   0 [         0 -          0]\n";

// The run's exit status and the text captured from its output and error streams.
struct outcome {
    int status;
    std::string out;
    std::string err;
};

// Puts the program name in front, so argc counts it but not the closing null pointer. argv points
// into the strings of the by-value copy `kept`, which lives until run returns.
outcome run(std::vector<std::string> kept, const std::string& answers = "", uid_t euid = 0) {
    kept.insert(kept.begin(), "partweave");
    std::vector<char*> argv;
    for (auto& w : kept) argv.push_back(w.data());
    argv.push_back(nullptr);
    std::string input = answers + '\0';
    // The stream is always opened over at least one byte. With no answers, the single NUL is read
    // away at once, so the first question meets end of file.
    std::FILE* in = fmemopen(input.data(), answers.empty() ? 1 : answers.size(), "r");
    if (answers.empty()) std::fgetc(in);
    captured out, err;
    // euid defaults to 0, so runs count as root unless a test passes another id.
    const int status = kit::partweave::run(static_cast<int>(argv.size()) - 1, argv.data(), in, euid,
                                           out.stream(), err.stream());
    std::fclose(in);
    return {status, out.text(), err.text()};
}

// EFI system partition, an empty entry, HFS+, and a fifth entry.
std::vector<std::uint8_t> sample_disk() {
    // The second entry is empty. The fourth has a type in no row of the type table. The fifth lies
    // past the four rows a BIOS table holds.
    auto image = gpt_image({{efi_guid, 40, 409639},
                            {nullptr, 0, 0},
                            {hfs_guid, 409640, 1000000},
                            {linux_guid, 1000001, 1100000},
                            {basic_data_guid, 1100001, 1200000}});
    // Only 2048 sectors are kept as bytes; temp_file extends the file with a hole to sample_size.
    image.resize(2048 * 512);
    return image;
}

// The sample disk is large enough for its last partition; only its first
// sectors are bytes of its own, the rest a hole.
constexpr std::uint64_t sample_size = 1200001ull * 512;
// The part of the disk that tests read back to prove nothing was written.
constexpr std::size_t sample_head = 2048 * 512;

// Sizes are last minus first plus one: 409639 - 40 + 1 = 409600 and 1000000 - 409640 + 1 = 590361.
// The empty entry is not listed, and the index column counts only the listed entries (1 to 4 for
// GPT entries 1, 3, 4, 5).
const char sample_gpt_listing[] =
    "        40      409600      1  GPT part - C12A7328-F81F-11D2-BA4B-00A0C93EC93B\n"
    "    409640      590361      2  GPT part - 48465300-0000-11AA-AA11-00306543ECAC\n"
    "   1000001      100000      3  GPT part - 0FC63DAF-8483-4772-8E79-3D69D8477DE4\n"
    "   1100001      100000      4  GPT part - EBD0A0A2-B9E5-4433-87C0-68B6B72699C7\n";

// The table built from sample_disk. Row 1 is type EE from sector 1 to the end of the first
// partition (409639 sectors). Row 2 stays empty like GPT entry 2. Row 3 gets type AF for the HFS+
// entry. Row 4 keeps type 00 because its GUID has no row in the type table.
const char sample_target_rows[] =
    " 1: EE    0   0   2 -   25 127  14 [         1 -     409639]\n"
    " 2: 00    0   0   0 -    0   0   0 [         0 -          0]\n"
    " 3: AF   25 127  15 -   62  63   2 [    409640 -     590361]\n"
    " 4: 00   62  63   3 -   68 120  21 [   1000001 -     100000]\n";

// The disk's own MBR is empty, so the comparison prints the differing fields (here those of row 1)
// and then the inconsistent verdict. The status is still 0, since reporting is not failing.
TEST(PartweaveRun, ReadOnlyRunPrintsListingsDifferencesAndVerdict) {
    temp_file disk(sample_disk(), sample_size);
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
    // Without -w, the first 2048 sectors must come back exactly as built.
    EXPECT_EQ(disk.bytes(sample_head), sample_disk());
}

// Bytes 0 and 445 are the ends of the boot code area, which is set so that a change to any of
// bytes 0 to 445 would show.
TEST(PartweaveRun, WrittenTableIsConsistentAndKeepsTheBootCode) {
    auto image = sample_disk();
    image[0] = 0xEB;
    image[445] = 0x90;
    temp_file disk(image, sample_size);
    // -f skips every question, so no answers are needed.
    const auto w = run({"-wf", disk.path()});
    EXPECT_EQ(w.status, 0);
    EXPECT_NE(w.out.find(
                  std::string("-----------------New Partition Table to write------------------\n"
                              "---------------------------------------------------------------\n") +
                  bios_heading + sample_target_rows + "\n"),
              std::string::npos);
    const auto written = disk.bytes(sample_head);
    // The boot code (bytes 0 to 445) and everything from sector 1 on are kept. Only the table and
    // signature bytes 446 to 511 may change.
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + 446, image.begin()));
    EXPECT_TRUE(std::equal(written.begin() + 512, written.end(), image.begin() + 512));

    // Read back, the disk's table now matches the one built from the GPT, row for row.
    const auto r = run({disk.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(
        r.out.find(std::string(bios_heading) + sample_target_rows +
                   "The GPT and BIOS partitions appear to be consistent with each other.\n\n"),
        std::string::npos);
}

// The cases are -h, no disk, an unknown option, -a with no value, -u with -w but no -a, and -a out
// of range. Only the last prints a message before the usage text.
TEST(PartweaveRun, UsageErrorsEndWith255) {
    temp_file disk(sample_disk(), sample_size);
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
    // No usage error touches the disk.
    EXPECT_EQ(disk.bytes(sample_head), sample_disk());
}

// The root check comes after argument parsing: a non-root user with a valid disk operand gets the
// root message, but with no arguments gets usage.
TEST(PartweaveRun, OnlyRootMayRunButUsageComesFirst) {
    temp_file disk(sample_disk(), sample_size);
    EXPECT_EQ(run({disk.path()}, "", 1000).out, "partweave must be run as root\n");
    EXPECT_EQ(run({disk.path()}, "", 1000).status, 255);
    EXPECT_EQ(run({}, "", 1000).out, usage_text);
}

TEST(PartweaveRun, UnsupportedFlagValuesAreReportedAndIgnored) {
    auto image = sample_disk();
    // Entry 3 of sector 0 sits at 446 + 16 * 2 = 478; its status byte 0x80 marks it active.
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
        temp_file disk(image, sample_size);
        std::vector<std::string> words = c.flags;
        words.push_back("-wf");
        words.push_back(disk.path());
        const auto r = run(words);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out.substr(0, c.messages.size()), c.messages);
        // Only sector 0 is read: each entry's status byte tells which one is marked.
        const auto written = disk.bytes(512);
        for (int n = 1; n <= 4; ++n) {
            const bool marked = written[446 + 16 * (n - 1)] == 0x80;
            EXPECT_EQ(marked, c.active_mark == '0' + n) << "entry " << n;
        }
    }
}

TEST(PartweaveRun, VerboseLinesComeBeforeEachStep) {
    temp_file disk(sample_disk(), sample_size);
    // The second operand is ignored and changes neither status nor output.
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
    // Each VERBOSE line comes just before the output of the step it names.
    EXPECT_EQ(r.out.substr(0, expected_start.size()), expected_start);
    // Without -v, no VERBOSE line appears at all.
    EXPECT_EQ(run({disk.path()}).out.find("VERBOSE"), std::string::npos);
}

TEST(PartweaveRun, RefusesDisksWithoutAReadableGpt) {
    auto no_gpt = sample_disk();
    std::fill(no_gpt.begin() + 512, no_gpt.begin() + 1024, 0);
    auto absurd = sample_disk();
    // 16385 is one more than the most entries read; the header is resealed so only that limit
    // trips.
    put(absurd, 512 + 80, 16385, 4);
    seal(absurd, 512);
    auto far_entries = sample_disk();
    // An entry array at the largest sector number, beyond any disk; resealed so the CRC still
    // matches.
    put(far_entries, 512 + 72, 0xFFFFFFFFFFFFFFFFull, 8);
    seal(far_entries, 512);
    // Entries too short to be entries: nothing of them can be listed.
    auto short_entries = gpt_image({{hfs_guid, 100, 199}, {basic_data_guid, 200, 299}});
    // The entry size is set to 64 and resealed, below the 128 to 4096 bytes that are read.
    put(short_entries, 512 + 84, 64, 4);
    seal(short_entries, 512);
    auto truncated = sample_disk();
    // The image ends 10 bytes into entry 4, which starts at 1024 + 3 * 128, so entries 1 to 3 are
    // read and entry 4 is not.
    truncated.resize(1024 + 3 * 128 + 10);
    struct {
        std::vector<std::uint8_t> image;
        // The signature fault goes to the output stream; the other faults go to the error stream
        // and name the disk path, put in for "DISK" below.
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
        {short_entries, "",
         "The GPT header gives its partition entries 64 bytes each; entries of 128 to 4096 bytes "
         "are read.\n"},
    };
    for (auto& c : cases) {
        // No size is given, so the file is exactly the image and the whole of it is compared
        // afterwards.
        temp_file disk(c.image);
        const auto r = run({"-wf", disk.path()});
        EXPECT_EQ(r.status, 255);
        EXPECT_EQ(r.out, c.out);
        std::string err = c.err;
        if (auto at = err.find("DISK"); at != std::string::npos) err.replace(at, 4, disk.path());
        EXPECT_EQ(r.err, err);
        EXPECT_EQ(disk.bytes(), c.image);
    }
    // A disk that cannot be opened also ends with 255 and the system's error text.
    const auto missing = run({"/nonexistent/disk"});
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, "Error while opening file: No such file or directory\n");
}

TEST(PartweaveRun, PartitionsBeyond32BitSectorsAreShownButNeverWritten) {
    // 2^32 + 2048 = 4294969344, one sector number past what 32 bits hold plus 2047, so the entry
    // cannot go in a BIOS table.
    const std::uint64_t big = (std::uint64_t{1} << 32) + 2048;
    auto image = gpt_image({{efi_guid, 40, 409639}, {hfs_guid, big, big + 999}});
    image.resize(2048 * 512);
    temp_file disk(image, (big + 1000) * 512);  // sparse: the partition lies on the disk
    const auto r = run({"-wf", "-a", "2", disk.path()});
    // The entry is listed with size 1000 and a warning; with -w the run is refused before any new
    // table is shown.
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.out.find("4294969344        1000      2  GPT part - 48465300"), std::string::npos);
    EXPECT_NE(r.out.find("appear to be inconsistent"), std::string::npos);
    EXPECT_EQ(r.out.find("New Partition Table"), std::string::npos);
    EXPECT_EQ(r.err,
              "Warning: GPT entry 2 (sectors 4294969344 to 4294970343) lies beyond what a BIOS "
              "partition table can describe.\n"
              "Not writing: GPT entry 2 cannot be described by a BIOS partition table.\n");
    // Only the stored head is compared, since the rest of the file is a hole.
    EXPECT_EQ(disk.bytes(image.size()), image);
}

TEST(PartweaveRun, BootCodeFileProblemsWriteNothing) {
    temp_file disk(sample_disk(), sample_size);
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
        EXPECT_EQ(disk.bytes(sample_head), sample_disk());
    }
    // Without -w the file is never opened.
    EXPECT_EQ(run({"-m", std::string(folder) + "/missing", disk.path()}).status, 0);
}

TEST(PartweaveRun, StartSectorUpdateNeedsAPartition) {
    temp_file disk(sample_disk(), sample_size);
    // Entry 2 of sample_disk is empty, so there is no boot sector for -u to change, and nothing at
    // all is written.
    const auto r = run({"-wfu", "-a", "2", disk.path()});
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err,
              "update_start_sector: GPT entry 2 is empty; there is no boot sector to update.\n");
    EXPECT_EQ(disk.bytes(sample_head), sample_disk());
    // -u without -w does nothing.
    EXPECT_EQ(run({"-u", disk.path()}).status, 0);
    EXPECT_EQ(disk.bytes(sample_head), sample_disk());
}

TEST(PartweaveRun, StartSectorIsNeverWrittenIntoTheTablesThemselves) {
    // A partition said to begin at the MBR, the GPT header or the entry
    // array (sector 2 here) has no boot sector of its own.
    for (const std::uint64_t first : {0, 1, 2}) {
        auto image = gpt_image({{basic_data_guid, first, 99}});
        // 100 sectors, so a partition ending at 99 is inside the disk and only its start is at
        // fault.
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
    // Entry 2's boot sector is sector 100, and -a 2 marks entry 2 active.
    const auto r = run({"-wfu", "-a", "2", disk.path()});
    EXPECT_EQ(r.status, 0);
    // Once the new table has been shown, after its last row.
    const std::string end = "[       100 -        100]\n" +
                            std::string(empty_bios_rows).substr(122) +
                            "Successfully updated start sector offset\n";
    EXPECT_NE(r.out.find("New Partition Table"), std::string::npos);
    ASSERT_GE(r.out.size(), end.size());
    EXPECT_EQ(r.out.substr(r.out.size() - end.size()), end);
    const auto written = disk.bytes();
    // Bytes 28 and 29 of sector 100 hold 100 and 0, the partition's first sector, least
    // significant byte first.
    EXPECT_EQ(written[100 * 512 + 28], 100);
    EXPECT_EQ(written[100 * 512 + 29], 0);
    EXPECT_EQ(written[446 + 16], 0x80);
}

// A 256-sector disk with an EFI system partition and a basic data partition.
constexpr std::uint64_t small_sectors = 256;
// Callers may pass other entries or an entry size; the image is always padded to 256 sectors.
std::vector<std::uint8_t> small_disk(const std::vector<part>& parts = {{efi_guid, 40, 99},
                                                                       {basic_data_guid, 100, 199}},
                                     std::size_t entry_size = 128) {
    auto image = gpt_image(parts, -1, entry_size);
    image.resize(small_sectors * 512);
    return image;
}

// The backup GPT written into the disk's last sectors.
std::vector<std::uint8_t> with_backup(std::vector<std::uint8_t> image) {
    // For two 128-byte entries the array needs one sector. The backup header goes in sector 255
    // and its array in sector 254, overwriting the image's last two sectors.
    const auto tail = backup_of(image, small_sectors);
    std::copy(tail.begin(), tail.end(), image.end() - static_cast<std::ptrdiff_t>(tail.size()));
    return image;
}

TEST(PartweaveRun, NothingIsWrittenBeforeEveryQuestionIsAnswered) {
    // Partition 2's boot sector is sector 100; both copies of sector 0 and
    // of it must stay as they were after any "no".
    const auto image = small_disk();
    const kit_test::ScratchFolder scratch;
    struct {
        std::vector<std::string> words;
        std::string answers;
        bool lock;  // another process holds the disk: exclusive opens fail
        int status;
        // The text the output must end with, checking which question got the last answer.
        std::string out_end;
    } cases[] = {
        {{"-w", "-u", "-a", "2"}, "n", false, 255, "<y/n> Exiting without writing"},
        {{"-w", "-u", "-a", "2"},
         "y n",
         true,
         255,
         "Cannot get exclusive access to DISK.  You'll need to reboot if you choose to continue.  "
         "Continue? <y/n> exiting without writing"},
        // The boot sector was agreed to, the table was not: neither is written.
        {{"-w", "-u", "-a", "2"}, "y y n", true, 255, "Continue? <y/n> exiting without writing"},
        {{"-w", "-u", "-a", "2", "-m", scratch / "missing"}, "y", false, 255, "<y/n> "},
        {{"-w", "-u", "-a", "2"}, "y", false, 0, "Successfully updated start sector offset\n"},
        {{"-w", "-u", "-a", "2"}, "y y y", true, 0, "Successfully updated start sector offset\n"},
    };
    for (const auto& c : cases) {
        temp_file disk(image);
        std::vector<std::string> words = c.words;
        words.push_back(disk.path());
        int held = -1;
        if (c.lock) {
            // A shared lock held through a separate open file, closed once the run is over so
            // later cases start unlocked.
            held = ::open(disk.path().c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_EQ(::flock(held, LOCK_SH), 0);
        }
        const auto r = run(words, c.answers);
        if (held >= 0) ::close(held);
        std::string out_end = c.out_end;
        if (auto at = out_end.find("DISK"); at != std::string::npos)
            out_end.replace(at, 4, disk.path());
        EXPECT_EQ(r.status, c.status) << c.answers;
        ASSERT_GE(r.out.size(), out_end.size());
        EXPECT_EQ(r.out.substr(r.out.size() - out_end.size()), out_end) << c.answers;
        const auto written = disk.bytes();
        const bool changed = written != image;
        // A run writes exactly when it succeeds: any refusal or failure leaves every byte as it
        // was.
        EXPECT_EQ(changed, c.status == 0) << c.answers;
        if (changed) {
            EXPECT_EQ(written[100 * 512 + 28], 100);
            EXPECT_EQ(written[446 + 16], 0x80);
        }
    }
}

// The sector 0 that a sound GPT of the small disk gives.
std::vector<std::uint8_t> sector_written_from(const std::vector<std::uint8_t>& image) {
    temp_file disk(image);
    EXPECT_EQ(run({"-wf", disk.path()}).status, 0);
    return disk.bytes(512);
}

TEST(PartweaveRun, GptsThatCannotBeRightAreListedButNeverWritten) {
    const auto corrupt_header = [](std::vector<std::uint8_t> image) {
        // Flipping a byte after sealing leaves the header CRC32 stale while the entries stay
        // readable.
        image[512 + 56] ^= 0xFF;  // a byte of the disk GUID
        return image;
    };
    const auto corrupt_array = [](std::vector<std::uint8_t> image) {
        // Entry 2's last sector changes without a reseal, so only the array CRC32 fails. The
        // listing shows 150 - 100 + 1 = 51.
        put(image, 1024 + 128 + 40, 150, 8);  // entry 2 now ends at 150
        return image;
    };
    const auto corrupt_backup_array = [](std::vector<std::uint8_t> image) {
        // In the with_backup layout the backup's array is sector 254, and byte 16 lies in its
        // first entry.
        image[(small_sectors - 2) * 512 + 16] ^= 0xFF;  // the backup's entry array
        return image;
    };
    auto unbounded = small_disk();
    // The count changes without a reseal, so the header CRC32 fails and its count is not believed.
    put(unbounded, 512 + 80, 16385, 4);  // and no longer sealed
    auto no_signature = with_backup(small_disk());
    // The backup is sound, yet a broken primary signature is refused without trying the backup.
    no_signature[512] = 'X';
    const std::string no_backup = "no sound backup GPT at sector 255.\n";

    struct {
        const char* name;
        std::vector<std::uint8_t> image;
        std::string listed;  // a line of the GPT listing, or "" for no listing
        std::string err;
    } cases[] = {
        {"reversed", small_disk({{efi_guid, 40, 99}, {basic_data_guid, 200, 100}}),
         "       200         -99      2  GPT part - EBD0A0A2",
         "Warning: GPT entry 2 ends at sector 100, before its first sector 200.\n"
         "Not writing: GPT entry 2 cannot be right.\n"},
        {"past the end", small_disk({{efi_guid, 40, 99}, {basic_data_guid, 100, 256}}),
         "       100         157      2  GPT part - EBD0A0A2",
         "Warning: GPT entry 2 (sectors 100 to 256) reaches past the end of the disk (256 "
         "sectors).\n"
         "Not writing: GPT entry 2 cannot be right.\n"},
        {"no entries", small_disk({}), "      start       size  index  contents\n\n",
         "Warning: The GPT header announces no partition entries.\n"
         "Not writing: a GPT without partition entries calls for no BIOS partition table.\n"},
        // Entries 256 bytes apart: the third is read where it is.
        {"256-byte entries",
         small_disk({{efi_guid, 40, 99}, {nullptr, 0, 0}, {basic_data_guid, 100, 199}}, 256),
         "       100         100      2  GPT part - EBD0A0A2",
         "Warning: The GPT's partition entries are 256 bytes each, not 128.\n"
         "Not writing: the GPT's partition entries are not 128 bytes each.\n"},
        {"header CRC32, no backup", corrupt_header(small_disk()),
         "        40          60      1  GPT part - C12A7328",
         "Warning: The GPT's header fails its CRC32 check, and there is " + no_backup +
             "Not writing: the GPT fails its CRC32 check.\n"},
        {"array CRC32, no backup", corrupt_array(small_disk()),
         "       100          51      2  GPT part - EBD0A0A2",
         "Warning: The GPT's partition entry array fails its CRC32 check, and there is " +
             no_backup + "Not writing: the GPT fails its CRC32 check.\n"},
        {"array CRC32, backup unsound too",
         corrupt_backup_array(corrupt_array(with_backup(small_disk()))),
         "       100          51      2  GPT part - EBD0A0A2",
         "Warning: The GPT's partition entry array fails its CRC32 check, and there is " +
             no_backup + "Not writing: the GPT fails its CRC32 check.\n"},
        // A header that fails its CRC32 names nothing that can be believed.
        {"header CRC32, unreadable", unbounded, "",
         "Warning: The GPT's header fails its CRC32 check, and there is " + no_backup +
             "The GPT header announces 16385 partition entries; more than 16384 are not read.\n"},
    };
    for (const auto& c : cases) {
        temp_file disk(c.image);
        const auto r = run({"-wf", disk.path()});
        EXPECT_EQ(r.status, 255) << c.name;
        EXPECT_EQ(r.err, c.err) << c.name;
        if (!c.listed.empty()) {
            EXPECT_NE(r.out.find(c.listed), std::string::npos) << c.name << "\n" << r.out;
            EXPECT_NE(r.out.find("appear to be inconsistent"), std::string::npos) << c.name;
        } else {
            // With no listing, the run prints nothing to the output stream.
            EXPECT_EQ(r.out, "") << c.name;
        }
        EXPECT_EQ(r.out.find("New Partition Table"), std::string::npos) << c.name;
        // Every case refuses with status 255 and leaves the whole file as it was.
        EXPECT_EQ(disk.bytes(), c.image) << c.name;
    }

    // Without -w the same disks are reported as a run that completed.
    temp_file reversed(cases[0].image);
    // Without -w the checks only warn, so the status is 0 and only the warning is on the error
    // stream.
    const auto r = run({reversed.path()});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "Warning: GPT entry 2 ends at sector 100, before its first sector 200.\n");

    // A primary header without the signature is no GPT, whatever the backup.
    temp_file unsigned_disk(no_signature);
    // The hex after "Signature:" is printed from the damaged header's signature bytes.
    const auto u = run({"-wf", unsigned_disk.path()});
    EXPECT_EQ(u.status, 255);
    EXPECT_EQ(u.out,
              "Invalid GPT signature. Make sure this disk uses the GPT partitioning scheme.  "
              "Signature: 5452415020494658\n");
    EXPECT_EQ(unsigned_disk.bytes(), no_signature);
}

TEST(PartweaveRun, SoundBackupStandsInForAPrimaryThatFailsItsCrc) {
    // The sound disk's own written sector 0 is what every case below must produce from its backup.
    const auto sound = with_backup(small_disk());
    const auto expected_sector = sector_written_from(sound);
    auto bad_header = sound;
    bad_header[512 + 56] ^= 0xFF;
    auto bad_array = sound;
    put(bad_array, 1024 + 128 + 40, 150, 8);
    const struct {
        const char* part;
        std::vector<std::uint8_t> image;
    } cases[] = {{"header", bad_header}, {"partition entry array", bad_array}};
    for (const auto& c : cases) {
        temp_file disk(c.image);
        // The backup is used for the listing and the new table, with a warning naming the failed
        // part. The GPT itself is left as it was.
        const auto r = run({"-wf", disk.path()});
        EXPECT_EQ(r.status, 0) << c.part;
        EXPECT_EQ(r.err, std::string("Warning: The primary GPT's ") + c.part +
                             " fails its CRC32 check; the backup GPT at sector 255 is used "
                             "instead (the GPT itself is not repaired).\n");
        // Entry 2 as the backup has it, not as the damaged primary does.
        EXPECT_NE(r.out.find("       100         100      2  GPT part - EBD0A0A2"),
                  std::string::npos)
            << c.part;
        const auto written = disk.bytes();
        EXPECT_EQ(std::vector<std::uint8_t>(written.begin(), written.begin() + 512),
                  expected_sector)
            << c.part;
        // Only sector 0 changes: the damaged primary stays damaged.
        EXPECT_TRUE(std::equal(written.begin() + 512, written.end(), c.image.begin() + 512))
            << c.part;
    }
}

TEST(PartweaveRun, NamesInMessagesHaveTheirControlCharactersEscaped) {
    const kit_test::ScratchFolder scratch;
    // The file name holds a newline and a BEL character.
    const std::string path = scratch / "a\nb\x07.img";
    std::FILE* f = std::fopen(path.c_str(), "w");
    // 700 zero bytes end inside sector 1, so the header read fails and the message names the file.
    std::fwrite(std::string(700, '\0').data(), 1, 700, f);
    std::fclose(f);
    const auto r = run({"-wf", path});
    EXPECT_EQ(r.status, 255);
    // Control characters come out as \n and \x07, so the path cannot break or hide the message
    // line.
    EXPECT_EQ(r.err, "Could not read the GPT header (sector 1) from " + scratch.path() +
                         "/a\\nb\\x07.img: the disk ends before it; nothing was written.\n");
}

}  // namespace
