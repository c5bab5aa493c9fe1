// Failures: the codes and texts of the catalogue, and the one exception type that carries a
// failure from the service that meets it to the report in main.
#pragma once

#include <cstdint>
#include <exception>
#include <source_location>
#include <string>
#include <string_view>
#include <utility>

namespace quorvane {

/// A 16-bit failure code; 0 means no failure.
using FailureCode = uint16_t;

/// The place in the run from which a service was called. Every service takes it as a defaulted
/// last argument, so each call site reports its own fixed address.
using Where = std::source_location;

inline constexpr FailureCode kIllegalFunctionCall = 5;
inline constexpr FailureCode kOverflow = 6;
inline constexpr FailureCode kOutOfMemory = 7;
inline constexpr FailureCode kDivisionByZero = 11;
inline constexpr FailureCode kOutOfStringSpace = 14;
inline constexpr FailureCode kDeviceFault = 25;
inline constexpr FailureCode kBadFileNameOrNumber = 52;
inline constexpr FailureCode kFileNotFound = 53;
inline constexpr FailureCode kBadFileMode = 54;
inline constexpr FailureCode kFileAlreadyOpen = 55;
inline constexpr FailureCode kDeviceIoError = 57;
inline constexpr FailureCode kDiskFull = 61;
inline constexpr FailureCode kInputPastEndOfFile = 62;
inline constexpr FailureCode kBadRecordNumber = 63;
inline constexpr FailureCode kBadFileName = 64;
inline constexpr FailureCode kTooManyFiles = 67;
inline constexpr FailureCode kDeviceUnavailable = 68;
inline constexpr FailureCode kPermissionDenied = 70;
inline constexpr FailureCode kDiskNotReady = 71;
inline constexpr FailureCode kDiskMediaError = 72;
inline constexpr FailureCode kPathFileAccessError = 75;
inline constexpr FailureCode kPathNotFound = 76;

/// The address shown in a report, "SSSS:OOOO": fixed for each call site.
struct CallSite {
  uint16_t segment = 0;
  uint16_t offset = 0;

  static CallSite From(const Where& where);
  bool operator==(const CallSite&) const = default;
};

/// The one exception of the program: thrown where a failure is met, caught once in main.
class Failure : public std::exception {
 public:
  Failure(FailureCode code, CallSite site, std::string explanation = {})
      : code_(code), site_(site), explanation_(std::move(explanation)) {}

  FailureCode code() const { return code_; }
  CallSite site() const { return site_; }
  /// The line for stderr that says why, without the "quorvane: " prefix; may be empty.
  const std::string& explanation() const { return explanation_; }
  const char* what() const noexcept override;

 private:
  FailureCode code_;
  CallSite site_;
  std::string explanation_;
};

/// Raises the failure `code` as met at `where`; does not return.
[[noreturn]] void Raise(FailureCode code, const Where& where = Where::current());
/// Raises the failure `code` as met at `where`, with the line that explains it.
[[noreturn]] void RaiseExplained(FailureCode code, std::string explanation,
                                 const Where& where = Where::current());

/// The catalogue text of `code`: "Unprintable error" for a code without an entry.
std::string_view FailureText(FailureCode code);

/// The bytes of a failure report: CR LF, the catalogue text, for ordinary failures
/// " in module QUORVANE at address SSSS:OOOO", and CR LF.
std::string FailureReport(FailureCode code, CallSite site);

}  // namespace quorvane
