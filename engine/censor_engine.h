// The censor engine: the passes of a group of words over one file, in one sweep. What it leaves
// in the file, the count and the block lengths it reports are those of running the censor pass
// for each word in turn; the file is read once, however many words there are.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "engine/place_filter.h"
#include "engine/replacement.h"
#include "engine/word_scan.h"

namespace quorvane {

/// Words longer than this are left to the plain censor pass: with them the blocks overlap so
/// much that the plain pass costs little more than the engine.
inline constexpr size_t kMaxEngineWord = 256;

/// Bytes read into one block by the plain pass.
inline constexpr int64_t kBlockSize = 10000;

/// What a file tells the engine after a read or a batch: go on, or end the run there.
enum class [[nodiscard]] FileAnswer {
  kGoOn,
  kStop,  // the engine asks nothing more of the file and returns, saying it stopped
};

/// What the engine needs of the file it censors.
class EngineFile {
 public:
  virtual ~EngineFile() = default;
  /// The `count` bytes at 0-based `offset` into `buffer` (kGoOn), or kStop with none read.
  /// Raises when the run cannot go on at all.
  virtual FileAnswer Read(int64_t offset, char* buffer, size_t count) = 0;
  /// Tries the replacements in the order given and sets the state of each: stored, or left
  /// alone because its place no longer holds what it expects or is locked (kGoOn); or kStop,
  /// with none of them tried. Raises when the file refuses one.
  virtual FileAnswer Write(std::span<Replacement> replacements) = 0;
};

/// What a run of the engine came to.
struct [[nodiscard]] EngineRun {
  int64_t stored = 0;    // the replacements the file stored
  bool stopped = false;  // the file answered kStop: the passes did not reach the file's end
};

/// Told of every block the passes read, in the order the plain passes read them.
class BlockObserver {
 public:
  virtual ~BlockObserver() = default;
  /// A block was read; `numerator` counts the bytes of all blocks so far, this one included.
  virtual void BlockRead(int64_t numerator) = 0;
  /// `count` blocks were read in turn: the first makes the numerator `first`, each next one
  /// `step` more.
  virtual void BlocksRead(int64_t first, int64_t step, int64_t count) {
    for (int64_t i = 0; i < count; ++i) BlockRead(first + i * step);
  }
  /// The work done so far: the numerator the plain passes would stand at once every block the
  /// sweep has begun, in any pass, were read. It runs ahead of the blocks reported (all passes
  /// move together), never falls, and ends on the numerator of the last block.
  virtual void SweptTo(int64_t /*numerator*/) {}
  /// False when SweptTo is of no use to this observer: the engine then does not work out the
  /// numerator, a look at every pass each step.
  virtual bool FollowsSweep() const { return true; }
  /// With EngineOptions::tell_settled, at the end of every step after which nothing carries
  /// over to the rest of the run but where the run stands (the first three) and the file's
  /// bytes from `horizon` on: no start found or marked is left to check, and no replacement so
  /// far reaches `horizon`. Two runs settled at the same `swept`, `buffer_offset` and
  /// `read_end` over files alike from `horizon` on go on alike.
  virtual void Settled(int64_t /*swept*/, int64_t /*buffer_offset*/, int64_t /*read_end*/,
                       int64_t /*horizon*/) {}
};

struct EngineOptions {
  int64_t block_size = kBlockSize;  // bytes per block of the plain pass, no fewer than a word
  size_t chunk = 1 << 18;       // bytes read at a time
  int64_t step = 64 * 1024;     // starts swept before the passes catch up
  size_t step_hits = 1 << 15;   // hits that end a step early (bounds memory)
  ScanMethod method = ScanMethod::kFastest;
  // Bytes on either side of each replacement handed out with it as its context (0: none).
  int64_t context = 0;
  // Which places may be replaced, looked at in the file as each place's block read it; null:
  // every place. Only read, also from several engines at once.
  const PlaceFilter* filter = nullptr;
  // Tell the observer where the run settles (BlockObserver::Settled).
  bool tell_settled = false;
  // The file holds no byte of any word before this offset: the starts before it, where no
  // word can stand, are not swept.
  int64_t blank_before = 0;
};

/// A list of words made ready for the engine once, for any number of files: the sweep's tables
/// and what each word's pass needs to know of the others' beep words. Only read once made, so
/// that the engines of every board, on any thread, share one.
class EngineWords {
 public:
  /// `words` as RunCensorEngine takes them (std::invalid_argument otherwise), for engines
  /// whose options have this `method` and a filter of these rules (none: null).
  EngineWords(std::span<const std::string> words, ScanMethod method,
              const PlaceFilter* filter = nullptr);
  ~EngineWords();
  EngineWords(const EngineWords&) = delete;
  EngineWords& operator=(const EngineWords&) = delete;

  /// True when these are `words` made ready for engines of `options`.
  bool Serve(std::span<const std::string> words, const EngineOptions& options) const;
  /// True when engines of `options` can run these words.
  bool MadeFor(const EngineOptions& options) const;
  struct Data;  // censor_engine.cc's own
  const Data& data() const { return *data_; }

 private:
  std::unique_ptr<const Data> data_;
};

/// Runs the passes of `words` (upper case, 3 to kMaxEngineWord bytes and none longer than a
/// block, any number of them; std::invalid_argument otherwise), in order, over a file of
/// `file_length` bytes. `numerator` carries the bytes of blocks read by earlier
/// passes over the file and grows by every block read here; each block of the first pass is
/// reported to `observer` before any replacement of its own is written (the later passes write
/// ahead of their blocks, which are reported in the plain passes' order). Each replacement expects the bytes
/// the passes saw at its place, with the beep words this run wrote there since. Returns the
/// replacements the file stored, and whether the file stopped the run before the end (its
/// first kStop: nothing is read, written or reported after it).
EngineRun RunCensorEngine(std::span<const std::string> words, int64_t file_length,
                        EngineFile& file, BlockObserver& observer, int64_t& numerator,
                        const EngineOptions& options = {});
/// The same for words made ready before for engines of options like these (MadeFor;
/// std::invalid_argument otherwise).
EngineRun RunCensorEngine(const EngineWords& words, int64_t file_length, EngineFile& file,
                        BlockObserver& observer, int64_t& numerator,
                        const EngineOptions& options = {});

}  // namespace quorvane
