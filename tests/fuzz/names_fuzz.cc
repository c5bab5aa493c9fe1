// Name resolution of any name, in a scratch board directory with drive C mapped to it: it
// fails only with the failures of names, and a resolved path is absolute and plain.
#include <cstdio>

#include "runtime/names.h"
#include "tests/fuzz/fuzz_support.h"

using namespace quorvane;

// The first byte chooses the use and the rest, NUL bytes included, is the name, so a one-byte
// input resolves the empty name.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  // A static initializer runs once, so the tree is built on the first input that is not empty and
  // kept for later ones.
  static const bool made = [] {
    const ScratchDirectory& scratch = fuzz::Services::Scratch();
    scratch.MakeDirectory("work/Msgs/Sub");
    scratch.Write("work/Msgs/general.brd", "");
    scratch.Write("work/Msgs/GENERAL.BRD", "");
    scratch.Write("work/quorvane.txt", "");
    return true;
  }();
  (void)made;
  const NameUse uses[] = {NameUse::kOpen, NameUse::kErase, NameUse::kDirectory};
  NameUse use = uses[data[0] % 3];
  std::string name(reinterpret_cast<const char*>(data) + 1, size - 1);

  std::unique_ptr<FileSystem> posix = MakePosixFileSystem();
  FaultFileSystem file_system(*posix);
  file_system.SetCurrentDirectory(fuzz::Services::Scratch().Path("work"));
  // Drive C is the scratch root, one level above the current directory, work.
  Environment environment =
      FakeEnvironment({{"QUORVANE_DRIVE_C", fuzz::Services::Scratch().Path()}});
  std::string path;
  try {
    path = ResolveName(name, use, file_system, environment);
  } catch (const Failure& failure) {
    FailureCode code = failure.code();
    // Printed ahead of the check, which aborts with a message that does not give the code.
    if (code != kBadFileNameOrNumber && code != kBadFileName && code != kDeviceUnavailable) {
      fprintf(stderr, "failure %d\n", code);
    }
    fuzz::Check(code == kBadFileNameOrNumber || code == kBadFileName ||
                    code == kDeviceUnavailable,
                "only the failures of names");
    return 0;
  }
  fuzz::Check(!path.empty() && path[0] == '/', "an absolute path");
  fuzz::Check(path.find('\\') == std::string::npos, "no DOS separator left");
  fuzz::Check(path.find("//") == std::string::npos, "no empty component");
  // The added slash lets the same search find a dot component at the end: /a/.. becomes /a/../ and
  // is caught, while /a/..b passes.
  std::string padded = path + "/";
  fuzz::Check(padded.find("/./") == std::string::npos && padded.find("/../") == std::string::npos,
              "no . or .. left");
  return 0;
}
