// Processors without a vector sweep of their own take the portable one.
#include "engine/word_scan.h"

namespace quorvane {

ScanFunction FastestScan() { return &ScanPortable; }

}  // namespace quorvane
