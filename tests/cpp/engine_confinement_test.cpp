/*
 * Tests jail_path, which resolves a relative path against a base directory and returns either a
 * filesystem path or a SECURITY message. It also tests the file size check and the text, binary
 * and error-message read helpers. Each test gets a fresh scratch tree: base holding sub and
 * a.kivo, with outside.kivo beside base.
 */
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "engine/file_access.hpp"
#include "engine/path_confinement.hpp"

using namespace kivo;
namespace fs = std::filesystem;

namespace {

class EngineConfinement : public ::testing::Test {
 protected:
  void SetUp() override {
    // Joining the process id and test name keeps concurrent runs and tests from sharing a tree.
    root_ = fs::temp_directory_path() /
            ("kivo_confine_" + std::to_string(::getpid()) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything an earlier run left before the tree is rebuilt.
    fs::remove_all(root_);
    fs::create_directories(root_ / "base" / "sub");
    write("base/a.kivo", "a 1\n");
    write("outside.kivo", "x 1\n");
    base_ = (root_ / "base").string();
  }
  void TearDown() override { fs::remove_all(root_); }
  void write(const std::string& rel, const std::string& text) {
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }
  // Error text when jail_path refuses, empty when it accepts.
  std::string error_of(std::string_view path) {
    auto r = jail_path(base_, path);
    return std::holds_alternative<std::string>(r) ? std::get<std::string>(r) : "";
  }
  // Resolved path when accepted, empty path when refused.
  fs::path path_of(std::string_view path) {
    auto r = jail_path(base_, path);
    return std::holds_alternative<fs::path>(r) ? std::get<fs::path>(r) : fs::path();
  }
  fs::path root_;
  std::string base_;
};

}  // namespace

// A leading slash or backslash is refused as rooted. A '..' reaching an existing file outside is
// an escape. One aimed at a missing file, or even inside a name like notes..txt, is refused as
// traversal.
TEST_F(EngineConfinement, RefusedPaths) {
  const struct {
    const char* path;
    const char* error;
  } cases[] = {
      {"/etc/passwd", "SECURITY: rooted paths are not allowed: '/etc/passwd'"},
      {"\\x", "SECURITY: rooted paths are not allowed: '\\x'"},
      {"../outside.kivo", "SECURITY: path escapes base directory: '../outside.kivo'"},
      {"../missing.kivo", "SECURITY: path traversal detected: '../missing.kivo'"},
      {"notes..txt", "SECURITY: path traversal detected: 'notes..txt'"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.path), c.error);
  // A link inside base that points outside is followed and then refused.
  fs::create_symlink(root_ / "outside.kivo", root_ / "base" / "link.kivo");
  EXPECT_EQ(error_of("link.kivo"), "SECURITY: path escapes base directory: 'link.kivo'");
}

TEST_F(EngineConfinement, AcceptedPaths) {
  // Existing targets come back canonical, with sub/.. folded away.
  EXPECT_EQ(path_of("sub/../a.kivo"), fs::canonical(root_ / "base" / "a.kivo"));
  // A missing file is the canonical base joined with the name as written.
  EXPECT_EQ(path_of("missing.kivo"), fs::canonical(root_ / "base") / "missing.kivo");
  fs::create_symlink(root_ / "base" / "a.kivo", root_ / "base" / "sub" / "inner.kivo");
  // A link that stays inside base is followed to its target.
  EXPECT_EQ(path_of("sub/inner.kivo"), fs::canonical(root_ / "base" / "a.kivo"));
  // A base that does not exist is used as written; its paths follow the missing-file rule.
  base_ = (root_ / "nowhere").string();
  EXPECT_EQ(path_of("x.kivo"), root_ / "nowhere" / "x.kivo");
  EXPECT_EQ(error_of("../base/a.kivo"), "SECURITY: path traversal detected: '../base/a.kivo'");
}

// A file of exactly MAX_FILE_BYTES passes and one byte more fails. A missing file passes the size
// check, leaving its error to the read.
TEST_F(EngineConfinement, SizesAndReadErrors) {
  write("base/exact.bin", std::string(MAX_FILE_BYTES, 'a'));
  write("base/over.bin", std::string(MAX_FILE_BYTES + 1, 'a'));
  EXPECT_EQ(check_file_size(root_ / "base" / "exact.bin"), std::nullopt);
  EXPECT_EQ(check_file_size(root_ / "base" / "over.bin"),
            "SECURITY: file too large (10485761 bytes, max 10485760)");
  EXPECT_EQ(check_file_size(root_ / "base" / "nope"), std::nullopt);

  auto missing = read_text_file(root_ / "base" / "nope");
  ASSERT_TRUE(std::holds_alternative<std::error_code>(missing));
  EXPECT_EQ(file_error_message(std::get<std::error_code>(missing), "nope"), "file not found: nope");
  // The empty path names base itself; reading a directory yields the system's own message.
  auto dir = read_text_file(path_of(""));
  ASSERT_TRUE(std::holds_alternative<std::error_code>(dir));
  EXPECT_EQ(file_error_message(std::get<std::error_code>(dir), ""), "Is a directory (os error 21)");
  EXPECT_EQ(file_error_message(std::make_error_code(std::errc::permission_denied), "p"),
            "permission denied: p");
  // A byte that is not valid UTF-8 makes the text read fail.
  write("base/bad.txt", "a\xFF");
  EXPECT_TRUE(std::holds_alternative<std::error_code>(read_text_file(root_ / "base" / "bad.txt")));
  auto over = read_text_file(root_ / "base" / "over.bin");
  EXPECT_TRUE(std::holds_alternative<std::error_code>(over));
  // With a limit of 10, read_binary_file returns the first 10 bytes of the file read_text_file
  // refuses.
  auto head = read_binary_file(root_ / "base" / "over.bin", 10);
  EXPECT_EQ(std::get<std::string>(head), std::string(10, 'a'));
}
