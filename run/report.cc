#include "run/report.h"

#include <algorithm>

#include "run/texts.h"
#include "runtime/text.h"

namespace quorvane {
namespace {

constexpr int64_t kBoardProgressColumn = 27;
constexpr int64_t kTallyColumn = 23;
constexpr size_t kLongBoardName = 14;  // longer names reach column 27
}  // namespace

int64_t SingleFileProgressColumn(const std::string& tail, int width) {
  return std::min<int64_t>(static_cast<int64_t>(tail.size()) + 14, width - 3);
}

void Report::Field::Show(int32_t percentage, const Where& site) {
  console_.MoveToColumn(column_, site);
  console_.PrintField(texts::kPercentFormat, percentage);
}

void Report::Field::ShowEach(int32_t percentage, int64_t count, const Where& site) {
  console_.MoveToColumn(column_, site);
  console_.PrintFields(texts::kPercentFormat, percentage, count);
}

void Report::Title() {
  console_.PrintText("", true);
  console_.PrintText(texts::kTitle, true);
  console_.PrintText(texts::kCredit, true);
  console_.PrintText("", true);
  ShowNow();  // before the word list and the boards are read, however slow that is
}

void Report::StartListing() { console_.PrintText(texts::kLoadingBoards, false); }

void Report::Listed() {
  ++totals_.board_files;
  console_.MoveToColumn(kTallyColumn);
  console_.PrintNumber(totals_.board_files);
}

void Report::EndListing() {
  console_.PrintText("", true);
  console_.PrintText("", true);
}

int64_t Report::StartBoard(const std::string& listed) {
  ShowName(listed);
  // A longer name's field stands one blank past it, but never past W - 3.
  if (listed.size() <= kLongBoardName) return kBoardProgressColumn;
  const int width = console_.settings().width;
  return std::max<int64_t>(kBoardProgressColumn,
                           std::min<int64_t>(static_cast<int64_t>(listed.size()) + 14, width - 3));
}

int64_t Report::StartFile(const std::string& tail) {
  ShowName(UpperCase(tail), /*listed=*/false);
  // The run's one board file.
  totals_.board_files = 1;
  return SingleFileProgressColumn(tail, console_.settings().width);
}

void Report::FileDone(int64_t column, const BoardOutcome& outcome) {
  console_.MoveToColumn(column);
  const bool apart = progress_fields_ || console_.settings().destination == Destination::kScreen;
  // Appended, not " " + std::string(...): GCC 12 wrongly sees an overlapping copy there
  // (-Wrestrict) at -O3.
  std::string done = apart ? "" : " ";
  done += texts::kDone;
  console_.PrintText(done, true);
  totals_.bytes_analysed += outcome.bytes;
  totals_.words_replaced += outcome.replaced;
}

void Report::Summary() {
  console_.PrintText("", true);
  console_.PrintText(texts::kRule, true);
  console_.PrintText(texts::kAnalyzed, false);
  console_.PrintNumber(totals_.bytes_analysed);
  console_.PrintText(texts::kBytesIn, false);
  console_.PrintNumber(totals_.board_files);
  console_.PrintText(texts::kBoardFiles, true);
  console_.PrintText(texts::kReplaced, false);
  console_.PrintNumber(totals_.words_replaced);
  console_.PrintText(texts::kSpecificWords, true);
  console_.PrintText(texts::kRule, true);
}

void Report::ShowName(const std::string& name, bool listed) {
  console_.PrintText(texts::kAnalyzing, false);
  console_.PrintName(name, listed);
  ShowNow();  // the file under way, before its first byte is read
}

void Report::ShowNow() {
  if (console_.settings().destination == Destination::kScreen) console_.Flush();
}

}  // namespace quorvane
