// Makes a synthetic board directory for the benchmark: STATUS.DAT naming MSGS\ as the message
// path, a word list of 20 words, and board files of message-like text in mixed case with code
// page 437 bytes, a forbidden word every `gap` bytes or so.
//
//   make_board DIRECTORY MEBIBYTES BOARDS GAP SEED
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kWords = {
    "ass",   "damn",  "heck",   "crud",    "crap",    "bitch",    "jerk",
    "dork",  "sucks", "piss",   "bastard", "moron",   "idiot",    "turd",
    "frick", "dang",  "dumbass", "loser",  "freaking", "dipstick"};

const std::vector<std::string> kVocabulary = {
    "the",     "board",   "message", "reply",   "sysop",   "modem",   "baud",    "file",
    "upload",  "download", "door",   "game",    "night",   "caller",  "node",    "local",
    "echo",    "network", "fido",    "mail",    "net",     "point",   "zone",    "last",
    "time",    "ansi",    "art",     "menu",    "thanks",  "for",     "you",     "and",
    "this",    "that",    "with",    "have",    "from",    "they",    "will",    "would",
    "there",   "their",   "what",    "about",   "which",   "when",    "make",    "like",
    "just",    "know",    "people",  "into",    "year",    "good",    "some",    "could",
    "them",    "see",     "other",   "than",    "then",    "now",     "look",    "only",
    "come",    "over",    "think",   "also",    "back",    "after",   "use",     "two",
    "how",     "our",     "work",    "first",   "well",    "way",     "even",    "new",
    "want",    "because", "any",     "these",   "give",    "day",     "most",    "us",
    "caf\x82", "m\x81nchen", "stra\xE1" "e", "k\x94ln", "\xC4\xC4\xC4\xC4", "na\x8Fve",
    "r\x82sum\x82", "bbs",  "telegard", "qwk",   "offline", "reader",  "weekend", "party"};

uint64_t state = 88172645463325252ull;
uint64_t Next() {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

std::string Cased(const std::string& word) {
  std::string out = word;
  uint64_t style = Next() % 10;
  for (size_t i = 0; i < out.size(); ++i) {
    bool upper = style == 0 || (style == 1 && i == 0) || (style == 2 && Next() % 2 == 0);
    if (upper && out[i] >= 'a' && out[i] <= 'z') out[i] = static_cast<char>(out[i] - 32);
  }
  return out;
}

// Message-like text of `size` bytes: headers, then lines of words.
std::string Board(size_t size, uint64_t gap) {
  std::string text;
  text.reserve(size + 200);
  size_t line = 0;
  while (text.size() < size) {
    if (Next() % 40 == 0) {
      text += "\r\nFrom: " + Cased(kVocabulary[Next() % kVocabulary.size()]) +
              "\r\nTo: All\r\nSubj: " + Cased(kVocabulary[Next() % kVocabulary.size()]) +
              "\r\n\r\n";
      line = 0;
    }
    // A forbidden word in about one of gap / 6 words (words average some 6 bytes).
    if (Next() % (gap / 6) == 0) {
      text += Cased(kWords[Next() % kWords.size()]);
    } else {
      text += Cased(kVocabulary[Next() % kVocabulary.size()]);
    }
    line += 6;
    if (line > 70) {
      text += "\r\n";
      line = 0;
    } else {
      text += Next() % 12 == 0 ? ", " : " ";
    }
  }
  text.resize(size);
  return text;
}

std::string StatusFile() {
  const char* fields[] = {"C:\\TG\\GFILES\\", "C:\\TG\\AFILES\\", "C:\\TG\\MENUS\\",
                          "C:\\TG\\TRAP\\", "MSGS\\", "C:\\TG\\TEMP\\"};
  std::string status;
  for (const char* field : fields) {
    std::string f(80, '\0');
    f[0] = static_cast<char>(std::string(field).size());
    f.replace(1, f[0], field);
    status += f;
  }
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: make_board DIRECTORY MEBIBYTES BOARDS GAP SEED\n");
    return 2;
  }
  std::filesystem::path directory = argv[1];
  uint64_t total = std::strtoull(argv[2], nullptr, 10) << 20;
  uint64_t boards = std::strtoull(argv[3], nullptr, 10);
  uint64_t gap = std::max<uint64_t>(12, std::strtoull(argv[4], nullptr, 10));
  state ^= std::strtoull(argv[5], nullptr, 10) * 0x9E3779B97F4A7C15ull;
  std::filesystem::create_directories(directory / "MSGS");
  std::ofstream(directory / "STATUS.DAT", std::ios::binary) << StatusFile();
  std::ofstream words(directory / "QUORVANE.TXT", std::ios::binary);
  for (const std::string& word : kWords) words << word << "\r\n";
  for (uint64_t b = 0; b < boards; ++b) {
    char name[32];
    std::snprintf(name, sizeof name, "BOARD%03llu.BRD", static_cast<unsigned long long>(b));
    std::ofstream(directory / "MSGS" / name, std::ios::binary) << Board(total / boards, gap);
  }
  return 0;
}
