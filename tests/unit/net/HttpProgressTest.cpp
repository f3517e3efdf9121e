// Progress scaling of a download and URL encoding, without a network.
#include <gtest/gtest.h>

#include "net/uDownloadHTTP.h"
#include "support/RecordingProgressSink.h"

namespace kova {
namespace {

using Messages = std::vector<std::string>;

// Checks how download byte counts become progress messages whose positions fit a signed 32-bit
// range, and how URLs are encoded. TIdHTTPUtils takes a sink and a probed size, then DoWorkBegin,
// DoWork and DoWorkEnd are called in that order, and the sink records what they post. A percentage
// sink is driven through the same calls.
struct ScalingCase {
  const char* name;
  int64_t probed;
  int64_t announced;
  int64_t received;
  Messages expected;
};

class IdHTTPUtilsScaling : public ::testing::TestWithParam<ScalingCase> {};

TEST_P(IdHTTPUtilsScaling, PostsTheScaledMessages) {
  const ScalingCase& c = GetParam();
  test::RecordingProgressSink sink;
  TIdHTTPUtils utils(&sink, c.probed);
  utils.DoWorkBegin(c.announced);
  utils.DoWork(c.received);
  utils.DoWorkEnd();
  EXPECT_EQ(sink.messages, c.expected);
}

// Sizes above 2147483647 are divided by a power of ten until they fit: 3000000000 by 10, but
// 25000000000 by 100, as 2500000000 is still too large. Received bytes are divided alike, so 30
// becomes 3. The end posts the full range whatever was received.
INSTANTIATE_TEST_SUITE_P(
    Cases, IdHTTPUtilsScaling,
    ::testing::Values(
        ScalingCase{"TenBytes", 10, 10, 3, {"pos 0", "step 1", "range 0 10", "pos 3", "pos 10"}},
        ScalingCase{"ThreeGigabytes",
                    -1,
                    3000000000LL,
                    1500000000LL,
                    {"pos 0", "step 1", "range 0 300000000", "pos 150000000", "pos 300000000"}},
        ScalingCase{"TwentyFiveGigabytes",
                    -1,
                    25000000000LL,
                    25000000000LL,
                    {"pos 0", "step 1", "range 0 250000000", "pos 250000000", "pos 250000000"}},
        ScalingCase{"ExactlyTheLimitIsNotScaled",
                    -1,
                    2147483647LL,
                    7,
                    {"pos 0", "step 1", "range 0 2147483647", "pos 7", "pos 2147483647"}},
        // No total in the response: the probed size is kept, and scaled too.
        ScalingCase{"ProbedSizeKept",
                    3000000000LL,
                    0,
                    30,
                    {"pos 0", "step 1", "range 0 300000000", "pos 3", "pos 300000000"}},
        ScalingCase{"ProbedSizeKeptWhenAnnouncedNegative",
                    10,
                    -1,
                    4,
                    {"pos 0", "step 1", "range 0 10", "pos 4", "pos 10"}},
        // No size anywhere: marquee, and the work events post nothing.
        ScalingCase{"Marquee", -1, 0, 12345, {"marquee 1 0"}},
        ScalingCase{"EmptyBodyIsMarquee", 0, 0, 0, {"marquee 1 0"}},
        // More bytes than announced never overflow the position.
        ScalingCase{
            "Overrun", 10, 10, 5000000000LL, {"pos 0", "step 1", "range 0 10", "pos 2147483647", "pos 10"}}),
    [](const auto& info) { return std::string(info.param.name); });

// With a sink, 25000000000 bytes would need a scale of 100; without one it stays at 1.
TEST(TIdHTTPUtils, WithoutSinkDoesNothing) {
  TIdHTTPUtils utils(nullptr, 3000000000LL);
  utils.DoWorkBegin(25000000000LL);
  utils.DoWork(100);
  utils.DoWorkEnd();
  EXPECT_EQ(utils.Facteur(), 1);  // not even the scale is computed
}

TEST(PercentProgressSink, ReportsEachNewPercentageOnce) {
  std::vector<int> seen;
  PercentProgressSink sink([&](int p) { seen.push_back(p); });
  TIdHTTPUtils utils(&sink, -1);
  utils.DoWorkBegin(3000000000LL);
  utils.DoWork(1500000000LL);
  // Scaled by 10, both counts give position 150000000 of 300000000, so 50 is reported once. The 0
  // and the 100 come from the begin and end calls.
  utils.DoWork(1500000001LL);
  utils.DoWorkEnd();
  EXPECT_EQ(seen, (std::vector<int>{0, 50, 100}));
}

// Delimiters and an existing %41 pass unchanged, so an encoded URL is not encoded twice. Other
// bytes are escaped one by one: the two UTF-8 bytes C3 A9 become %C3%A9.
TEST(EncodeURL, EncodesWhatMayNotStandInAUrlOnly) {
  EXPECT_EQ(EncodeURL("http://h:8080/maj/TALVERO/recupbase.ini?a=1&b=%41#x"),
            "http://h:8080/maj/TALVERO/recupbase.ini?a=1&b=%41#x");
  EXPECT_EQ(EncodeURL("http://h/a b/\"c\"<d>{e}|f\\g^h`"),
            "http://h/a%20b/%22c%22%3Cd%3E%7Be%7D%7Cf%5Cg%5Eh%60");
  EXPECT_EQ(EncodeURL("http://h/d\xC3\xA9p\xC3\xB4t\t"), "http://h/d%C3%A9p%C3%B4t%09");
}

}  // namespace
}  // namespace kova
