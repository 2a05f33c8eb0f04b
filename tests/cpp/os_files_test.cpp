/*
 * Tests for the file and descriptor helpers. Each fixture test writes bytes to its own temporary
 * path with write and checks the variant that read_file or read_descriptor returns through
 * error_of. The cases cover UTF-8 checks across read chunks, size limits, cutting and head-only
 * keeping, a pipe with no known size, and the error codes for a missing file, a directory and a
 * full device.
 */
#include "kivo/os_files.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

using namespace kivo;
namespace fs = std::filesystem;

namespace {

class OsFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the current test's name keep concurrent runs and different tests from
    // sharing one file.
    file_ = fs::temp_directory_path() /
            ("kivo_os_files_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
  }
  // Failures never writes its file, so the path may be absent here; removing an absent path
  // returns false instead of throwing.
  void TearDown() override { fs::remove(file_); }
  void write(const std::string& bytes) { std::ofstream(file_, std::ios::binary) << bytes; }
  fs::path file_;
};

// A successful read maps to a default error_code, which converts to false, so
// ASSERT_FALSE(error_of(...)) checks for success and EXPECT_EQ can compare failures against
// std::errc values.
std::error_code error_of(const std::variant<FileContents, std::error_code>& read) {
  return std::holds_alternative<std::error_code>(read) ? std::get<std::error_code>(read)
                                                       : std::error_code();
}

TEST(OsErrorText, BuildsAndReadsBackTheNumber) {
  EXPECT_EQ(os_error_text(2), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error_number(os_error_text(27)), 27);
  // Empty text, text without the suffix, an empty or unclosed number, and a number followed by
  // other characters all yield 0.
  for (std::string_view text : {"", "plain", "x (os error )", "x (os error 2", "x (os error 2a)"}) {
    EXPECT_EQ(os_error_number(text), 0) << text;
  }
}

// Multi-byte characters that straddle the 64 KiB chunks of the read are whole characters; a
// character cut by the end of the file is not.
TEST_F(OsFiles, Utf8IsCheckedAcrossChunks) {
  const std::string euro = "\xE2\x82\xAC";
  // With 65535 ASCII bytes, the first euro sign occupies bytes 65535 to 65537, so a 65536-byte
  // chunk ends after its first byte and the check must carry the partial character into the next
  // chunk.
  std::string text(65535, 'a');
  for (int i = 0; i < 30000; ++i) text += euro;
  write(text);
  auto read = read_file(file_, {.utf8 = true});
  ASSERT_FALSE(error_of(read));
  EXPECT_EQ(std::get<FileContents>(read).bytes, text);

  // Only two of the euro sign's three bytes end the file, so the last character is incomplete.
  write(text + euro.substr(0, 2));
  EXPECT_EQ(error_of(read_file(file_, {.utf8 = true})), std::errc::illegal_byte_sequence);
  // The 0xFF byte is the first byte of the second 64 KiB chunk, at offset 65536.
  write(std::string(65536, 'a') + "\xFF" + std::string(10, 'a'));
  EXPECT_EQ(error_of(read_file(file_, {.utf8 = true})), std::errc::illegal_byte_sequence);
}

TEST_F(OsFiles, Limits) {
  write(std::string(100000, 'x'));
  // A limit equal to the file size passes, and one byte less fails.
  EXPECT_FALSE(error_of(read_file(file_, {.max_bytes = 100000})));
  EXPECT_EQ(error_of(read_file(file_, {.max_bytes = 99999})), std::errc::file_too_large);
  // With cut_at_max, exceeding the limit keeps the first 70000 bytes instead of failing.
  auto cut = read_file(file_, {.max_bytes = 70000, .cut_at_max = true});
  ASSERT_FALSE(error_of(cut));
  EXPECT_EQ(std::get<FileContents>(cut).bytes.size(), 70000u);
  // The whole file is read and counted, but only the head is kept.
  auto head = read_file(file_, {.keep_bytes = 5});
  ASSERT_FALSE(error_of(head));
  EXPECT_EQ(std::get<FileContents>(head).bytes, "xxxxx");
  EXPECT_EQ(std::get<FileContents>(head).size, 100000u);
  // A file that grows past the limit after its size was taken still fails: a pipe has no size.
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  // write_descriptor returns 0 on success and an errno value on failure, as the /dev/full case
  // below also shows.
  ASSERT_EQ(write_descriptor(ends[1], std::string(20, 'y')), 0);
  ::close(ends[1]);
  // The pipe holds 20 bytes and the limit is 19, so only the counted read can catch the overrun.
  EXPECT_EQ(error_of(read_descriptor(ends[0], {.max_bytes = 19})), std::errc::file_too_large);
  ::close(ends[0]);
}

TEST_F(OsFiles, Failures) {
  EXPECT_EQ(error_of(read_file(file_, {})), std::errc::no_such_file_or_directory);
  EXPECT_EQ(error_of(read_file(fs::temp_directory_path(), {})), std::errc::is_a_directory);
  // Where /dev/full cannot be opened, the write check is skipped instead of failing.
  const int fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
  if (fd >= 0) {
    EXPECT_EQ(write_descriptor(fd, "data"), ENOSPC);
    ::close(fd);
  }
}

}  // namespace
