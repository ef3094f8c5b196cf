/*
 * Checks the INI reader on text held in memory, with no files involved. Parse() feeds a string to
 * File::Load and hands back both the error and the sections, and the tests then look at trimming,
 * line endings, precedence between pairs and headers, and the line numbers in errors.
 */
#include "sdk/credentials/ini.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>

#include "base/error_matchers.h"

namespace credentials {
namespace {

using base::HasErrorText;
using base::IsOk;

// The file is returned even when loading failed; callers look at `err` to know whether it is
// complete.
File Parse(const std::string& text, base::Error* err) {
  File f;
  std::istringstream in(text);
  *err = f.Load(in);
  return f;
}

// Comments, a header with spaces inside the brackets, spaces around "=", and a value holding "=".
TEST(IniTest, ReadsTheUsualFile) {
  base::Error err;
  File f = Parse(
      "# comment\n"
      "[ default ]\n"
      "access_key =  AKID  \n"
      "secret_key=abc=def==\n"
      "; another comment\n"
      "\n"
      "[other]\n"
      "token = t\n",
      &err);
  ASSERT_THAT(err, IsOk());
  EXPECT_EQ(f.GetSection("default").at("access_key"), "AKID");
  EXPECT_EQ(f.GetSection("default").at("secret_key"), "abc=def==");
  EXPECT_EQ(f.GetSection("other").at("token"), "t");
  EXPECT_TRUE(f.GetSection("absent").empty());
}

// The "\r" goes away with the trimming at the end of each line. The last line has no line end at
// all in both texts and must still be read.
TEST(IniTest, WindowsLineEndingsReadLikeLineFeeds) {
  base::Error err1, err2;
  File a = Parse("[p]\r\nk = v\r\nx=y", &err1);
  File b = Parse("[p]\nk = v\nx=y", &err2);
  ASSERT_THAT(err1, IsOk());
  ASSERT_THAT(err2, IsOk());
  EXPECT_EQ(a.sections, b.sections);
}

TEST(IniTest, Rules) {
  base::Error err;
  File f = Parse(
      "top = 1\n"  // before any header: section ""
      "[a]\n"
      "k = first\n"
      "k = second\n"  // a later pair replaces
      "[b]\n"
      "[a]\n"  // a repeated header adds to the same section
      "j = 2\n"
      "[x=y]\n",  // the pair test comes first
      &err);
  ASSERT_THAT(err, IsOk());
  EXPECT_EQ(f.GetSection("").at("top"), "1");
  EXPECT_EQ(f.GetSection("a").at("k"), "second");
  EXPECT_EQ(f.GetSection("a").at("j"), "2");
  EXPECT_TRUE(f.HasSection("b"));
  // "[x=y]" did not open a section. It was split at "=" into key "[x" and value "y]" and stored in
  // "a", the section reopened just before it.
  EXPECT_EQ(f.GetSection("a").at("[x"), "y]");
}

TEST(IniTest, SyntaxErrorsNameTheLine) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"[p]\na=1\n  just text  \n", "invalid INI syntax on line 3: just text"},
      {"=value\n", "invalid INI syntax on line 1: =value"},
      {"\n\n[unclosed\n", "invalid INI syntax on line 3: [unclosed"},
  };
  for (const auto& c : cases) {
    base::Error err;
    Parse(c.text, &err);
    EXPECT_THAT(err, HasErrorText(c.want)) << c.text;
  }
}

}  // namespace
}  // namespace credentials
