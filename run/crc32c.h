// CRC-32C (Castagnoli), the checksum that seals each line of the journal.
#pragma once

#include <cstdint>
#include <string_view>

namespace quorvane {

/// The CRC-32C of `bytes`, continued from `crc` (the CRC of the bytes before them, 0 for none):
/// Crc32c("123456789") is 0xe3069283.
uint32_t Crc32c(std::string_view bytes, uint32_t crc = 0);
/// The same by tables alone, as where the processor has no CRC-32C instruction.
uint32_t Crc32cByTables(std::string_view bytes, uint32_t crc = 0);

}  // namespace quorvane
