/*
 * Lays a run's changes, held in memory by path, over another file system. A path is either the
 * host's own, the host's with written stretches laid over it, held here whole (`replaced`), or
 * erased. Open settles which of these applies and records the descriptor's path in `handles_`;
 * reads, writes and status calls go from descriptor to path to shadow, so descriptors of one path
 * share its changes. Paths are matched as spelled, so a file must be named the same way each time.
 */
#include "run/dry_run_file_system.h"

#include <fcntl.h>

#include <algorithm>
#include <cstring>

namespace quorvane {
namespace {

constexpr char kNullDevice[] = "/dev/null";

std::string WithoutTrailingSeparators(std::string path) {
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  return path;
}

// "a/b" gives "a", "/b" gives "/", and a bare "b" gives ".".
std::string ParentOf(const std::string& path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

// Asks the host directly: Open calls this with `mutex_` held, and this class's own StatusOf would
// lock it again.
bool DryRunFileSystem::ParentIsDirectory(const std::string& path) {
  FileStatus parent;
  return inner_.StatusOf(ParentOf(path), &parent) == 0 && parent.kind == FileKind::kDirectory;
}

int DryRunFileSystem::Open(const std::string& path, int flags, mode_t mode) {
  std::lock_guard lock(mutex_);
  const bool writable = (flags & O_ACCMODE) != O_RDONLY;
  const bool create = (flags & O_CREAT) != 0;
  auto known = shadows_.find(path);
  const bool erased = erased_.count(path) != 0;
  if (erased && !create) return -ENOENT;
  if (known != shadows_.end() && known->second.replaced && !erased) {
    if ((flags & O_EXCL) && create) return -EEXIST;
    if (flags & O_TRUNC) known->second.contents.clear();
  } else {
    // The host's file, opened as asked but never made, emptied or written.
    int fd = erased ? -ENOENT : inner_.Open(path, flags & ~(O_CREAT | O_EXCL | O_TRUNC), mode);
    // O_EXCL was stripped for the host, so a successful open here means the file exists, which an
    // exclusive create must refuse.
    if (fd >= 0 && create && (flags & O_EXCL)) {
      (void)inner_.Close(fd);  // only looked at
      return -EEXIST;
    }
    if (fd >= 0 && !(flags & O_TRUNC)) {
      handles_[fd] = {path, writable};
      return fd;
    }
    if (fd >= 0) (void)inner_.Close(fd);  // only looked at
    // Only a missing file, asked for with O_CREAT in an existing directory, counts as made; other
    // errors go back as the host gave them. An erased path arrives here with -ENOENT and so can be
    // made again.
    if (fd < 0 && !(fd == -ENOENT && create && ParentIsDirectory(path))) return fd;
    // Made or emptied by the run: from here on the file is held here whole.
    shadows_[path] = Shadow{true, {}, {}};
    erased_.erase(path);
  }
  // The null device lends a real descriptor number that Close can give back to the host. Reading
  // only is enough, since the contents are served from the shadow and the right to write is kept
  // in the handle.
  int fd = inner_.Open(kNullDevice, O_RDONLY, 0);
  if (fd >= 0) handles_[fd] = {path, writable};
  return fd;
}

int DryRunFileSystem::OpenRegularBelow(const std::string& base, const std::string& below,
                                       int flags) {
  const std::string path = base + "/" + below;
  bool held = false;  // made, emptied or erased by the run: its own
  {
    // Locked only for the lookup: Open takes the same non-recursive mutex, so it must be free
    // before the call below.
    std::lock_guard lock(mutex_);
    auto known = shadows_.find(path);
    held = erased_.count(path) != 0 || (known != shadows_.end() && known->second.replaced);
  }
  if (held) return Open(path, flags | kOpenRegularOnly, 0);
  // The host's file, opened as asked; its writes are kept here by its path.
  int fd = inner_.OpenRegularBelow(base, below, flags & ~(O_CREAT | O_EXCL | O_TRUNC));
  std::lock_guard lock(mutex_);
  if (fd >= 0) handles_[fd] = {path, (flags & O_ACCMODE) != O_RDONLY};
  return fd;
}

int64_t DryRunFileSystem::ReadShadow(const Shadow& shadow, char* buffer, size_t count,
                                     int64_t offset) {
  const auto size = static_cast<int64_t>(shadow.contents.size());
  if (offset >= size) return 0;
  size_t got = std::min<size_t>(count, static_cast<size_t>(size - offset));
  std::memcpy(buffer, shadow.contents.data() + offset, got);
  return static_cast<int64_t>(got);
}

// Lays the written stretches over `count` bytes just read from the host at `offset`. With "BEEP"
// stored at 4, a read of 5 bytes from 6 gets "EP" copied to the start of the buffer.
void DryRunFileSystem::Patch(const Shadow& shadow, char* buffer, size_t count, int64_t offset) {
  const int64_t end = offset + static_cast<int64_t>(count);
  auto it = shadow.writes.upper_bound(offset);
  // The stretch before may reach into the range. One step back is enough, because stretches never
  // overlap.
  if (it != shadow.writes.begin()) --it;
  for (; it != shadow.writes.end() && it->first < end; ++it) {
    const int64_t from = std::max(offset, it->first);
    const int64_t to = std::min(end, it->first + static_cast<int64_t>(it->second.size()));
    if (from >= to) continue;
    std::memcpy(buffer + (from - offset), it->second.data() + (from - it->first),
                static_cast<size_t>(to - from));
  }
}

void DryRunFileSystem::Store(Shadow& shadow, const char* bytes, size_t count, int64_t offset) {
  if (shadow.replaced) {
    const size_t end = static_cast<size_t>(offset) + count;
    // A write beyond the end fills the gap with zero bytes, as in a real file.
    if (shadow.contents.size() < end) shadow.contents.resize(end, '\0');
    std::memcpy(shadow.contents.data() + offset, bytes, count);
    return;
  }
  // Kept as separate stretches that never overlap: a new one replaces what it covers.
  const int64_t end = offset + static_cast<int64_t>(count);
  std::string merged(bytes, count);
  int64_t start = offset;
  auto it = shadow.writes.upper_bound(offset);
  if (it != shadow.writes.begin()) --it;
  // Stretches that merely touch the new one are joined too, hence `<=`. With "BEEP" at 4, writing
  // "XXX" at 8 leaves one stretch "BEEPXXX" at 4; writing "m" at 6 then keeps "BE" before it and
  // "PXXX" after it, giving "BEmPXXX".
  while (it != shadow.writes.end() && it->first <= end) {
    const int64_t it_end = it->first + static_cast<int64_t>(it->second.size());
    // Only the stretch stepped back to can end short of the new one; it stays as it is.
    if (it_end < start) {
      ++it;
      continue;
    }
    // Join the old stretch's bytes outside the new one on either side.
    if (it->first < start) {
      merged.insert(0, it->second, 0, static_cast<size_t>(start - it->first));
      start = it->first;
    }
    if (it_end > end) merged.append(it->second, static_cast<size_t>(end - it->first));
    it = shadow.writes.erase(it);
  }
  shadow.writes[start] = std::move(merged);
}

int64_t DryRunFileSystem::ReadAt(int fd, void* buffer, size_t count, int64_t offset) {
  std::string path;
  {
    std::lock_guard lock(mutex_);
    auto handle = handles_.find(fd);
    if (handle == handles_.end()) return inner_.ReadAt(fd, buffer, count, offset);
    auto shadow = shadows_.find(handle->second.path);
    if (shadow != shadows_.end() && shadow->second.replaced) {
      return ReadShadow(shadow->second, static_cast<char*>(buffer), count, offset);
    }
    // Copied, because the handle may be gone once the lock is released.
    path = handle->second.path;
  }
  // Read without the lock, so that one thread's disk access does not hold up the others. The
  // shadow is looked up afresh afterwards, since it may have been made or changed meanwhile.
  int64_t got = inner_.ReadAt(fd, buffer, count, offset);
  std::lock_guard lock(mutex_);
  auto shadow = shadows_.find(path);
  if (got > 0 && shadow != shadows_.end()) {
    Patch(shadow->second, static_cast<char*>(buffer), static_cast<size_t>(got), offset);
  }
  return got;
}

int64_t DryRunFileSystem::WriteAt(int fd, const void* buffer, size_t count, int64_t offset) {
  std::lock_guard lock(mutex_);
  auto handle = handles_.find(fd);
  // Unlike a read, a write on an unknown descriptor is refused rather than passed on, so no write
  // reaches the host.
  if (handle == handles_.end()) return -EBADF;
  if (!handle->second.writable) return -EBADF;  // as a write to a file open for reading
  // The first write to a host file makes its shadow here, with `replaced` false.
  Store(shadows_[handle->second.path], static_cast<const char*>(buffer), count, offset);
  return static_cast<int64_t>(count);
}

int DryRunFileSystem::Status(int fd, FileStatus* status) {
  std::lock_guard lock(mutex_);
  auto handle = handles_.find(fd);
  if (handle != handles_.end()) {
    auto shadow = shadows_.find(handle->second.path);
    // The descriptor of a file held whole is the null device's, so the host's answer would
    // describe the wrong file.
    if (shadow != shadows_.end() && shadow->second.replaced) {
      *status = {FileKind::kRegular, static_cast<int64_t>(shadow->second.contents.size())};
      return 0;
    }
  }
  return inner_.Status(fd, status);
}

int DryRunFileSystem::StatusOf(const std::string& path, FileStatus* status) {
  std::lock_guard lock(mutex_);
  if (erased_.count(path) != 0) {
    *status = {};
    return -ENOENT;
  }
  auto shadow = shadows_.find(path);
  if (shadow != shadows_.end() && shadow->second.replaced) {
    *status = {FileKind::kRegular, static_cast<int64_t>(shadow->second.contents.size())};
    return 0;
  }
  return inner_.StatusOf(path, status);
}

int DryRunFileSystem::Close(int fd) {
  std::lock_guard lock(mutex_);
  // Forgotten under the same lock as the close, because the host may hand the number out again at
  // once. The shadow stays, so a later open of the path still sees the changes.
  handles_.erase(fd);
  return inner_.Close(fd);
}

int DryRunFileSystem::Unlink(const std::string& path) {
  FileStatus status;
  // StatusOf locks `mutex_` itself, so it is called before the lock below is taken.
  int result = StatusOf(path, &status);
  if (result != 0) return result;
  if (status.kind == FileKind::kDirectory) return -EISDIR;
  std::lock_guard lock(mutex_);
  // The shadow goes as well, so a file made again at this path starts without the old bytes.
  shadows_.erase(path);
  erased_.insert(path);
  return 0;
}

int DryRunFileSystem::ListDirectory(const std::string& path,
                                    std::vector<DirectoryEntry>* entries) {
  std::lock_guard lock(mutex_);
  int result = inner_.ListDirectory(path, entries);
  if (result != 0) return result;
  // Erased and made files are matched by joined path, so "boards/" must become "boards" to match
  // "boards/A".
  const std::string directory = WithoutTrailingSeparators(path);
  std::erase_if(*entries, [&](const DirectoryEntry& entry) {
    return erased_.count(directory + "/" + entry.name) != 0;
  });
  for (const auto& [shadow_path, shadow] : shadows_) {
    if (!shadow.replaced || ParentOf(shadow_path) != directory) continue;
    std::string name = shadow_path.substr(shadow_path.find_last_of('/') + 1);
    // A host file emptied by the run is held whole too, yet the host has already listed it; the
    // check prevents a second entry.
    bool listed = std::any_of(entries->begin(), entries->end(),
                              [&](const DirectoryEntry& entry) { return entry.name == name; });
    if (!listed) entries->push_back({name, FileKind::kRegular});
  }
  return 0;
}

}  // namespace quorvane
