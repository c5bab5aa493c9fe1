#include "run/crc32c.h"

#include <gtest/gtest.h>

#include <string>

namespace quorvane {
namespace {

// Known values (RFC 3720, B.4, and the usual check value), at lengths that take both the
// four-byte steps and the bytes left over; a CRC continued over a split is the CRC of the whole.
TEST(Crc32c, GivesTheKnownValuesWholeOrContinued) {
  struct Case {
    std::string bytes;
    uint32_t crc;
  };
  std::string ascending(32, '\0'), descending(32, '\0');
  for (int i = 0; i < 32; ++i) {
    ascending[i] = static_cast<char>(i);
    descending[i] = static_cast<char>(31 - i);
  }
  const Case cases[] = {
      {"", 0x00000000},
      {"a", 0xc1d04330},
      {"123456789", 0xe3069283},
      {std::string(32, '\0'), 0x8a9136aa},
      {std::string(32, '\xff'), 0x62a8ab43},
      {ascending, 0x46dd794e},
      {descending, 0x113fdb5c},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Crc32c(c.bytes), c.crc) << c.bytes.size() << " bytes";
    EXPECT_EQ(Crc32cByTables(c.bytes), c.crc) << c.bytes.size() << " bytes, by tables";
    for (size_t split = 0; split <= c.bytes.size(); ++split) {
      const std::string_view bytes = c.bytes;
      EXPECT_EQ(Crc32c(bytes.substr(split), Crc32c(bytes.substr(0, split))), c.crc) << split;
      EXPECT_EQ(Crc32cByTables(bytes.substr(split), Crc32cByTables(bytes.substr(0, split))),
                c.crc)
          << split << ", by tables";
    }
  }
}

}  // namespace
}  // namespace quorvane
