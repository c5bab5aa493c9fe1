// Processors without a vector sweep of their own take the portable one.
#include "engine/scan_tables.h"

namespace quorvane {

ScanFunction FastestScan(const ScanTables&) { return &ScanPortable; }

ScanFunction NarrowScan() { return &ScanPortable; }

ScanFunction FastestHashedScan(const ScanTables& tables) {
  return tables.sift_triples ? &ScanTriples : &ScanHashed;
}

std::vector<ScanFunction> HashedScans() { return {&ScanTriples, &ScanHashed}; }

}  // namespace quorvane
