// The STATUS.DAT reader over any file, against a plain model of its five string fields.
#include <cstdio>

#include "run/board_mode.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvane;

namespace {

// The fifth field's text, or the failure code: fields of a length byte and 79 bytes, each read
// cut short by the end of the file, a missing length byte or one above 79 (before the fifth)
// failing with 5.
std::pair<std::string, FailureCode> Model(const std::string& data) {
  size_t position = 0;
  std::string text;
  for (int field = 1; field <= 5; ++field) {
    if (position >= data.size()) return {"", kIllegalFunctionCall};
    size_t n = static_cast<unsigned char>(data[position++]);
    text = data.substr(position, n);
    position += text.size();
    if (field < 5) {
      if (n > 79) return {"", kIllegalFunctionCall};
      position = std::min(data.size(), position + (79 - n));
    }
  }
  return {text, 0};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string contents(reinterpret_cast<const char*>(data), size);
  fuzz::Services::Scratch().Write("STATUS.DAT", contents);
  fuzz::Services services;
  std::string path;
  FailureCode code = 0;
  try {
    services.files().OpenBinary("status.dat", 1);
    path = ReadMessagePath(services.files());
  } catch (const Failure& failure) {
    code = failure.code();
  }
  auto [expected, expected_code] = Model(contents);
  fuzz::Check(code == expected_code, "fails where the model does");
  fuzz::Check(path == expected, "the message path of the model");
  return 0;
}
