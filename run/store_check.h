// Whether a record of replacements would be stored whole in the file as it stands: a worker
// stores its board's record only then, since a place left alone there would leave the places
// after it wrong (the record was made as if every place before them was stored).
#pragma once

#include <span>

#include "engine/replacement.h"
#include "platform/file_system.h"

namespace quorvane {

/// True when every replacement of `record`, tried in order in the file open as `fd`, would be
/// stored: no lock another program holds meets one, and the bytes each expects that no earlier
/// replacement of the record covers are still in the file (those an earlier one covers hold
/// what it writes once it is stored). Asks about locks once over the span of the record, then
/// about each place only where that finds one. A read or a question that fails answers false.
bool RecordWouldStore(FileSystem& file_system, int fd, std::span<const Replacement> record);

}  // namespace quorvane
