#include "run/place_list.h"

#include <algorithm>

namespace quorvane {

void PlaceList::Add(int64_t offset, std::string before, std::string_view after) {
  places_.push_back({offset, std::move(before), std::string(after)});
}

std::string PlaceList::Shown(std::string_view bytes) const {
  std::string shown(bytes);
  for (char& c : shown) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) c = '?';
  }
  return utf8_ ? Cp437ToUtf8(shown) : shown;
}

void PlaceList::EndFile(const std::string& name) {
  std::stable_sort(places_.begin(), places_.end(),
                   [](const Place& a, const Place& b) { return a.offset < b.offset; });
  const std::string shown_name = Shown(name);
  std::string lines;
  for (const Place& place : places_) {
    lines += shown_name + ":" + std::to_string(place.offset) + ": " + Shown(place.before) +
             " -> " + place.after + "\r\n";
    if (lines.size() >= 1 << 16) {
      out_.Write(lines);
      lines.clear();
    }
  }
  out_.Write(lines);
  places_.clear();
}

void PlaceList::Reveal(Console& console) {
  console.Flush();
  display_.Open();
}

}  // namespace quorvane
