#include "run/options.h"

#include <charconv>
#include <climits>
#include <string_view>

#include "platform/standard_streams.h"

namespace quorvane {
namespace {

enum class Id {
  kHelp, kVersion, kDirectory, kDryRun, kJournal, kUndo, kJobs, kProgress,
  kAsRoot, kWholeWords, kExcept, kMaxWords, kList, kUtf8Words,
};

struct KnownOption {
  Id id;
  char short_name;  // '\0': none
  std::string_view long_name;
  bool takes_argument;
  // The shortest prefix that names it: an option added later leaves the prefixes that named
  // an older one alone ("--u" is still --undo).
  size_t shortest_prefix = 1;
};

constexpr KnownOption kKnownOptions[] = {
    {Id::kHelp, 'h', "help", false},          {Id::kVersion, 'V', "version", false},
    {Id::kDirectory, 'C', "directory", true}, {Id::kDryRun, 'n', "dry-run", false},
    {Id::kJournal, '\0', "journal", true},    {Id::kUndo, '\0', "undo", true},
    {Id::kJobs, 'j', "jobs", true},           {Id::kProgress, '\0', "progress", true},
    {Id::kAsRoot, '\0', "as-root", false},
    {Id::kWholeWords, 'w', "whole-words", false}, {Id::kExcept, '\0', "except", true},
    {Id::kMaxWords, '\0', "max-words", true}, {Id::kList, '\0', "list", false},
    {Id::kUtf8Words, '\0', "utf8-words", false, 2},
};

constexpr std::string_view kHelpHint = "Try 'quorvane --help'";

// Appended, not "'" + std::string(text): GCC 12 wrongly sees an overlapping copy (-Wrestrict)
// in that form when it optimises.
std::string Quoted(std::string_view text) { return std::string("'").append(text).append("'"); }

/// Records one option and its argument; returns the error, or "" when it is good.
std::string Apply(const KnownOption& known, const std::string& argument, Options& options) {
  switch (known.id) {
    case Id::kHelp:
      options.request = UsageRequest::kHelp;
      break;
    case Id::kVersion:
      options.request = UsageRequest::kVersion;
      break;
    case Id::kDirectory:
      if (argument.empty()) return "empty directory name for -C";
      options.directories.push_back(argument);
      break;
    case Id::kDryRun:
      options.dry_run = true;
      break;
    case Id::kAsRoot:
      options.as_root = true;
      break;
    case Id::kJournal:
      if (argument.empty()) return "empty file name for --journal";
      options.journal = argument;
      break;
    case Id::kUndo:
      if (argument.empty()) return "empty file name for --undo";
      options.undo = argument;
      break;
    case Id::kJobs: {
      int jobs = 0;
      const char* end = argument.data() + argument.size();
      auto [stop, error] = std::from_chars(argument.data(), end, jobs);
      if (argument.empty() || error != std::errc() || stop != end || jobs < 1) {
        return "invalid number of jobs: " + Quoted(argument) + " (a positive whole number)";
      }
      options.jobs = jobs;
      break;
    }
    case Id::kWholeWords:
      options.whole_words = true;
      break;
    case Id::kExcept:
      if (argument.empty()) return "empty file name for --except";
      options.except = argument;
      break;
    case Id::kMaxWords: {
      size_t count = 0;
      const char* end = argument.data() + argument.size();
      auto [stop, error] = std::from_chars(argument.data(), end, count);
      if (argument.empty() || error != std::errc() || stop != end || count < 1 ||
          count > kMaxMaxWords) {
        return "invalid number of words: " + Quoted(argument) + " (a whole number from 1 to " +
               std::to_string(kMaxMaxWords) + ")";
      }
      options.max_words = count;
      break;
    }
    case Id::kList:
      options.list = true;
      break;
    case Id::kUtf8Words:
      options.utf8_words = true;
      break;
    case Id::kProgress:
      if (argument == "bar") {
        options.progress = ProgressMode::kBar;
      } else if (argument == "none") {
        options.progress = ProgressMode::kNone;
      } else {
        return "invalid progress mode: " + Quoted(argument) + " (use 'bar' or 'none')";
      }
      break;
  }
  return "";
}

/// The option a long option's name (without "--" and "=...") stands for: the exact name, or
/// the only one it begins. Null with `error` set when there is none or more than one.
const KnownOption* FindLong(std::string_view name, std::string_view written, std::string& error) {
  const KnownOption* found = nullptr;
  int matches = 0;
  for (const KnownOption& known : kKnownOptions) {
    if (known.long_name == name) return &known;
    if (known.long_name.starts_with(name) &&
        (known.shortest_prefix <= 1 || name.size() >= known.shortest_prefix)) {
      found = &known;
      ++matches;
    }
  }
  if (matches == 1) return found;
  error = (matches == 0 ? "unrecognized option " : "ambiguous option ") + Quoted(written);
  return nullptr;
}

const KnownOption* FindShort(char name) {
  for (const KnownOption& known : kKnownOptions) {
    if (known.short_name != '\0' && known.short_name == name) return &known;
  }
  return nullptr;
}

/// Reads arguments[i], a long option; advances `i` past the arguments it takes.
std::string ReadLong(const std::vector<std::string>& arguments, size_t& i, Options& options) {
  std::string_view written = arguments[i];
  std::string_view body = written.substr(2);
  size_t equals = body.find('=');
  std::string_view name = body.substr(0, equals);
  std::string error;
  const KnownOption* known = FindLong(name, written.substr(0, 2 + name.size()), error);
  if (known == nullptr) return error;
  std::string option = "--" + std::string(known->long_name);
  std::string argument;
  if (equals != std::string_view::npos) {
    if (!known->takes_argument) return "option " + Quoted(option) + " takes no argument";
    argument = std::string(body.substr(equals + 1));
  } else if (known->takes_argument) {
    if (i + 1 >= arguments.size()) return "option " + Quoted(option) + " requires an argument";
    argument = arguments[++i];
  }
  return Apply(*known, argument, options);
}

/// Reads arguments[i], a cluster of short options; advances `i` past the arguments it takes.
std::string ReadShort(const std::vector<std::string>& arguments, size_t& i, Options& options) {
  const std::string& cluster = arguments[i];
  for (size_t k = 1; k < cluster.size(); ++k) {
    const KnownOption* known = FindShort(cluster[k]);
    if (known == nullptr) return "invalid option -- " + Quoted(std::string(1, cluster[k]));
    std::string argument;
    if (known->takes_argument) {
      if (k + 1 < cluster.size()) {
        argument = cluster.substr(k + 1);
      } else if (i + 1 < arguments.size()) {
        argument = arguments[++i];
      } else {
        return "option requires an argument -- " + Quoted(std::string(1, known->short_name));
      }
      k = cluster.size();
    }
    std::string error = Apply(*known, argument, options);
    if (!error.empty() || options.request != UsageRequest::kNone) return error;
  }
  return "";
}

/// The options that cannot go together, once all are read.
std::string CheckCombination(const Options& options) {
  if (!options.undo) return "";
  if (options.journal) return "--undo and --journal cannot be used together";
  if (options.whole_words || options.except || options.max_words || options.list ||
      options.utf8_words) {
    return "--undo takes back the places of its journal: -w, --except, --max-words, --list "
           "and --utf8-words do not go with it";
  }
  if (!options.operands.empty()) return "--undo takes no file name: " + Quoted(options.operands[0]);
  return "";
}

}  // namespace

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& arguments) {
  ParsedCommandLine parsed;
  Options& options = parsed.options;
  size_t i = 0;
  for (; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") {
      ++i;
      break;
    }
    if (argument.size() < 2 || argument[0] != '-') break;
    parsed.error = argument[1] == '-' ? ReadLong(arguments, i, options)
                                      : ReadShort(arguments, i, options);
    if (!parsed.error.empty() || options.request != UsageRequest::kNone) return parsed;
  }
  options.operands.assign(arguments.begin() + static_cast<std::ptrdiff_t>(i), arguments.end());
  parsed.error = CheckCombination(options);
  return parsed;
}

int AnswerUsageError(const std::string& error, bool suggest_help) {
  std::string text = "quorvane: " + error + "\n";
  if (suggest_help) text += std::string(kHelpHint) + "\n";
  WriteAllTo(kStandardError, text);
  return kExitUsageError;
}

}  // namespace quorvane
