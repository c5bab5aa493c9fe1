// Replacements kept past the engine's step that handed them out: the bytes each expects and its
// context (where it had one) copied into strings of their own, which the replacements point into
// again once the strings stop growing.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "engine/replacement.h"

namespace quorvane {

struct KeptReplacements {
  std::vector<Replacement> replacements;  // pointed at their texts by PointAt
  std::vector<size_t> expected_at;        // each one's expected bytes in `expected`
  std::string expected;
  std::vector<size_t> context_at;  // each one's context in `contexts`; npos where it had none
  std::string contexts;

  /// Keeps a copy of `r`, with `text` for its text and its expected bytes and context copied.
  void Keep(const Replacement& r, const char* text) {
    Replacement copy = r;
    copy.text = text;
    copy.expected = nullptr;
    copy.context = nullptr;
    expected_at.push_back(expected.size());
    expected.append(r.expected, static_cast<size_t>(r.length));
    if (r.context != nullptr) {
      context_at.push_back(contexts.size());
      contexts.append(r.context, static_cast<size_t>(r.context_length));
    } else {
      context_at.push_back(std::string::npos);
    }
    replacements.push_back(copy);
  }

  /// Points `r`, a copy of kept replacement `i`, at its expected bytes and context as kept now.
  void PointAt(size_t i, Replacement& r) const {
    r.expected = expected.data() + expected_at[i];
    r.context = context_at[i] == std::string::npos ? nullptr : contexts.data() + context_at[i];
  }

  /// Gives the contexts' memory back: no replacement has one from then on.
  void DropContexts() {
    std::string().swap(contexts);
    std::fill(context_at.begin(), context_at.end(), std::string::npos);
  }
};

}  // namespace quorvane
