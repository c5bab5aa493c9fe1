// Processors without a vector sweep of their own take the portable one.
#include "engine/scan_tables.h"

namespace quorvane {

ScanFunction FastestScan() { return &ScanPortable; }

ScanFunction FastestHashedScan() { return &ScanHashed; }

}  // namespace quorvane
