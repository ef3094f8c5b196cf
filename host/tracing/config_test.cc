// The tracing settings the host passes in the environment, and the samplers they make.
#include "host/tracing/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "base/error_matchers.h"

namespace host::tracing {
namespace {

using Env = std::map<std::string, std::string>;

// The map is captured by value, so the lookup stays usable after the caller's Env is gone. A name
// missing from the map gives nullopt, as an unset variable does, while an empty value is passed on
// as an empty string.
EnvLookup Lookup(const Env& env) {
  return [env](const char* name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
}

constexpr char kAddress[] = "GF_INSTANCE_OTLP_ADDRESS";
constexpr char kPropagation[] = "GF_INSTANCE_OTLP_PROPAGATION";
constexpr char kType[] = "GF_INSTANCE_OTLP_SAMPLER_TYPE";
constexpr char kParam[] = "GF_INSTANCE_OTLP_SAMPLER_PARAM";

TEST(TracingConfigTest, OffWithoutAnAddress) {
  // Unset and empty addresses both mean off. The third row carries a sampler type and a format
  // that would each be refused, so it passes only if the address is looked at before anything
  // else.
  for (const Env& env : {Env{}, Env{{kAddress, ""}}, Env{{kType, "foo"}, {kPropagation, "b3"}}}) {
    std::vector<std::string> warnings;
    auto c = ReadTracingConfig(Lookup(env), &warnings);
    ASSERT_THAT(c, base::IsOk());
    EXPECT_FALSE(c->has_value());
    // The parameter is missing in these rows too, yet no warning may appear, because reading stops
    // before the parameter.
    EXPECT_TRUE(warnings.empty());
  }
}

// Each row gives an environment and the whole config expected from it. Rows with a missing,
// non-numeric or space-led parameter expect 1 and a warning; the order of formats must follow the
// order of the names, as "jaeger,w3c" shows.
TEST(TracingConfigTest, AcceptedSettings) {
  struct Case {
    Env env;
    std::vector<Format> formats;
    // True just where the propagation variable names no format: unset, or nothing but commas.
    bool baggage;
    std::string type;
    double param;
    bool warned;
  } cases[] = {
      {{{kAddress, "localhost:4317"}}, {Format::kW3C}, true, "", 1, true},
      {{{kAddress, "localhost:4317"}, {kParam, "1.000000"}}, {Format::kW3C}, true, "", 1, false},
      {{{kAddress, "a:1"}, {kType, "const"}, {kParam, "0.000000"}},
       {Format::kW3C},
       true,
       "const",
       0,
       false},
      {{{kAddress, "a:1"}, {kType, "const"}, {kParam, "abc"}},
       {Format::kW3C},
       true,
       "const",
       1,
       true},
      {{{kAddress, "a:1"}, {kType, "const"}, {kParam, " 0"}},
       {Format::kW3C},
       true,
       "const",
       1,
       true},
      {{{kAddress, "a:1"}, {kType, "probabilistic"}, {kParam, "0.250000"}},
       {Format::kW3C},
       true,
       "probabilistic",
       0.25,
       false},
      {{{kAddress, "a:1"}, {kType, "rateLimiting"}, {kParam, "5"}},
       {Format::kW3C},
       true,
       "rateLimiting",
       5,
       false},
      {{{kAddress, "a:1"}, {kType, "remote"}, {kParam, "0.5"}},
       {Format::kW3C},
       true,
       "remote",
       0.5,
       false},
      {{{kAddress, "a:1"}, {kPropagation, "w3c"}, {kParam, "1"}},
       {Format::kW3C},
       false,
       "",
       1,
       false},
      {{{kAddress, "a:1"}, {kPropagation, "jaeger"}, {kParam, "1"}},
       {Format::kJaeger},
       false,
       "",
       1,
       false},
      {{{kAddress, "a:1"}, {kPropagation, "jaeger,w3c"}, {kParam, "1"}},
       {Format::kJaeger, Format::kW3C},
       false,
       "",
       1,
       false},
      {{{kAddress, "a:1"}, {kPropagation, ",w3c,"}, {kParam, "1"}},
       {Format::kW3C},
       false,
       "",
       1,
       false},
      {{{kAddress, "a:1"}, {kPropagation, ",,"}, {kParam, "1"}},
       {Format::kW3C},
       true,
       "",
       1,
       false},
  };
  for (const Case& c : cases) {
    std::vector<std::string> warnings;
    auto got = ReadTracingConfig(Lookup(c.env), &warnings);
    ASSERT_THAT(got, base::IsOk());
    ASSERT_TRUE(got->has_value());
    // The first star opens the Result, the second the optional; both were asserted above.
    const TracingConfig& config = **got;
    // Labels a failure with the row's propagation value, or "-" when the row sets none.
    const std::string where = c.env.count(kPropagation) ? c.env.at(kPropagation) : "-";
    EXPECT_EQ(config.address, c.env.at(kAddress)) << where;
    EXPECT_EQ(config.propagation.formats, c.formats) << where;
    EXPECT_EQ(config.propagation.baggage, c.baggage) << where;
    EXPECT_EQ(config.sampler_type, c.type) << where;
    EXPECT_EQ(config.sampler_param, c.param) << where;
    // Compares the whole list, so a repeated warning fails as well as a missing one.
    EXPECT_EQ(warnings, c.warned ? std::vector<std::string>{kSamplerParamWarning}
                                 : std::vector<std::string>{})
        << where;
  }
}

// The texts the host framework stops with; the sampler is checked before the propagation.
TEST(TracingConfigTest, RefusedSettings) {
  // Spelled out again here rather than taken from the code under test, so that a change to the
  // wording there makes this test fail.
  const std::string sampler = "setup tracer: new trace provider: new otel SamplerType: ";
  const std::string propagator =
      "setup tracer: new propagator format: unsupported OpenTelemetry propagator: %!q(<nil>)";
  struct Case {
    Env env;
    std::string want;
  } cases[] = {
      {{{kType, "foo"}}, sampler + "invalid SamplerType type: foo"},
      {{{kType, "Const"}}, sampler + "invalid SamplerType type: Const"},
      {{{kType, "const"}, {kParam, "0.500000"}},
       sampler + "invalid Param for const SamplerType - must be 0 or 1: 0.500000"},
      {{{kParam, "0.25"}},
       sampler + "invalid Param for const SamplerType - must be 0 or 1: 0.250000"},
      {{{kParam, "NaN"}}, sampler + "invalid Param for const SamplerType - must be 0 or 1: NaN"},
      {{{kPropagation, "b3"}}, propagator},
      {{{kPropagation, "W3C"}}, propagator},
      {{{kPropagation, " jaeger"}}, propagator},
      {{{kPropagation, "w3c,b3"}}, propagator},
      {{{kType, "foo"}, {kPropagation, "b3"}}, sampler + "invalid SamplerType type: foo"},
  };
  for (const Case& c : cases) {
    Env env = c.env;
    env[kAddress] = "localhost:4317";
    // No warnings list is passed, so the rows without a parameter also cover the null pointer
    // case.
    auto got = ReadTracingConfig(Lookup(env));
    ASSERT_FALSE(got.ok()) << c.want;
    EXPECT_EQ(got.error().ToString(), c.want);
  }
}

// Stores the number big-endian in bytes 8 to 15: 0x0102 puts 2 in id[15] and 1 in id[14]. The
// first byte is set to 1 so that the id is not all zero even when low is 0.
TraceId IdWithLowBytes(uint64_t low) {
  TraceId id{};
  id[0] = 1;
  for (int i = 0; i < 8; ++i) id[15 - i] = static_cast<uint8_t>(low >> (8 * i));
  return id;
}

// The expected results place the limit at fraction * 2^63, compared with the low eight bytes
// shifted right by one. For 0.25 the limit is 2^61: 0x3ffffffffffffffe shifts to 2^61 - 1 and is
// sampled, 0x4000000000000000 shifts to 2^61 and is not. Fractions of 1 and above 0 down to -1 are
// checked at the ids hardest for them.
TEST(SamplerTest, ProbabilisticDecidesByTheTraceIdsLowHalf) {
  struct Case {
    double fraction;
    uint64_t low;
    bool sampled;
  } cases[] = {
      {0.5, 0x7ffffffffffffffeULL, true},   // >> 1 = 2^62 - 1, below 2^62
      {0.5, 0x8000000000000000ULL, false},  // >> 1 = 2^62
      {0.25, 0, true},
      {0.25, 0x3ffffffffffffffeULL, true},
      {0.25, 0x4000000000000000ULL, false},
      {0.999, 0xffffffffffffffffULL, false},
      {1, 0xffffffffffffffffULL, true},
      {0, 0, false},
      {-1, 0, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ProbabilisticSampler(c.fraction)->ShouldSample(IdWithLowBytes(c.low)), c.sampled)
        << c.fraction << " " << std::hex << c.low;
  }
}

TEST(SamplerTest, RateLimitingIsATokenBucket) {
  // The sampler's clock in seconds. The lambdas capture it by reference, so adding to it moves
  // time for the sampler without any sleeping.
  double now = 100;
  auto two = RateLimitingSampler(2, [&] { return now; });
  const TraceId id = IdWithLowBytes(1);
  EXPECT_TRUE(two->ShouldSample(id));  // full at first: two tokens
  EXPECT_TRUE(two->ShouldSample(id));
  EXPECT_FALSE(two->ShouldSample(id));
  now += 0.5;  // one token back
  EXPECT_TRUE(two->ShouldSample(id));
  EXPECT_FALSE(two->ShouldSample(id));
  // Ten seconds at two per second would bring 20 tokens, but two are granted and the third call is
  // refused.
  now += 10;  // never more than the capacity
  EXPECT_TRUE(two->ShouldSample(id));
  EXPECT_TRUE(two->ShouldSample(id));
  EXPECT_FALSE(two->ShouldSample(id));

  auto slow = RateLimitingSampler(0.5, [&] { return now; });  // capacity max(p, 1) = 1
  EXPECT_TRUE(slow->ShouldSample(id));
  EXPECT_FALSE(slow->ShouldSample(id));
  // One second brings half a token, which is not enough. The refused call must leave that half in
  // place, for the next second completes it.
  now += 1;
  EXPECT_FALSE(slow->ShouldSample(id));
  now += 1;
  EXPECT_TRUE(slow->ShouldSample(id));
}

TEST(SamplerTest, ConfigMakesItsSampler) {
  // The largest low half is the hardest id for a fraction to accept, so the "remote" case below
  // shows that a parameter of 1 samples everything.
  const TraceId id = IdWithLowBytes(0xffffffffffffffffULL);
  TracingConfig c;
  c.sampler_param = 1;
  // The type is still empty here, which selects the constant sampler just as "const" does.
  EXPECT_TRUE(MakeRootSampler(c)->ShouldSample(id));
  c.sampler_param = 0;
  EXPECT_FALSE(MakeRootSampler(c)->ShouldSample(id));
  c.sampler_type = "remote";
  c.sampler_param = 1;
  EXPECT_TRUE(MakeRootSampler(c)->ShouldSample(id));
}

}  // namespace
}  // namespace host::tracing
