// The result of a step of the run whose failure the caller decides about: a value, or the
// problem that kept it from being had. Failures that end the run are raised as Failure instead.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace quorvane {

/// Why a step could not be done: the system's error number (0 when the system reported none,
/// as for a file that ends too soon) and what was wrong, in the program's words.
struct Problem {
  int error = 0;
  std::string what;
};

/// A value of type T, or the Problem that kept it from being had. Must be looked at.
template <typename T = std::monostate>
class [[nodiscard]] Expected {
 public:
  Expected(T value = T()) : result_(std::move(value)) {}
  Expected(Problem problem) : result_(std::move(problem)) {}

  explicit operator bool() const { return std::holds_alternative<T>(result_); }
  T& operator*() { return std::get<T>(result_); }
  T* operator->() { return &std::get<T>(result_); }
  /// Only when there is no value.
  const Problem& problem() const { return std::get<Problem>(result_); }

 private:
  std::variant<T, Problem> result_;
};

}  // namespace quorvane
