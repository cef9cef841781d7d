/*
 * Tests the file helpers in a fresh temporary directory per test, using relative paths. It checks
 * what mode a written file ends up with, how fileExists tells a missing path from one it cannot
 * resolve, and how moveSyncedFile replaces a target on the same or another file system. It also
 * checks what MappedFile shows of a file's bytes, before and after pages are given back.
 */
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "platform/errors.h"
#include "platform/files.h"
#include "tests/support/temp_dir.h"

namespace velmora {
namespace {

using std::filesystem::perms;

// Follows symlinks, as std::filesystem::status does, and keeps only the permission bits, so the
// file type never affects a comparison.
perms permissionsOf(const std::string& path) {
  return std::filesystem::status(path).permissions();
}

class FileModes : public testing::TempDirTest {};

TEST_F(FileModes, NewFileGetsTheUmaskDefault) {
  // A stream-made file shows what the process umask yields for a new file, such as 0644 under
  // umask 022. writeWithDirs must match it.
  std::ofstream("reference") << "x";
  writeWithDirs("new.txt", "x");
  EXPECT_EQ(permissionsOf("new.txt"), permissionsOf("reference"));
}

TEST_F(FileModes, ReplacedFileKeepsItsMode) {
  // Each round writes over the previous round's file, so even the first write of a round replaces
  // an existing file.
  for (const unsigned mode : {0600u, 0640u, 0604u}) {
    writeWithDirs("kept.txt", "old");
    std::filesystem::permissions("kept.txt", perms(mode));
    writeWithDirs("kept.txt", "new");
    // Streaming std::oct makes a failure show the mode as 640 rather than its decimal value 416.
    EXPECT_EQ(permissionsOf("kept.txt"), perms(mode)) << std::oct << mode;
    EXPECT_EQ(readWholeFile("kept.txt"), "new");
  }
}

TEST_F(FileModes, GivenModeWinsForNewAndReplacedFiles) {
  // The directory a does not exist yet, so this also covers a mode given while writeWithDirs
  // creates the parents.
  writeWithDirs("a/private.txt", "x", OWNER_ONLY_FILE_MODE);
  EXPECT_EQ(permissionsOf("a/private.txt"), perms(0600));
  // Widening the file to 0644 first shows that writeWholeFile applies the given mode to an
  // existing file, unlike the two-argument write, which keeps the old mode.
  std::filesystem::permissions("a/private.txt", perms(0644));
  writeWholeFile("a/private.txt", "y", OWNER_ONLY_FILE_MODE);
  EXPECT_EQ(permissionsOf("a/private.txt"), perms(0600));
}

TEST_F(FileModes, ProcessUmaskIsLeftAlone) {
  // umask returns the previous mask, so before saves the runner's mask. The second call restores
  // it and returns the mask in force during the write, which must still be 027.
  const mode_t before = ::umask(027);
  writeWithDirs("masked.txt", "x");
  const mode_t during = ::umask(before);
  EXPECT_EQ(during, 027u);
  // 0666 with the 027 bits cleared gives 0640.
  EXPECT_EQ(permissionsOf("masked.txt"), perms(0640));
}

class FileExistence : public testing::TempDirTest {};

TEST_F(FileExistence, OnlyAMissingPathCountsAsAbsent) {
  writeWithDirs("file", "x");
  // Two links naming each other form a loop, so resolving anything through loop-a fails with an
  // error rather than with not found.
  std::filesystem::create_symlink("loop-b", "loop-a");
  std::filesystem::create_symlink("loop-a", "loop-b");
  EXPECT_TRUE(fileExists("file"));
  EXPECT_FALSE(fileExists("absent"));
  EXPECT_FALSE(fileExists("file/inner"));  // a file on the way: nothing can be there
  for (const std::string& unreadable :
       {std::string("loop-a/inner"), std::string(5000, 'n') + "/x"}) {
    // A 5000-character component exceeds common name limits. Like the loop, it must throw
    // FileError instead of reporting the path absent.
    try {
      fileExists(unreadable);
      FAIL() << "no error for " << unreadable.substr(0, 20);
    } catch (const FileError& error) {
      // The message must carry the path, matched by its first six characters.
      EXPECT_NE(std::string(error.what()).find(unreadable.substr(0, 6)), std::string::npos);
    }
  }
}

class MovedAndMappedFiles : public testing::TempDirTest {};

TEST_F(MovedAndMappedFiles, AMovedFileTakesItsPlaceWithTheGivenMode) {
  writeWithDirs("spool", "new text");
  // The source gets 0644, so a 0600 target can only come from the mode passed to the move.
  std::filesystem::permissions("spool", perms(0644));
  writeWithDirs("kept", "old text");
  moveSyncedFile("spool", "kept", OWNER_ONLY_FILE_MODE);
  EXPECT_FALSE(fileExists("spool"));
  EXPECT_EQ(readWholeFile("kept"), "new text");
  EXPECT_EQ(permissionsOf("kept"), perms(0600));
  // With the source gone, a second move must throw and leave the target's content as it was.
  EXPECT_THROW(moveSyncedFile("spool", "kept", OWNER_ONLY_FILE_MODE), FileError);
  EXPECT_EQ(readWholeFile("kept"), "new text");
}

TEST_F(MovedAndMappedFiles, AFileFromAnotherFileSystemIsCopiedAndRemoved) {
  struct stat here {};
  struct stat shared {};
  // Runs only when /dev/shm lies on another device than the test directory, where a plain rename
  // cannot move the file and the copy path is taken.
  if (::stat(".", &here) != 0 || ::stat("/dev/shm", &shared) != 0 || here.st_dev == shared.st_dev) {
    GTEST_SKIP() << "no second file system at /dev/shm";
  }
  // /dev/shm is shared by all processes, so the temporary directory's own name makes the source
  // path unique.
  const std::string source = "/dev/shm/velmora-moved-" + directory().filename().string();
  writeWholeFile(source, std::string(300000, 'x') + "end");
  moveSyncedFile(source, "moved", OWNER_ONLY_FILE_MODE);
  EXPECT_FALSE(fileExists(source));
  EXPECT_EQ(readWholeFile("moved"), std::string(300000, 'x') + "end");
  EXPECT_EQ(permissionsOf("moved"), perms(0600));
}

TEST_F(MovedAndMappedFiles, AMappedFileShowsItsBytes) {
  // The zero and 0xff bytes check that the mapping is shown as raw bytes with its full length. The
  // length argument keeps the zero byte in the string.
  const std::string bytes = std::string("a\0b\xff", 4) + std::string(70000, 'z');
  writeWithDirs("mapped", bytes);
  writeWithDirs("empty", "");
  EXPECT_EQ(MappedFile("mapped").text(), bytes);
  EXPECT_EQ(MappedFile("empty").text(), "");
  std::filesystem::create_directory("folder");
  // A missing path and a directory must both throw at construction.
  for (const char* unusable : {"absent", "folder"}) {
    EXPECT_THROW(MappedFile{unusable}, FileError) << unusable;
  }
}

TEST_F(MovedAndMappedFiles, PagesGivenBackReadTheFileAgain) {
  std::string bytes;
  // Comma-separated counters make each stretch of the file distinct, so a page read back from the
  // wrong place, or as zeros, would differ.
  for (int i = 0; bytes.size() < 300000; ++i) {
    bytes += std::to_string(i) + ",";
  }
  writeWithDirs("mapped", bytes);
  const MappedFile mapped("mapped");
  EXPECT_EQ(mapped.text(), bytes);
  // The offsets cover the start, the middle, exactly the end and twice the end. After each release
  // on the const mapping, the whole text must still read back.
  for (const std::size_t offset :
       {std::size_t{0}, std::size_t{100}, std::size_t{150000}, bytes.size(), bytes.size() * 2}) {
    mapped.releaseBefore(offset);
    EXPECT_EQ(mapped.text(), bytes) << offset;
  }
  writeWithDirs("empty", "");
  const MappedFile empty("empty");
  // An offset past the end of an empty mapping must do no harm.
  empty.releaseBefore(10);
  EXPECT_EQ(empty.text(), "");
}

}  // namespace
}  // namespace velmora
