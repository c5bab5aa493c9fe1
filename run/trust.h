// Who a run started as root runs as. No user who can write part of the base (the main
// directory, STATUS.DAT, the message directory, a board, the journal or its directory) may make
// such a run, a dry run or an undo read, change or make a file that user could not: a base
// that belongs to another user is run as that user, and a base that others can write is not run
// as root at all, unless the sysop says so (--as-root).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/file_system.h"
#include "run/options.h"
#include "runtime/diagnostics.h"
#include "runtime/failure.h"
#include "runtime/names.h"

namespace quorvane {

/// A part of the base as the run found it: as it names it in messages, and its status.
struct BasePart {
  std::string name;
  FileStatus status;
};

/// What a run started as root is to do.
struct RootPlan {
  enum class Act { kAsRoot, kAsUser, kRefuse };
  Act act = Act::kAsRoot;
  uint32_t uid = 0;    // kAsUser: the owner
  uint32_t gid = 0;    // kAsUser: the group of what it owns, for an owner without a user entry
  std::string reason;  // kAsUser: whose part decided it; kRefuse: why not
};

/// For a censor run or a dry run: `parts` are the main directory and, in board mode, STATUS.DAT
/// (the file that says where the boards are). The base is run as the one user other than root
/// who owns parts of it. Refused: a part everyone can write, parts owned by two other users,
/// and a part root owns that a group other than root's can write.
RootPlan PlanForRun(const std::vector<BasePart>& parts);

/// For an undo: `journal` as opened, `directory` the directory that holds it, and `base` the
/// run's directory named in the journal (kMissing when it names none). A journal that another
/// user owns is undone as that user; root's own as root. Refused: a journal others than its
/// owner can write, one of root's in a directory another user can write (without the sticky
/// bit), and one of root's whose run's directory is another user's or is named but not found.
RootPlan PlanForUndo(const BasePart& journal, const BasePart& directory, const BasePart& base);

/// For the message directory of a run as root: `on_the_way` are the directories in which its
/// names are looked up, the directories that decide where it leads. The first that another
/// user can write decides: another user's is run as that user, and root's that a group other
/// than root's or every user can write (without the sticky bit) is refused.
RootPlan PlanForMessageDirectory(const std::vector<BasePart>& on_the_way);

/// Run as root without --as-root, before the message directory `host_directory` is listed: acts
/// on PlanForMessageDirectory, saying so in a warning. Returns true while the run is still
/// root's; a refusal (or a failure to become the user) raises 75 "Path/File access error".
bool GuardMessageDirectory(FileSystem& file_system, Diagnostics& diagnostics,
                           const std::string& host_directory,
                           const Where& where = Where::current());

/// Run in main once the directories are entered, before any file is opened: when the program
/// runs as root and --as-root is not given, plans as above and acts on it, saying so on stderr.
/// Returns 0 to go on, or kExitUsageError after saying why the run cannot go on.
int TakeTheBasesOwner(const Options& options, FileSystem& file_system,
                      const Environment& environment);

}  // namespace quorvane
