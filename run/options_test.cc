#include "run/options.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

using Arguments = std::vector<std::string>;

Options Parsed(const Arguments& arguments) {
  ParsedCommandLine parsed = ParseCommandLine(arguments);
  EXPECT_EQ(parsed.error, "") << testing::PrintToString(arguments);
  return parsed.options;
}

TEST(OptionsTest, TheTailBeginsAtTheFirstArgumentThatIsNoOption) {
  struct Case {
    Arguments arguments;
    Arguments operands;
  };
  const Case cases[] = {
      {{}, {}},
      {{"general.brd"}, {"general.brd"}},
      {{"my", "file"}, {"my", "file"}},
      {{"-n", "x", "-n"}, {"x", "-n"}},  // options only before the tail
      {{"--", "--help"}, {"--help"}},
      {{"-n", "--", "--", "-x"}, {"--", "-x"}},
      {{"-"}, {"-"}},  // a lone dash is no option
      {{" --help"}, {" --help"}},
      {{"./--help"}, {"./--help"}},
      {{"-C", "dir", "name"}, {"name"}},  // an option's argument is not the tail
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Parsed(c.arguments).operands, c.operands) << testing::PrintToString(c.arguments);
  }
}

TEST(OptionsTest, ShortAndLongFormsAndTheirArguments) {
  struct Case {
    Arguments arguments;
    std::vector<std::string> directories;
    bool dry_run;
    std::optional<std::string> journal;
    int jobs;
    ProgressMode progress;
  };
  const Case cases[] = {
      {{}, {}, false, std::nullopt, 0, ProgressMode::kBar},
      {{"-n"}, {}, true, std::nullopt, 0, ProgressMode::kBar},
      {{"--dry-run"}, {}, true, std::nullopt, 0, ProgressMode::kBar},
      {{"--dry"}, {}, true, std::nullopt, 0, ProgressMode::kBar},  // an unambiguous prefix
      {{"-C", "a", "--directory=b", "--directory", "c", "-Cd"}, {"a", "b", "c", "d"}, false,
       std::nullopt, 0, ProgressMode::kBar},
      {{"-nCboard"}, {"board"}, true, std::nullopt, 0, ProgressMode::kBar},
      {{"-nC", "board"}, {"board"}, true, std::nullopt, 0, ProgressMode::kBar},
      {{"--journal=j.jsonl"}, {}, false, "j.jsonl", 0, ProgressMode::kBar},
      {{"--journal", "-n"}, {}, false, "-n", 0, ProgressMode::kBar},  // the argument, as given
      {{"--journal=a", "--journal=b"}, {}, false, "b", 0, ProgressMode::kBar},  // the last wins
      {{"--journal=x=y"}, {}, false, "x=y", 0, ProgressMode::kBar},
      {{"-j", "4"}, {}, false, std::nullopt, 4, ProgressMode::kBar},
      {{"-j12", "-n"}, {}, true, std::nullopt, 12, ProgressMode::kBar},
      {{"--jobs=1"}, {}, false, std::nullopt, 1, ProgressMode::kBar},
      {{"--jobs", "2147483647"}, {}, false, std::nullopt, 2147483647, ProgressMode::kBar},
      {{"--progress=none"}, {}, false, std::nullopt, 0, ProgressMode::kNone},
      {{"--progress", "none", "--progress=bar"}, {}, false, std::nullopt, 0, ProgressMode::kBar},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    Options options = Parsed(c.arguments);
    EXPECT_EQ(options.directories, c.directories);
    EXPECT_EQ(options.dry_run, c.dry_run);
    EXPECT_EQ(options.journal, c.journal);
    EXPECT_EQ(options.jobs, c.jobs);
    EXPECT_EQ(options.progress, c.progress);
    EXPECT_EQ(options.request, UsageRequest::kNone);
    EXPECT_TRUE(options.operands.empty());
  }
  Options undo = Parsed({"-n", "--undo", "j.jsonl"});
  EXPECT_EQ(undo.undo, "j.jsonl");
  EXPECT_TRUE(undo.dry_run);
}

TEST(OptionsTest, AsRootIsOffUnlessGiven) {
  EXPECT_FALSE(Parsed({"-n", "x"}).as_root);
  EXPECT_TRUE(Parsed({"--as-root"}).as_root);
  EXPECT_TRUE(Parsed({"--as", "--undo=j"}).as_root);  // an unambiguous prefix
  EXPECT_FALSE(Parsed({"--", "--as-root"}).as_root);   // the tail's
}

TEST(OptionsTest, HelpAndVersionEndTheReading) {
  struct Case {
    Arguments arguments;
    UsageRequest request;
  };
  const Case cases[] = {
      {{"-h"}, UsageRequest::kHelp},
      {{"--help"}, UsageRequest::kHelp},
      {{"--he"}, UsageRequest::kHelp},
      {{"-V"}, UsageRequest::kVersion},
      {{"--version"}, UsageRequest::kVersion},
      {{"--version", "--help"}, UsageRequest::kVersion},
      {{"-nh", "--bogus"}, UsageRequest::kHelp},  // what follows is not read
      {{"--help", "some", "file"}, UsageRequest::kHelp},
      {{"-C", "/no/such/place", "-V"}, UsageRequest::kVersion},
      {{"--", "--help"}, UsageRequest::kNone},
  };
  for (const Case& c : cases) {
    ParsedCommandLine parsed = ParseCommandLine(c.arguments);
    EXPECT_EQ(parsed.error, "") << testing::PrintToString(c.arguments);
    EXPECT_EQ(parsed.options.request, c.request) << testing::PrintToString(c.arguments);
  }
}

TEST(OptionsTest, UsageErrorsNameWhatIsWrong) {
  struct Case {
    Arguments arguments;
    std::string error;
  };
  const Case cases[] = {
      {{"--foo"}, "unrecognized option '--foo'"},
      {{"--foo=bar"}, "unrecognized option '--foo'"},
      {{"--HELP"}, "unrecognized option '--HELP'"},
      {{"--help "}, "unrecognized option '--help '"},
      {{"--d"}, "ambiguous option '--d'"},  // --directory or --dry-run
      {{"-x"}, "invalid option -- 'x'"},
      {{"-nx"}, "invalid option -- 'x'"},
      {{"-H"}, "invalid option -- 'H'"},
      {{"-C"}, "option requires an argument -- 'C'"},
      {{"--directory"}, "option '--directory' requires an argument"},
      {{"--journal"}, "option '--journal' requires an argument"},
      {{"--undo"}, "option '--undo' requires an argument"},
      {{"--dry-run=yes"}, "option '--dry-run' takes no argument"},
      {{"--help=me"}, "option '--help' takes no argument"},
      {{"--as-root=yes"}, "option '--as-root' takes no argument"},
      {{"--journal="}, "empty file name for --journal"},
      {{"--undo="}, "empty file name for --undo"},
      {{"-C", ""}, "empty directory name for -C"},
      {{"-j0"}, "invalid number of jobs: '0' (a positive whole number)"},
      {{"-j", "-1"}, "invalid number of jobs: '-1' (a positive whole number)"},
      {{"--jobs=+3"}, "invalid number of jobs: '+3' (a positive whole number)"},
      {{"--jobs=3x"}, "invalid number of jobs: '3x' (a positive whole number)"},
      {{"--jobs="}, "invalid number of jobs: '' (a positive whole number)"},
      {{"--jobs=2147483648"}, "invalid number of jobs: '2147483648' (a positive whole number)"},
      {{"--progress=fancy"}, "invalid progress mode: 'fancy' (use 'bar' or 'none')"},
      {{"--progress="}, "invalid progress mode: '' (use 'bar' or 'none')"},
      {{"--undo=j", "--journal=k"}, "--undo and --journal cannot be used together"},
      {{"--undo=j", "GENERAL.BRD"}, "--undo takes no file name: 'GENERAL.BRD'"},
      {{"--bogus", "--help"}, "unrecognized option '--bogus'"},  // read in order
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ParseCommandLine(c.arguments).error, c.error) << testing::PrintToString(c.arguments);
  }
}

}  // namespace
}  // namespace quorvane

namespace quorvane {
namespace {

TEST(OptionsTest, TheWordOptions) {
  struct Case {
    std::vector<std::string> arguments;
    bool whole_words;
    std::optional<std::string> except;
    std::optional<size_t> max_words;
    bool list;
    bool utf8_words;
  };
  const Case cases[] = {
      {{}, false, std::nullopt, std::nullopt, false, false},
      {{"-w"}, true, std::nullopt, std::nullopt, false, false},
      {{"-nw"}, true, std::nullopt, std::nullopt, false, false},
      {{"--whole"}, true, std::nullopt, std::nullopt, false, false},
      {{"--except", "x.txt"}, false, "x.txt", std::nullopt, false, false},
      {{"--except=x=y"}, false, "x=y", std::nullopt, false, false},
      {{"--max-words=1"}, false, std::nullopt, 1, false, false},
      {{"--max-words", "1000000"}, false, std::nullopt, 1000000, false, false},
      {{"--list", "--utf8"}, false, std::nullopt, std::nullopt, true, true},
      {{"--ut"}, false, std::nullopt, std::nullopt, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.arguments));
    ParsedCommandLine parsed = ParseCommandLine(c.arguments);
    ASSERT_EQ(parsed.error, "");
    EXPECT_EQ(parsed.options.whole_words, c.whole_words);
    EXPECT_EQ(parsed.options.except, c.except);
    EXPECT_EQ(parsed.options.max_words, c.max_words);
    EXPECT_EQ(parsed.options.list, c.list);
    EXPECT_EQ(parsed.options.utf8_words, c.utf8_words);
  }
  const struct {
    std::vector<std::string> arguments;
    std::string error;
  } errors[] = {
      {{"--max-words=0"}, "invalid number of words: '0' (a whole number from 1 to 1000000)"},
      {{"--max-words=1000001"},
       "invalid number of words: '1000001' (a whole number from 1 to 1000000)"},
      {{"--max-words=-5"}, "invalid number of words: '-5' (a whole number from 1 to 1000000)"},
      {{"--max-words=2x"}, "invalid number of words: '2x' (a whole number from 1 to 1000000)"},
      {{"--except="}, "empty file name for --except"},
      {{"-w=1"}, "invalid option -- '='"},
      {{"--undo=j", "--max-words=20"},
       "--undo takes back the places of its journal: -w, --except, --max-words, --list and "
       "--utf8-words do not go with it"},
  };
  for (const auto& e : errors) {
    EXPECT_EQ(ParseCommandLine(e.arguments).error, e.error) << testing::PrintToString(e.arguments);
  }
  // "--u" named --undo before --utf8-words came, and still does.
  EXPECT_EQ(Parsed({"--u=j.jsonl"}).undo, "j.jsonl");
}

}  // namespace
}  // namespace quorvane
