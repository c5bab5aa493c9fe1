// The program's fixed texts, written exactly once.
#pragma once

#include <string_view>

#include "run/version.h"

namespace quorvane::texts {

// The title spells the beta stage with the code page 437 byte 0xE1, a Greek beta.
inline constexpr std::string_view kTitle =
    "QUORVANE (" QUORVANE_TITLE_RELEASE ") Telegard Message Base Censor Utility";
// Adjacent literals are joined at compile time, so both macros must expand to string literals.
inline constexpr std::string_view kCredit =
    "Release " QUORVANE_RELEASE_WORDS ", 22 December 2026, for " QUORVANE_HOST_NAME " hosts";

// Starts with a colon because RunSingleFile passes it right after the name typed. A file that does
// not open counts as length 0 there, so both cases share this text.
inline constexpr std::string_view kFileMissing = ": file missing or zero length";
inline constexpr std::string_view kWeBlewIt = "We blew it!";
// These 12 characters, the 11 of GENERAL.BRD and one blank make 24, which agrees with the progress
// column of 25 that the run driver's test expects for that name.
inline constexpr std::string_view kAnalyzing = "Analyzing : ";
inline constexpr std::string_view kDone = "100%";
inline constexpr std::string_view kRule = "----------------------------------------";
inline constexpr std::string_view kAnalyzed = "Analyzed";
inline constexpr std::string_view kBytesIn = "bytes in";
inline constexpr std::string_view kBoardFiles = "board files";
inline constexpr std::string_view kReplaced = "Replaced";
inline constexpr std::string_view kSpecificWords = "specific words";

inline constexpr std::string_view kWordListName = "QUORVANE.TXT";
// Spells out the name again, so a change to kWordListName has to be made here too.
inline constexpr std::string_view kNoContents = "QUORVANE.TXT: file has no contents";
inline constexpr std::string_view kAbandonShip = "Abandon Ship!";

// RunParts passes this through ResolveName to get the host's path.
inline constexpr std::string_view kStatusName = "status.dat";
inline constexpr std::string_view kStatusMissing = "STATUS.DAT: file is missing or is zero length";
inline constexpr std::string_view kBailing = "I'm Bailing!";
inline constexpr std::string_view kLoadingBoards = "Loading Board Files : ";

// Four characters wide, like kDone.
inline constexpr std::string_view kPercentFormat = "###%";

}  // namespace quorvane::texts
