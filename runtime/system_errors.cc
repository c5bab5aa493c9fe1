/*
 * Maps an errno to a failure code through a table with one row per errno and one column per file
 * operation. FailureFor takes the first row that matches and indexes it by the operation's enum
 * value, so the columns must keep the order of FileOperation.
 */
#include "runtime/system_errors.h"

#include <array>
#include <cerrno>

namespace quorvane {
namespace {

// Marks the catch-all row. An errno is never 0, and since that row matches whatever reaches it, a
// row placed after it would never be used.
constexpr int kAnyOther = 0;

struct ErrorRow {
  int error;
  std::array<FailureCode, kFileOperations> failure;
};

// clang-format off
constexpr ErrorRow kErrorTable[] = {
    //              open create read write close find unlink list
    {EIO,          {57,  57,    57,  57,   57,   57,  57,    57}},
    {ENOENT,       {76,  76,    75,  75,   75,   53,  53,    76}},
    {ENOTDIR,      {76,  76,    75,  75,   75,   53,  53,    76}},
    {EACCES,       {75,  75,    75,  75,   75,   53,  75,    75}},
    {EPERM,        {75,  75,    75,  75,   75,   53,  75,    75}},
    {EROFS,        {75,  75,    75,  70,   75,   53,  75,    75}},
    {EISDIR,       {75,  75,    75,  75,   75,   53,  75,    75}},
    {EBUSY,        {70,  70,    70,  70,   75,   53,  53,    70}},
    {ETXTBSY,      {70,  70,    70,  70,   75,   53,  53,    70}},
    {EAGAIN,       {70,  70,    70,  70,   75,   53,  53,    70}},
    {ENOSPC,       {75,  67,    75,  61,   61,   53,  53,    75}},
    {EDQUOT,       {75,  67,    75,  61,   61,   53,  53,    75}},
    {EFBIG,        {75,  75,    75,  61,   75,   53,  53,    75}},
    {EBADF,        {75,  75,    75,  75,   75,   53,  53,    75}},
    {EMFILE,       {75,  75,    75,  75,   75,   53,  53,    75}},
    {ENFILE,       {75,  75,    75,  75,   75,   53,  53,    75}},
    {kAnyOther,    {75,  75,    75,  75,   75,   53,  53,    75}},
};
// clang-format on

}  // namespace

// `error` is the positive errno; a negated one would match no specific row and get the catch-all's
// code.
FailureCode FailureFor(FileOperation operation, int error) {
  for (const ErrorRow& row : kErrorTable) {
    if (row.error == error || row.error == kAnyOther) {
      // For ENOSPC, kCreate picks column 1, giving 67, and kWrite column 3, giving 61.
      return row.failure[static_cast<size_t>(operation)];
    }
  }
  return kPathFileAccessError;
}

}  // namespace quorvane
