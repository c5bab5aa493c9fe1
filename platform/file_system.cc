// What every file system can do with its own calls.
#include "platform/file_system.h"

namespace quorvane {

// The directories below `base` are followed here; the hosts' own walk them one at a time.
int FileSystem::OpenRegularBelow(const std::string& base, const std::string& below, int flags) {
  return Open(base + "/" + below, flags | kOpenRegularOnly, 0);
}

}  // namespace quorvane
