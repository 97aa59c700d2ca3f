/*
 * Checks how command lines become settings, through the same defineOptions table for every test.
 * The parameterised test parses one command line per case and compares either the filled
 * CommandLine and the remaining words, or the error and the text written to the stream. The other
 * tests cover the help request, the usage text and the options that depend on the edition. In
 * each, defineOptions must run before parse or usage, as it fills the set and ties it to the
 * CommandLine.
 */
#include "host/option_set.h"

#include <gtest/gtest.h>

#include <sstream>

#include "host/run.h"

namespace velk::host {
namespace {

// One command line and its expected outcome. Cases fill the members by position, so their order
// matters; members left out keep the defaults given here. A non-empty error selects the failure
// checks, and the other expectations are then not read.
struct OptionCase {
  const char* name;
  std::vector<std::string> args;
  // Expected on success:
  std::string listen = "127.0.0.1:4280";
  std::string dataDir;
  bool noBrowser = false;
  std::vector<std::string> rest;
  // Expected on failure (message written before the usage text):
  std::string error;
};

class OptionSyntax : public ::testing::TestWithParam<OptionCase> {};

TEST_P(OptionSyntax, ParsesLikeTheCommandLineIsWritten) {
  const OptionCase& c = GetParam();
  CommandLine line;
  std::ostringstream err;
  OptionSet set("Velk", &err);
  defineOptions(set, line, "server", false);
  Status st = set.parse(c.args);
  if (!c.error.empty()) {
    ASSERT_FALSE(st);
    EXPECT_TRUE(isError(st.error(), errBadOption));
    EXPECT_EQ(st.error().message(), c.error);
    // The stream repeats the error's message as its first line, ahead of the usage text.
    EXPECT_TRUE(err.str().starts_with(c.error + "\n")) << err.str();
    EXPECT_NE(err.str().find("HTTP 监听地址"), std::string::npos) << "usage text follows the message";
    return;
  }
  ASSERT_TRUE(st) << st.error().message();
  EXPECT_EQ(line.listen, c.listen);
  EXPECT_EQ(line.dataDir, c.dataDir);
  EXPECT_EQ(line.noBrowser, c.noBrowser);
  EXPECT_EQ(set.rest(), c.rest);
  EXPECT_EQ(err.str(), "");
}

// Reaching a later member means giving all those before it, hence the {} entries in the failure
// cases; for `listen` that means an empty text, not its default. The names become test names, so
// they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, OptionSyntax,
    ::testing::Values(
        OptionCase{"defaults", {}}, OptionCase{"one_dash_separate_value", {"-listen", "0.0.0.0:1"}, "0.0.0.0:1"},
        OptionCase{"two_dashes_equals", {"--data-dir=/x=y"}, "127.0.0.1:4280", "/x=y"},
        OptionCase{"value_may_begin_with_dash", {"-data-dir", "-d"}, "127.0.0.1:4280", "-d"},
        OptionCase{"empty_value_after_equals", {"-listen=", "-data-dir", "d"}, "", "d"},
        OptionCase{"later_repeat_wins", {"-listen", "a:1", "--listen", "b:2"}, "b:2"},
        OptionCase{"switch_alone", {"-no-browser"}, "127.0.0.1:4280", "", true},
        OptionCase{"switch_true", {"--no-browser=true"}, "127.0.0.1:4280", "", true},
        OptionCase{"switch_false", {"-no-browser", "-no-browser=false"}, "127.0.0.1:4280", "", false},
        // A switch never takes the next argument: parsing stops at it.
        OptionCase{"switch_then_word",
                   {"-no-browser", "false", "-listen", "x:1"},
                   "127.0.0.1:4280",
                   "",
                   true,
                   {"false", "-listen", "x:1"}},
        OptionCase{"stops_at_first_word",
                   {"serve", "-listen", "x:1"},
                   "127.0.0.1:4280",
                   "",
                   false,
                   {"serve", "-listen", "x:1"}},
        OptionCase{
            "single_dash_is_a_word", {"-", "-listen", "x:1"}, "127.0.0.1:4280", "", false, {"-", "-listen", "x:1"}},
        OptionCase{
            "double_dash_ends_and_is_dropped", {"-listen", "x:1", "--", "-data-dir"}, "x:1", "", false, {"-data-dir"}},
        OptionCase{"unknown", {"-port", "1"}, {}, {}, false, {}, "未定义的选项：-port"},
        OptionCase{"unknown_after_known", {"-listen", "x:1", "--verbose"}, {}, {}, false, {}, "未定义的选项：-verbose"},
        OptionCase{"missing_value", {"-data-dir"}, {}, {}, false, {}, "选项缺少参数：-data-dir"},
        OptionCase{"bad_switch_value",
                   {"-no-browser=yes"},
                   {},
                   {},
                   false,
                   {},
                   "选项 -no-browser 的值 \"yes\" 无效，只能是 true 或 false。"},
        OptionCase{"three_dashes", {"---listen", "x"}, {}, {}, false, {}, "选项格式无效：---listen"},
        OptionCase{"equals_without_name", {"-=x"}, {}, {}, false, {}, "选项格式无效：-=x"}),
    [](const auto& info) { return std::string(info.param.name); });

// Help comes back as an error so that the caller stops, but under its own code, and the stream
// holds the usage alone with no message before it.
TEST(OptionSet, HelpWritesTheUsageAndIsNotAFailure) {
  for (const char* arg : {"-h", "-help", "--help"}) {
    CommandLine line;
    std::ostringstream err;
    OptionSet set("Velk", &err);
    defineOptions(set, line, "server", false);
    std::vector<std::string> args{arg};
    Status st = set.parse(args);
    ASSERT_FALSE(st) << arg;
    EXPECT_TRUE(isError(st.error(), errHelpRequested)) << arg;
    EXPECT_EQ(err.str(), set.usage()) << arg;
  }
}

TEST(OptionSet, UsageListsEveryOptionWithItsTextAndDefault) {
  CommandLine line;
  OptionSet set("Velk");
  defineOptions(set, line, "server", false);
  std::string usage = set.usage();
  // Switches are searched with a newline right after the name, since they show no value word; text
  // options are followed by one.
  for (const char* text : {"-listen 文本", "HTTP 监听地址", "\"127.0.0.1:4280\"", "-data-dir 文本", "工作区数据目录",
                           "-access-token-file 文本", "服务器访问口令文件", "-no-browser\n", "仅启动服务，不打开浏览器",
                           "-accounts-file 文本", "服务器独立账号 JSON 配置", "-generate-access-token\n",
                           "生成一个账号口令及其 SHA-256 摘要后退出"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text << "\n" << usage;
  }
}

// With "win7-browser" and browser mode on, the token generator and the accounts file are refused
// as options, and the default port is 4281 instead of 4280.
TEST(OptionSet, EditionDecidesTheOptionTable) {
  struct Case {
    std::string edition;
    bool browserMode;
    std::vector<std::string> args;
    bool accepted;
    std::string listen;
  };
  const Case cases[] = {
      {"server", false, {"-generate-access-token"}, true, "127.0.0.1:4280"},
      {"server", false, {"-accounts-file", "a.json"}, true, "127.0.0.1:4280"},
      {"win7-browser", true, {"-generate-access-token"}, false, ""},
      {"win7-browser", true, {"-accounts-file", "a.json"}, false, ""},
      {"win7-browser", true, {"-no-browser"}, true, "127.0.0.1:4281"},
  };
  for (const Case& c : cases) {
    CommandLine line;
    std::ostringstream err;
    OptionSet set("Velk", &err);
    defineOptions(set, line, c.edition, c.browserMode);
    Status st = set.parse(c.args);
    EXPECT_EQ(st.has_value(), c.accepted) << c.edition << " " << c.args[0];
    // A refused case has no expected address, so `listen` is compared only after a successful
    // parse.
    if (c.accepted) {
      EXPECT_EQ(line.listen, c.listen) << c.edition;
    }
  }
}

}  // namespace
}  // namespace velk::host
