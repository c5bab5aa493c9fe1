#include <signal.h>
#include <time.h>

#include <cstdlib>

#include "platform/process.h"

namespace quorvane {

void PrepareStandardStreams() { signal(SIGPIPE, SIG_IGN); }

std::vector<std::string> CommandArguments(int argc, char** argv) { return {argv + 1, argv + argc}; }

const char* EnvironmentValue(const char* name) { return std::getenv(name); }

int64_t CoarseNanoseconds() {
  timespec now;
  clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
  return now.tv_sec * 1'000'000'000LL + now.tv_nsec;
}

}  // namespace quorvane
