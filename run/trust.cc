#include "run/trust.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/file_handle.h"
#include "platform/process.h"
#include "platform/standard_streams.h"
#include "run/texts.h"
#include "runtime/failure.h"

namespace quorvane {
namespace {

constexpr uint32_t kRoot = 0;
constexpr uint32_t kGroupWrite = 0020;
constexpr uint32_t kOthersWrite = 0002;
constexpr uint32_t kSticky = 01000;
constexpr size_t kHeaderLimit = size_t{1} << 20;  // a journal's header line is far shorter

std::string UserText(uint32_t uid) {
  HostUser user = FindUser(uid, 0);
  std::string number = "uid " + std::to_string(uid);
  return user.name.empty() ? number : user.name + " (" + number + ")";
}

RootPlan Refuse(std::string reason) { return {RootPlan::Act::kRefuse, 0, 0, std::move(reason)}; }

/// Run as the owner of `part`, named `what` in the line that says so.
RootPlan AsOwnerOf(const BasePart& part, const std::string& what) {
  return {RootPlan::Act::kAsUser, part.status.owner, part.status.group,
          what + " " + part.name + " belongs to " + UserText(part.status.owner)};
}

/// `hex` (two digits a byte) as bytes; "" when it is not hex.
std::string FromHex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const std::string digits = hex.substr(i, 2);
    if (digits.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return "";
    bytes += static_cast<char>(std::stoi(digits, nullptr, 16));
  }
  return bytes;
}

/// True when a group other than root's can write `status`.
bool GroupOtherThanRootsWrites(const FileStatus& status) {
  return (status.permissions & kGroupWrite) != 0 && status.group != kRoot;
}

/// The directory that holds `path` (as the run names it).
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

/// The run's directory named in the header line of the journal open as `file`, or "".
std::string DirectoryNamedIn(FileSystem& file_system, const FileHandle& file) {
  std::string header;
  char buffer[4096];
  while (header.find('\n') == std::string::npos && header.size() < kHeaderLimit) {
    int64_t got =
        file_system.ReadAt(file.fd(), buffer, sizeof buffer, static_cast<int64_t>(header.size()));
    if (got <= 0) break;
    header.append(buffer, static_cast<size_t>(got));
  }
  nlohmann::json line = nlohmann::json::parse(header.substr(0, header.find('\n')), nullptr, false);
  if (!line.is_object()) return "";
  // A name that is not UTF-8 is spelt in hex beside it.
  auto hex = line.find("directory_hex");
  if (hex != line.end() && hex->is_string()) return FromHex(hex->get<std::string>());
  auto directory = line.find("directory");
  return directory != line.end() && directory->is_string() ? directory->get<std::string>() : "";
}

/// The parts of the base a censor run is directed by.
std::vector<BasePart> RunParts(const Options& options, FileSystem& file_system,
                               const Environment& environment) {
  std::vector<BasePart> parts(1);
  parts[0].name = file_system.ShownPath(file_system.CurrentDirectory());
  file_system.StatusOf(".", &parts[0].status);
  const bool board_mode =
      std::all_of(options.operands.begin(), options.operands.end(),
                  [](const auto& a) { return a.find_first_not_of(' ') == std::string::npos; });
  if (!board_mode) return parts;
  try {
    BasePart status_file;
    std::string path = ResolveName(texts::kStatusName, NameUse::kOpen, file_system, environment);
    if (file_system.StatusOf(path, &status_file.status) == 0) {
      status_file.name = file_system.ShownPath(path);
      parts.push_back(status_file);
    }
  } catch (const Failure&) {
    // The run meets the same failure when it opens STATUS.DAT, as the user it then is.
  }
  return parts;
}

/// The parts an undo of the journal `name` is directed by: the journal, its directory, the
/// run's directory. False with `error` set when the journal cannot be opened.
bool UndoParts(const std::string& name, FileSystem& file_system, BasePart* journal,
               BasePart* directory, BasePart* base, std::string* error) {
  FileHandle file(file_system, file_system.Open(name, O_RDONLY | kOpenRegularOnly, 0));
  if (!file.is_open() || file_system.Status(file.fd(), &journal->status) != 0) {
    const int failed = file.is_open() ? EIO : file.error();
    *error = "cannot read the journal '" + name + "': " + std::strerror(failed);
    return false;
  }
  journal->name = name;
  directory->name = ParentOf(name);
  file_system.StatusOf(directory->name, &directory->status);
  base->name = DirectoryNamedIn(file_system, file);
  if (!base->name.empty()) file_system.StatusOf(base->name, &base->status);
  return true;
}

constexpr std::string_view kRefused =
    "; started as root, the run goes no further: start it as the base's owner, or give --as-root";

/// "bbs (uid 1000, gid 1000)", or "uid 1234 (gid 100)" for a user without an entry.
std::string WhoIs(const HostUser& user) {
  std::string ids = "uid " + std::to_string(user.uid);
  std::string group = "gid " + std::to_string(user.gid);
  return user.name.empty() ? ids + " (" + group + ")" : user.name + " (" + ids + ", " + group + ")";
}

/// Acts on `plan`: 0 to go on, or kExitUsageError once stderr says why not.
int ActOn(const RootPlan& plan) {
  switch (plan.act) {
    case RootPlan::Act::kAsRoot:
      return 0;
    case RootPlan::Act::kRefuse:
      return AnswerUsageError(plan.reason + std::string(kRefused), false);
    case RootPlan::Act::kAsUser:
      break;
  }
  const HostUser user = FindUser(plan.uid, plan.gid);
  if (std::string failed = BecomeUser(user); !failed.empty()) {
    return AnswerUsageError("cannot run as " + WhoIs(user) + ": " + failed, false);
  }
  WriteAllTo(kStandardError, "quorvane: " + plan.reason + ": running as " + WhoIs(user) +
                                 ", not as root (--as-root runs as root)\n");
  return 0;
}

}  // namespace

RootPlan PlanForRun(const std::vector<BasePart>& parts) {
  const BasePart* owned = nullptr;  // the first part another user owns
  for (const BasePart& part : parts) {
    if (part.status.permissions & kOthersWrite) {
      return Refuse(part.name + " can be written by every user");
    }
    if (part.status.owner == kRoot) continue;
    if (owned != nullptr && owned->status.owner != part.status.owner) {
      return Refuse(owned->name + " belongs to " + UserText(owned->status.owner) + " and " +
                    part.name + " to " + UserText(part.status.owner));
    }
    if (owned == nullptr) owned = &part;
  }
  if (owned != nullptr)
    return AsOwnerOf(*owned, owned == &parts.front() ? "the base" : "the base's file");
  for (const BasePart& part : parts) {
    if (GroupOtherThanRootsWrites(part.status)) {
      return Refuse(part.name + " can be written by group " + std::to_string(part.status.group));
    }
  }
  return {};
}

RootPlan PlanForUndo(const BasePart& journal, const BasePart& directory, const BasePart& base) {
  if (journal.status.permissions & (kGroupWrite | kOthersWrite)) {
    return Refuse("the journal " + journal.name + " can be written by others than its owner");
  }
  if (journal.status.owner != kRoot) return AsOwnerOf(journal, "the journal");
  const FileStatus& holder = directory.status;
  if (holder.owner != kRoot ||
      ((GroupOtherThanRootsWrites(holder) || (holder.permissions & kOthersWrite)) &&
       !(holder.permissions & kSticky))) {
    return Refuse("the journal's directory " + directory.name + " can be written by another user");
  }
  if (base.name.empty()) return {};
  if (base.status.kind == FileKind::kMissing) {
    return Refuse("the run's directory " + base.name + " named in the journal is not found");
  }
  // The journal of a run made as root on another user's base (--as-root): that user could have
  // moved the boards' directories since, and reading the journal needs root.
  if (base.status.owner != kRoot) {
    return Refuse("the journal " + journal.name + " is root's, and the run's directory " +
                  base.name + " belongs to " + UserText(base.status.owner));
  }
  return {};
}

RootPlan PlanForMessageDirectory(const std::vector<BasePart>& on_the_way) {
  for (const BasePart& step : on_the_way) {
    const FileStatus& status = step.status;
    if (status.owner != kRoot) {
      return AsOwnerOf(step, "the message directory is reached through");
    }
    const bool others_write =
        GroupOtherThanRootsWrites(status) || (status.permissions & kOthersWrite);
    if (others_write && !(status.permissions & kSticky)) {
      return Refuse("the message directory is reached through " + step.name +
                    ", which another user can write");
    }
  }
  return {};
}

bool GuardMessageDirectory(FileSystem& file_system, Diagnostics& diagnostics,
                           const std::string& host_directory, const Where& where) {
  std::vector<PathStep> steps;
  if (file_system.DirectoriesOnTheWay(host_directory, &steps) != 0)
    return true;  // listed as before
  std::vector<BasePart> on_the_way;
  for (PathStep& step : steps) {
    on_the_way.push_back({file_system.ShownPath(step.directory), step.status});
  }
  const RootPlan plan = PlanForMessageDirectory(on_the_way);
  if (plan.act == RootPlan::Act::kAsRoot) return true;
  if (plan.act == RootPlan::Act::kRefuse) {
    RaiseExplained(kPathFileAccessError, plan.reason + std::string(kRefused), where);
  }
  const HostUser user = FindUser(plan.uid, plan.gid);
  if (std::string failed = BecomeUser(user); !failed.empty()) {
    RaiseExplained(kPathFileAccessError, "cannot run as " + WhoIs(user) + ": " + failed, where);
  }
  diagnostics.Warn(plan.reason + ": the boards were censored as " + WhoIs(user) +
                   ", not as root (--as-root censors them as root)");
  return false;
}

int TakeTheBasesOwner(const Options& options, FileSystem& file_system,
                      const Environment& environment) {
  if (!RunsAsRoot() || options.as_root) return 0;
  if (!options.undo) return ActOn(PlanForRun(RunParts(options, file_system, environment)));
  BasePart journal, directory, base;
  std::string error;
  if (!UndoParts(*options.undo, file_system, &journal, &directory, &base, &error)) {
    return AnswerUsageError(error, false);
  }
  return ActOn(PlanForUndo(journal, directory, base));
}

}  // namespace quorvane
