// Makes a synthetic board directory for the benchmark: STATUS.DAT naming MSGS\ as the message
// path, a word list, and board files of text in mixed case with code page 437 bytes, a listed
// word every `gap` bytes or so.
//
//   make_board DIRECTORY MEBIBYTES BOARDS GAP SEED [WORDS [WORD_SET [TEXT [MIN_KIB MAX_KIB]]]]
//
// WORDS (default 20): the length of the list: the 20 words of WORD_SET, then made-up words of
// English-like syllables that the text holds only where they are planted. WORD_SET: `swear`
// (the default), `common` (words that begin as the text's own words do, so that many starts
// share their first bytes), `longshort` (words of 3 bytes and of 12 to 29). TEXT: `english`
// (lines of message-like words, the default) or `random` (bytes of every kind, code page 437
// ones too, in lines). With MIN_KIB and MAX_KIB the BOARDS boards have sizes drawn between
// them, and MEBIBYTES is left unused.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

const std::vector<std::string> kSwearWords = {
    "ass",   "damn",  "heck",   "crud",    "crap",    "bitch",    "jerk",
    "dork",  "sucks", "piss",   "bastard", "moron",   "idiot",    "turd",
    "frick", "dang",  "dumbass", "loser",  "freaking", "dipstick"};

// First bytes the text's own words have ("boa" of "board", "the" of "there"), then bytes it
// never has after them.
const std::vector<std::string> kCommonWords = {
    "boaq", "thez", "mesq", "repx", "sysz", "modq", "witz", "havq", "froq", "theyq",
    "whaz", "abouq", "peoq", "thiz", "anq",  "forz", "youq", "calq", "netz", "messagz"};

const std::vector<std::string> kLongShortWords = {
    "ass", "cur", "git", "nit", "sod", "pox", "bum", "oaf", "hag", "cad",
    "antidisestablishment", "floccinaucinihilipil", "thoroughgoingscoundrel",
    "unmitigatedbuffoonery", "insufferableknowitall", "goodfornothingloafer",
    "pestilentialnuisance", "contemptiblescalawags", "egregiousnincompoop",
    "cantankerouscurmudgeon"};

std::vector<std::string> kWords;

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

bool random_text = false;

// Bytes of every kind in lines: printable ASCII, code page 437's upper half, a few controls.
std::string RandomText(size_t size, uint64_t gap) {
  std::string text;
  text.reserve(size + 64);
  while (text.size() < size) {
    if (Next() % (gap / 6) == 0) text += Cased(kWords[Next() % kWords.size()]);
    uint64_t kind = Next() % 16;
    char c = kind < 9    ? static_cast<char>(33 + Next() % 94)
             : kind < 12 ? static_cast<char>(128 + Next() % 128)
             : kind < 15 ? ' '
                         : static_cast<char>(Next() % 32);
    text += c;
    if (Next() % 70 == 0) text += "\r\n";
  }
  text.resize(size);
  return text;
}

// Message-like text of `size` bytes: headers, then lines of words.
std::string Board(size_t size, uint64_t gap) {
  if (random_text) return RandomText(size, gap);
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

// Made-up words of English-like syllables, 3 to 10 bytes, that the text does not hold.
void AddMadeUpWords(size_t count) {
  if (kWords.size() >= count) return;
  static const char* const kSyllables[] = {
      "th", "er", "an", "re", "in", "on", "at", "en", "nd", "ti", "es", "or", "te", "of",
      "ed", "is", "it", "al", "ar", "st", "to", "nt", "ng", "se", "ha", "as", "ou", "io",
      "le", "ve", "co", "me", "de", "hi", "ri", "ro", "ic", "ne", "ea", "ra", "ce", "li",
      "ch", "ll", "be", "ma", "si", "om", "ur", "ca", "el", "ta", "la", "ns", "di", "fo",
      "ho", "pe", "ec", "pr", "no", "ct", "us", "ac", "ot", "il", "tr", "ly", "un", "lo"};
  std::string sample = Board(size_t{2} << 20, uint64_t{1} << 40);
  for (char& c : sample) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  }
  std::vector<std::string> seen = kWords;
  while (kWords.size() < count) {
    std::string word;
    for (uint64_t n = 2 + Next() % 4; n > 0; --n) word += kSyllables[Next() % std::size(kSyllables)];
    if (Next() % 5 == 0) word.resize(3);
    word.resize(std::min<size_t>(word.size(), 10));
    std::string upper = word;
    for (char& c : upper) c = static_cast<char>(c - 32);
    if (sample.find(upper) != std::string::npos ||
        std::find(seen.begin(), seen.end(), word) != seen.end()) {
      continue;
    }
    seen.push_back(word);
    kWords.push_back(word);
  }
}

int main(int argc, char** argv) {
  if (argc != 6 && argc != 7 && argc != 8 && argc != 9 && argc != 11) {
    std::fprintf(stderr,
                 "usage: make_board DIRECTORY MEBIBYTES BOARDS GAP SEED [WORDS [WORD_SET [TEXT "
                 "[MIN_KIB MAX_KIB]]]]\n");
    return 2;
  }
  std::filesystem::path directory = argv[1];
  uint64_t total = std::strtoull(argv[2], nullptr, 10) << 20;
  uint64_t boards = std::strtoull(argv[3], nullptr, 10);
  uint64_t gap = std::max<uint64_t>(12, std::strtoull(argv[4], nullptr, 10));
  state ^= std::strtoull(argv[5], nullptr, 10) * 0x9E3779B97F4A7C15ull;
  const size_t word_count = argc > 6 ? std::strtoull(argv[6], nullptr, 10) : 20;
  const std::string set = argc > 7 ? argv[7] : "swear";
  random_text = argc > 8 && std::string(argv[8]) == "random";
  const uint64_t min_kib = argc > 10 ? std::strtoull(argv[9], nullptr, 10) : 0;
  const uint64_t max_kib = argc > 10 ? std::strtoull(argv[10], nullptr, 10) : 0;
  if (set == "swear") {
    kWords = kSwearWords;
  } else if (set == "common") {
    kWords = kCommonWords;
  } else if (set == "longshort") {
    kWords = kLongShortWords;
  } else {
    std::fprintf(stderr, "make_board: no word set %s\n", set.c_str());
    return 2;
  }
  if (word_count < kWords.size()) kWords.resize(word_count);
  AddMadeUpWords(word_count);
  std::filesystem::create_directories(directory / "MSGS");
  std::ofstream(directory / "STATUS.DAT", std::ios::binary) << StatusFile();
  std::ofstream words(directory / "QUORVANE.TXT", std::ios::binary);
  for (const std::string& word : kWords) words << word << "\r\n";
  for (uint64_t b = 0; b < boards; ++b) {
    char name[32];
    std::snprintf(name, sizeof name, "BOARD%03llu.BRD", static_cast<unsigned long long>(b));
    const uint64_t size = max_kib == 0 ? total / boards
                                       : (min_kib + Next() % (max_kib - min_kib + 1)) << 10;
    std::ofstream(directory / "MSGS" / name, std::ios::binary) << Board(size, gap);
  }
  return 0;
}
