// The record locks of other programs over the places about to be written: DOSBox-X takes them
// for a DOS program's record locks, and a place under one is left alone.
#pragma once

#include <span>

#include "engine/replacement.h"
#include "platform/file_system.h"

namespace quorvane {

/// Marks kLocked every pending replacement of `replacements` whose bytes another program holds
/// a lock on (a write or a read lock: either meets a write there). Every lock over the span of
/// the replacements is found, however many there are and in whatever order the system names
/// them: the system tells of one lock a write would meet, not the lowest, so the span is asked
/// again below and above each lock found. A query that fails counts as a lock over the whole
/// range it asked about: a place is never written for want of an answer.
void MarkLocked(FileSystem& file_system, int fd, std::span<Replacement> replacements);
/// As above, for those of `replacements` whose places begin within `window` only: the others
/// are neither asked about nor marked.
void MarkLocked(FileSystem& file_system, int fd, std::span<Replacement> replacements,
                ByteRange window);

}  // namespace quorvane
