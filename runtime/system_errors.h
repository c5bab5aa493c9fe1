// What a refusal of the system means to the run: the failure an errno gives, by the kind of
// file operation that met it.
#pragma once

#include <cstddef>

#include "runtime/failure.h"

namespace quorvane {

/// The file operations the system can refuse.
enum class FileOperation { kOpen, kCreate, kRead, kWrite, kClose, kFind, kUnlink, kList };
inline constexpr size_t kFileOperations = 8;

/// The failure that the system's `error` (an errno) means for `operation`: 57 for an I/O
/// error, 70 for a sharing or lock violation, 61 or 67 for a full disk, 76 or 53 for a missing
/// path or file, 75 for the rest.
FailureCode FailureFor(FileOperation operation, int error);

}  // namespace quorvane
