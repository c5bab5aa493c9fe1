/*
 * Turns a numeric failure code and a source position into an exception, and later into the report
 * text shown for it. Raising condenses the position into a segment:offset pair before the throw,
 * so the exception carries two small numbers instead of a path. The report looks the code's text
 * up in a fixed table and prints the pair in hex.
 */
#include "runtime/failure.h"

#include <array>
#include <cstdio>
#include <utility>

namespace quorvane {
namespace {

constexpr std::array<std::pair<FailureCode, std::string_view>, 25> kCatalogue = {{
    {5, "Illegal function call"},
    {6, "Overflow"},
    {7, "Out of memory"},
    {11, "Division by zero"},
    {14, "Out of string space"},
    {16, "String formula too complex"},
    {24, "Device timeout"},
    {25, "Device fault"},
    {27, "Out of paper"},
    {52, "Bad file name or number"},
    {53, "File not found"},
    {54, "Bad file mode"},
    {55, "File already open"},
    {57, "Device I/O error"},
    {61, "Disk full"},
    {62, "Input past end of file"},
    {63, "Bad record number"},
    {64, "Bad file name"},
    {67, "Too many files"},
    {68, "Device unavailable"},
    {70, "Permission denied"},
    {71, "Disk not ready"},
    {72, "Disk-media error"},
    {75, "Path/File access error"},
    {76, "Path not found"},
}};

constexpr std::string_view kUnprintable = "Unprintable error";
constexpr std::string_view kModuleName = "QUORVANE";

// FNV-1a: stable across builds, so a call site keeps its address from one release to the next
// as long as its file and line stay.
uint32_t Hash(std::string_view bytes, uint32_t hash = 2166136261u) {
  // Reading bytes as unsigned char keeps those above 127 from being sign-extended into the upper
  // bits; the product wraps modulo 2^32.
  for (unsigned char c : bytes) hash = (hash ^ c) * 16777619u;
  return hash;
}

// Dropping the directories keeps the segment the same wherever the source tree lies. A path
// without a slash is returned whole.
std::string_view BaseName(std::string_view path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

CallSite CallSite::From(const Where& where) {
  // The segment stands for the source file, the offset for the place within it.
  auto segment = static_cast<uint16_t>(Hash(BaseName(where.file_name())) >> 16);
  auto offset = static_cast<uint16_t>(where.line() * 16 + (where.column() & 15));
  return {segment, offset};
}

// data() is a valid C string here because each possible text is a whole string literal, which also
// outlives the exception.
const char* Failure::what() const noexcept { return FailureText(code_).data(); }

void Raise(FailureCode code, const Where& where) { throw Failure(code, CallSite::From(where)); }

void RaiseExplained(FailureCode code, std::string explanation, const Where& where) {
  throw Failure(code, CallSite::From(where), std::move(explanation));
}

std::string_view FailureText(FailureCode code) {
  for (const auto& [known, text] : kCatalogue) {
    if (known == code) return text;
  }
  // A code outside the table still gets a text, so a report is never left without one.
  return kUnprintable;
}

std::string FailureReport(FailureCode code, CallSite site) {
  std::string report = "\r\n";
  report += FailureText(code);
  // Four hex digits, a colon, four more and the terminating zero fill the ten bytes exactly.
  char address[10];
  std::snprintf(address, sizeof address, "%04X:%04X", site.segment, site.offset);
  report += " in module ";
  report += kModuleName;
  report += " at address ";
  report += address;
  report += "\r\n";
  return report;
}

}  // namespace quorvane
