#include "runtime/diagnostics.h"

#include "runtime/text.h"

namespace quorvane {
namespace {

constexpr std::string_view kPrefix = "quorvane: ";

}  // namespace

void Diagnostics::Warn(std::string_view text) { warnings_.emplace_back(text); }

void Diagnostics::Explain(std::string_view text) { explanation_ = text; }

void Diagnostics::WriteExplanation(std::string_view own) {
  std::string_view text = own.empty() ? std::string_view(explanation_) : own;
  if (!text.empty()) WriteLine(text);
  if (written_explanation_.empty()) written_explanation_ = text;
  explanation_.clear();
}

void Diagnostics::WriteWarnings() {
  for (const std::string& warning : warnings_) WriteLine(warning);
  warnings_.clear();
}

void Diagnostics::WriteLine(std::string_view text) {
  std::string line;
  line.reserve(kPrefix.size() + text.size() + 1);
  line += kPrefix;
  // Names in the text come from directories and files: a control byte among them must not
  // reach a terminal as one.
  line += Shown(text);
  line += '\n';
  err_.Write(line);
}

}  // namespace quorvane
