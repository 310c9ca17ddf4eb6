// Secrets read from a file: the first line only, without its line end, and
// a word on whether others may read the file.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli/secret_file.h"
#include "tests/unit/test_files.h"

namespace {

using cli::ReadSecretFile;
using cli::SecretFile;

TEST(SecretFile, FirstLineWithoutItsEndAndWhetherOthersMayReadIt) {
  testutil::TempDir dir{"secret"};
  struct Case {
    const char* bytes;
    mode_t mode;
    const char* text;
    bool loose;
  } cases[] = {
      {"right-secret\n", 0600, "right-secret", false},
      {"right-secret\r\nsecond line\n", 0400, "right-secret", false},
      {"no line end", 0600, "no line end", false},
      {"", 0600, "", false},
      {"pw\n", 0640, "pw", true}, // the group
      {"pw\n", 0604, "pw", true}, // everyone
      {"pw\n", 0644, "pw", true}, // a file made with the usual umask
      {"pw\n", 0620, "pw", false}, // others may write but not read: no secret leaks
  };
  int i = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.bytes) + " mode " + std::to_string(c.mode));
    const std::string path = (dir.path() / ("pw" + std::to_string(i++))).string();
    std::ofstream(path, std::ios::binary) << c.bytes;
    ASSERT_EQ(chmod(path.c_str(), c.mode), 0);
    SecretFile f;
    ASSERT_TRUE(ReadSecretFile(path, &f));
    EXPECT_EQ(f.text, c.text);
    EXPECT_EQ(f.readableByOthers, c.loose);
  }
}

TEST(SecretFile, WhatCannotBeReadIsNoSecret) {
  testutil::TempDir dir{"secret"};
  SecretFile f;
  f.text = "left over";
  EXPECT_FALSE(ReadSecretFile((dir.path() / "missing").string(), &f));
  EXPECT_EQ(f.text, "");
  EXPECT_FALSE(ReadSecretFile(dir.str(), &f)); // a folder
}

} // namespace
