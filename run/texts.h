// The program's fixed texts, written exactly once.
#pragma once

#include <string_view>

namespace quorvane::texts {

// The title carries the code page 437 byte 0xE1, a Greek beta.
inline constexpr std::string_view kTitle =
    "QUORVANE (4.62\xE1"
    "eta) Telegard Message Base Censor Utility";
inline constexpr std::string_view kCredit = "Release 4.62 beta, 22 December 2026, for Linux hosts";

inline constexpr std::string_view kFileMissing = ": file missing or zero length";
inline constexpr std::string_view kWeBlewIt = "We blew it!";
inline constexpr std::string_view kAnalyzing = "Analyzing : ";
inline constexpr std::string_view kDone = "100%";
inline constexpr std::string_view kRule = "----------------------------------------";
inline constexpr std::string_view kAnalyzed = "Analyzed";
inline constexpr std::string_view kBytesIn = "bytes in";
inline constexpr std::string_view kBoardFiles = "board files";
inline constexpr std::string_view kReplaced = "Replaced";
inline constexpr std::string_view kSpecificWords = "specific words";

inline constexpr std::string_view kWordListName = "QUORVANE.TXT";
inline constexpr std::string_view kNoContents = "QUORVANE.TXT: file has no contents";
inline constexpr std::string_view kAbandonShip = "Abandon Ship!";

inline constexpr std::string_view kStatusName = "status.dat";
inline constexpr std::string_view kStatusMissing = "STATUS.DAT: file is missing or is zero length";
inline constexpr std::string_view kBailing = "I'm Bailing!";
inline constexpr std::string_view kLoadingBoards = "Loading Board Files : ";

inline constexpr std::string_view kPercentFormat = "###%";

}  // namespace quorvane::texts
