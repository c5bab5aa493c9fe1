/*
 * Checks the bytes of a failure report, the catalogue texts and the address given to a call site.
 * The tests share no state; the last follows a failure from Raise to the catch and expects its
 * code and site unchanged.
 */
#include "runtime/failure.h"

#include <gtest/gtest.h>

namespace quorvane {
namespace {

TEST(FailureTest, ReportForm) {
  CallSite site{0x1A2B, 0x00C4};
  EXPECT_EQ(FailureReport(kFileNotFound, site),
            "\r\nFile not found in module QUORVANE at address 1A2B:00C4\r\n");
  // Code 60 has no catalogue entry: the report takes the fallback text and still names the
  // address.
  EXPECT_EQ(FailureReport(60, site),
            "\r\nUnprintable error in module QUORVANE at address 1A2B:00C4\r\n");
}

TEST(FailureTest, CatalogueTexts) {
  struct Case {
    FailureCode code;
    const char* text;
  };
  const Case cases[] = {{5, "Illegal function call"}, {27, "Out of paper"},
                        {61, "Disk full"},            {75, "Path/File access error"},
                        {76, "Path not found"},       {0, "Unprintable error"},
                        {77, "Unprintable error"},    {255, "Unprintable error"}};
  for (const Case& c : cases) EXPECT_EQ(FailureText(c.code), c.text) << c.code;
}

CallSite SiteOfLine() { return CallSite::From(Where::current()); }

TEST(FailureTest, EachCallSiteHasItsOwnAddress) {
  CallSite first = CallSite::From(Where::current());
  CallSite second = CallSite::From(Where::current());
  EXPECT_NE(first, second);
  // Both calls reach the single Where::current() inside SiteOfLine, so the addresses match.
  EXPECT_EQ(SiteOfLine(), SiteOfLine());
  // A failure carries the site it was raised from.
  const Where raised = Where::current();
  try {
    // `raised` is passed because the default would name this line instead.
    Raise(kDiskFull, raised);
    ADD_FAILURE() << "Raise returned";
  } catch (const Failure& failure) {
    EXPECT_EQ(failure.code(), kDiskFull);
    EXPECT_EQ(failure.site(), CallSite::From(raised));
    EXPECT_NE(failure.site(), first);
  }
}

}  // namespace
}  // namespace quorvane
