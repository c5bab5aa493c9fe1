// The journal reader over any text. It fails only with "line N: ..." naming a line of the text;
// what it accepts holds places that undo can act on, is the same with a torn line added at the
// end, and comes back unchanged when its places are written again by the journal writer.
#include <fcntl.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <string>

#include "engine/beep_word.h"
#include "run/dry_run_file_system.h"
#include "run/journal.h"
#include "run/undo.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvane;

namespace {

bool SamePlaces(const Journal& a, const Journal& b) {
  if (a.places.size() != b.places.size()) return false;
  for (size_t i = 0; i < a.places.size(); ++i) {
    const JournalPlace& p = a.places[i];
    const JournalPlace& q = b.places[i];
    if (p.path != q.path || p.offset != q.offset || p.before != q.before || p.after != q.after) {
      return false;
    }
  }
  return true;
}

// The places of `journal` written by the journal writer, one batch each, into a file kept in
// memory; the text of that journal.
std::string Rewritten(const Journal& journal, fuzz::Services& services) {
  DryRunFileSystem memory(services.file_system());
  std::string error;
  auto writer = JournalWriter::Create(memory, "rewritten.jsonl", 0, &error);
  fuzz::Check(writer != nullptr, "a journal can be made");
  writer->Begin("/", true, false, {});
  for (const JournalPlace& place : journal.places) {
    const auto length = static_cast<int64_t>(place.before.size());
    // A board that holds `before` at the place and dots around it.
    const int64_t board_length =
        place.offset + length + std::min<int64_t>(kJournalContext, INT64_MAX - place.offset - length);
    writer->SetFile(place.path, place.path, board_length);
    Replacement replacement{place.offset, place.after.data(), length};
    writer->Record(std::span(&replacement, 1), [&](int64_t offset, char* buffer, size_t count) {
      for (size_t i = 0; i < count; ++i) {
        const int64_t at = offset + static_cast<int64_t>(i) - place.offset;
        buffer[i] = at >= 0 && at < length ? place.before[static_cast<size_t>(at)] : '.';
      }
    }, services.files());
  }
  fuzz::Check(static_cast<bool>(writer->EndWithSummary(
                  0, 0, static_cast<int64_t>(journal.places.size()))),
              "the end line is written");
  writer.reset();
  std::string text;
  int fd = memory.Open("rewritten.jsonl", O_RDONLY, 0);
  fuzz::Check(fd >= 0, "the journal can be read back");
  char buffer[4096];
  for (int64_t got; (got = memory.ReadAt(fd, buffer, sizeof buffer,
                                         static_cast<int64_t>(text.size()))) > 0;) {
    text.append(buffer, static_cast<size_t>(got));
  }
  (void)memory.Close(fd);
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t lines = 0;
  for (char c : text) lines += c == '\n' ? 1 : 0;

  std::string error;
  std::optional<Journal> journal = ReadJournal(text, &error);
  if (!journal) {
    fuzz::Check(error.starts_with("line "), "a refusal names the line");
    const size_t number = std::stoul(error.substr(5));
    // A text without a whole line is refused at line 1, its header that is missing.
    fuzz::Check(number >= 1 && number <= std::max<size_t>(lines, 1),
                "the line named is a line of the text");
    return 0;
  }
  size_t previous = 0;
  for (const JournalPlace& place : journal->places) {
    fuzz::Check(!place.path.empty(), "each place names a file");
    fuzz::Check(place.offset >= 0, "offsets are 0 or more");
    fuzz::Check(!place.before.empty() && place.after == BeepWord(place.before.size()),
                "after is the beep word as long as before");
    fuzz::Check(place.offset <= INT64_MAX - static_cast<int64_t>(place.before.size()),
                "a place ends inside a file's reach");
    fuzz::Check(place.line > previous && place.line <= lines, "places come in line order");
    previous = place.line;
  }

  // A line cut short at the end is no replacement made.
  if (text.empty() || text.back() == '\n') {
    std::optional<Journal> torn = ReadJournal(text + "{\"file\":\"X\",\"path\":\"/b", &error);
    fuzz::Check(torn && SamePlaces(*journal, *torn) && torn->dry_run == journal->dry_run,
                "a torn last line changes nothing");
  }

  fuzz::Services services;
  const std::string again = Rewritten(*journal, services);
  std::optional<Journal> reread = ReadJournal(again, &error);
  fuzz::Check(reread.has_value(), "the writer's journal is read");
  fuzz::Check(SamePlaces(*journal, *reread), "the places come back as they were written");
  return 0;
}
