// The header forms a trace travels in: what is read, what is refused, what is written.
#include "host/tracing/trace_context.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "host/tracing/propagation.h"

namespace host::tracing {
namespace {

// Both ids have their full width, 32 and 16 lower-case digits, none of them padding. What ToHex
// gives back after parsing can therefore be compared with the very text that was sent.
constexpr char kTraceId[] = "0af7651916cd43dd8448eb211c80319c";
constexpr char kSpanId[] = "b7ad6b7169203331";

// Joins the four fields without checking them, so a case can pass a field that is too short, too
// long or in upper case. The "-" is fixed here, which is why the case with "_" as separator is put
// together by hand.
std::string Tp(const std::string& version, const std::string& trace, const std::string& span,
               const std::string& flags) {
  return version + "-" + trace + "-" + span + "-" + flags;
}

TEST(TraceparentTest, AcceptedForms) {
  struct Case {
    std::string text;
    // The flags expected after the unknown bits are dropped, not those sent. "09" is 0x08 | 0x01
    // and leaves 0x01; "ff" leaves 0x03.
    uint8_t flags;
  } cases[] = {
      {Tp("00", kTraceId, kSpanId, "01"), kSampledFlag},
      {Tp("00", kTraceId, kSpanId, "00"), 0},
      {Tp("00", kTraceId, kSpanId, "03"), kSampledFlag | kRandomFlag},
      {Tp("00", kTraceId, kSpanId, "02"), kRandomFlag},
      {Tp("00", kTraceId, kSpanId, "01") + "-", kSampledFlag},  // one bare trailing "-"
      {Tp("01", kTraceId, kSpanId, "01") + "-what-ever", kSampledFlag},
      {Tp("cc", kTraceId, kSpanId, "09"), kSampledFlag},  // later version: unknown flags dropped
      {Tp("fe", kTraceId, kSpanId, "ff"), kSampledFlag | kRandomFlag},
  };
  for (const Case& c : cases) {
    std::optional<SpanContext> ctx = ParseTraceparent(c.text);
    // Has to be an ASSERT: the checks below read through `ctx`, which holds nothing when the text
    // was refused.
    ASSERT_TRUE(ctx.has_value()) << c.text;
    EXPECT_EQ(ToHex(ctx->trace_id), kTraceId) << c.text;
    EXPECT_EQ(ToHex(ctx->span_id), kSpanId) << c.text;
    EXPECT_EQ(ctx->flags, c.flags) << c.text;
    EXPECT_TRUE(ctx->remote) << c.text;
  }
}

// Each of these starts a new trace.
TEST(TraceparentTest, RefusedForms) {
  // The same digits as kTraceId, so letter case is the one reason left to refuse the text.
  const std::string upper_trace = "0AF7651916CD43DD8448EB211C80319C";
  // After the first two, a text here is an accepted form with one rule broken, so that rule alone
  // can refuse it. Flags "04" fail through the limit that version "00" sets: the accepted table
  // has "09" under version "cc". The constants are wrapped in std::string because substr and
  // appending "a" do not work on a char array.
  const std::string cases[] = {
      "",
      "00",
      Tp("00", upper_trace, kSpanId, "01"),                      // upper case
      Tp("00", kTraceId, "B7AD6B7169203331", "01"),              // upper case
      Tp("0A", kTraceId, kSpanId, "01"),                         // upper-case version
      Tp("00", std::string(32, '0'), kSpanId, "01"),             // zero trace id
      Tp("00", kTraceId, std::string(16, '0'), "01"),            // zero parent id
      Tp("00", std::string(kTraceId).substr(1), kSpanId, "01"),  // one digit short
      Tp("00", std::string(kTraceId) + "a", kSpanId, "01"),      // one digit long
      Tp("00", kTraceId, std::string(kSpanId).substr(1), "01"),
      Tp("00", kTraceId, std::string(kSpanId) + "a", "01"),
      Tp("00", kTraceId, kSpanId, "1"),
      Tp("00", kTraceId, kSpanId, "001"),
      Tp("ff", kTraceId, kSpanId, "01"),         // version ff
      Tp("00", kTraceId, kSpanId, "04"),         // 00 with flags 04
      Tp("00", kTraceId, kSpanId, "01") + "-x",  // 00 with more
      Tp("01", kTraceId, kSpanId, "01") + "x",   // no "-" before more
      Tp("0", kTraceId, kSpanId, "01"),
      Tp("00", "0af7651916cd43dd8448eb211c80319g", kSpanId, "01"),  // not hex
      "00_" + std::string(kTraceId) + "_" + kSpanId + "_01",
  };
  for (const std::string& text : cases) {
    EXPECT_FALSE(ParseTraceparent(text).has_value()) << text;
  }
}

// Reading and writing "03" must give the same text back. Flags of 0 still take two digits, "00",
// since the field has a fixed width. The result of the parser is dereferenced unchecked, so the
// text has to stay one that the accepted table covers.
TEST(TraceparentTest, WritesVersion00WithSampledAndRandomFlags) {
  SpanContext ctx = *ParseTraceparent(Tp("00", kTraceId, kSpanId, "03"));
  EXPECT_EQ(FormatTraceparent(ctx), Tp("00", kTraceId, kSpanId, "03"));
  ctx.flags = 0;
  EXPECT_EQ(FormatTraceparent(ctx), Tp("00", kTraceId, kSpanId, "00"));
}

TEST(TracestateTest, ReadAndNormalised) {
  // Builds "k0=v,k1=v,...,k31=v", exactly the limit of 32 members. The keys all differ, so adding
  // "k32=v" below is refused for the count and not for a repeated key. With no spaces or empty
  // members the text is already normalised and must come back unchanged.
  const std::string members32 = [] {
    std::string s;
    for (int i = 0; i < 32; ++i) s += (i ? "," : "") + std::string("k") + std::to_string(i) + "=v";
    return s;
  }();
  struct Case {
    std::string text;
    // The empty text and nullopt are different answers: "" means an accepted header without
    // members, nullopt a refused one. The comparison below is between optionals and keeps the two
    // apart.
    std::optional<std::string> want;
  } cases[] = {
      {"", ""},
      {"congo=t61rcWkgMzE", "congo=t61rcWkgMzE"},
      {" a=1 ,\tb=2\t", "a=1,b=2"},
      {"a=1,,b=2,", "a=1,b=2"},
      {"a=x y", "a=x y"},
      {"tenant1@sys=v,1a@b=2", "tenant1@sys=v,1a@b=2"},
      {"a_-*/9=v", "a_-*/9=v"},
      {members32, members32},
      {members32 + ",k32=v", std::nullopt},  // 33 members
      {"A=1", std::nullopt},                 // upper-case key
      {"1a=1", std::nullopt},                // simple key starting with a digit
      {"a=1,a=2", std::nullopt},             // a key twice
      {"a", std::nullopt},
      {"a=", std::nullopt},
      {"a=b=c", std::nullopt},
      {"a@B=1", std::nullopt},
      {"a=" + std::string(257, 'x'), std::nullopt},
      {"a=\x01", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseTracestate(c.text), c.want) << c.text;
}

TEST(UberTraceIdTest, ReadForms) {
  struct Case {
    std::string text;
    std::optional<std::string> trace_id;  // nullopt: refused
    // This and the two fields after it are not looked at for a refused text; those rows fill them
    // with placeholders.
    std::string span_id;
    // Debug is not kept in the flags: "3" gives kSampledFlag here and true in `debug`. For "2"
    // both stay clear, because debug counts only together with sampled.
    uint8_t flags;
    bool debug;
  } cases[] = {
      {"4bf92f3577b34da6a3ce929d0e0e4736:00f067aa0ba902b7:0:1", "4bf92f3577b34da6a3ce929d0e0e4736",
       "00f067aa0ba902b7", kSampledFlag, false},
      {"abc:def:0:1", "00000000000000000000000000000abc", "0000000000000def", kSampledFlag, false},
      {"abc:def:123:3", "00000000000000000000000000000abc", "0000000000000def", kSampledFlag, true},
      {"abc:def:0:2", "00000000000000000000000000000abc", "0000000000000def", 0, false},
      {"abc:def:0:0", "00000000000000000000000000000abc", "0000000000000def", 0, false},
      {"abc:def:0:1:5", std::nullopt, "", 0, false},
      {"abc:def:1", std::nullopt, "", 0, false},
      {"ABC:def:0:1", std::nullopt, "", 0, false},
      {std::string(33, 'a') + ":def:0:1", std::nullopt, "", 0, false},
      {"abc:" + std::string(17, 'a') + ":0:1", std::nullopt, "", 0, false},
      {"0:def:0:1", std::nullopt, "", 0, false},
      {"abc:0:0:1", std::nullopt, "", 0, false},
      {"abc:def:0:x", std::nullopt, "", 0, false},
      {"abc:def:0:", std::nullopt, "", 0, false},
  };
  for (const Case& c : cases) {
    std::optional<SpanContext> ctx = ParseUberTraceId(c.text);
    ASSERT_EQ(ctx.has_value(), c.trace_id.has_value()) << c.text;
    // Refused texts end here, after the check above found that refusal was wanted. Past this line
    // both `ctx` and `c.trace_id` hold a value and may be dereferenced.
    if (!ctx) continue;
    EXPECT_EQ(ToHex(ctx->trace_id), *c.trace_id) << c.text;
    EXPECT_EQ(ToHex(ctx->span_id), c.span_id) << c.text;
    EXPECT_EQ(ctx->flags, c.flags) << c.text;
    EXPECT_EQ(ctx->debug, c.debug) << c.text;
  }
  // Goes through the three flag values that can be written: 3 for sampled with debug, 1 once debug
  // is cleared, 0 once sampled is cleared too. The short ids "abc" and "def" are written at full
  // width, and the parent is written as 0.
  SpanContext ctx = *ParseUberTraceId("abc:def:0:3");
  EXPECT_EQ(FormatUberTraceId(ctx), "00000000000000000000000000000abc:0000000000000def:0:3");
  ctx.debug = false;
  EXPECT_EQ(FormatUberTraceId(ctx), "00000000000000000000000000000abc:0000000000000def:0:1");
  ctx.flags = 0;
  EXPECT_EQ(FormatUberTraceId(ctx), "00000000000000000000000000000abc:0000000000000def:0:0");
}

TEST(PropagationTest, ReadsFormatsInOrderALaterValidOneWins) {
  const std::string w3c = Tp("00", kTraceId, kSpanId, "01");
  const std::string jaeger = "4bf92f3577b34da6a3ce929d0e0e4736:00f067aa0ba902b7:0:1";
  struct Case {
    // The order matters: when both formats hold a valid context, the one listed last wins. A later
    // format that fails to parse leaves the earlier result in place, as the case with "bad" shows.
    std::vector<Format> formats;
    // The braces below fill the values in the order traceparent, tracestate, baggage,
    // uber-trace-id.
    CarrierValues carrier;
    std::string want_trace;  // "" : invalid
    std::string want_state;
  } cases[] = {
      {{Format::kW3C}, {w3c, "a=1", "", jaeger}, kTraceId, "a=1"},
      {{Format::kJaeger}, {w3c, "a=1", "", jaeger}, "4bf92f3577b34da6a3ce929d0e0e4736", ""},
      {{Format::kJaeger, Format::kW3C}, {w3c, "", "", jaeger}, kTraceId, ""},
      {{Format::kW3C, Format::kJaeger},
       {w3c, "", "", jaeger},
       "4bf92f3577b34da6a3ce929d0e0e4736",
       ""},
      {{Format::kW3C, Format::kJaeger}, {w3c, "", "", "bad"}, kTraceId, ""},
      // An invalid traceparent takes its tracestate with it; a bad tracestate goes alone.
      {{Format::kW3C}, {"00-bad", "a=1", "", ""}, "", ""},
      {{Format::kW3C}, {w3c, "A=1", "", ""}, kTraceId, ""},
  };
  for (const Case& c : cases) {
    Propagation p;
    p.formats = c.formats;
    Incoming in = Extract(p, c.carrier);
    // An invalid context is turned into "" first; its all-zero id would otherwise be compared as
    // 32 zeros.
    EXPECT_EQ(in.context.valid() ? ToHex(in.context.trace_id) : "", c.want_trace)
        << c.carrier.traceparent << " / " << c.carrier.uber_trace_id;
    EXPECT_EQ(in.context.trace_state, c.want_state);
  }
}

// Baggage needs two things: a propagation that has it switched on, and a value of printable text.
// A value with a line break is dropped whole; the "k=v" in front of the break is not kept.
TEST(PropagationTest, BaggageOnlyWhenPropagatedAndPrintable) {
  Propagation w3c = Propagation::W3COnly();
  Propagation with_baggage;
  with_baggage.baggage = true;
  EXPECT_EQ(Extract(w3c, {"", "", "k=v", ""}).baggage, "");
  EXPECT_EQ(Extract(with_baggage, {"", "", "k=v", ""}).baggage, "k=v");
  EXPECT_EQ(Extract(with_baggage, {"", "", "k=v\r\nX-Evil: 1", ""}).baggage, "");
}

TEST(PropagationTest, WritesEveryConfiguredFormat) {
  SpanContext ctx = *ParseTraceparent(Tp("00", kTraceId, kSpanId, "01"));
  // ParseTraceparent reads one header only, so the trace state that belongs to the context is set
  // by hand.
  ctx.trace_state = "a=1";
  Propagation p;
  p.formats = {Format::kW3C, Format::kJaeger};
  p.baggage = true;
  // Collecting into a map makes the comparison below independent of the order in which Inject
  // writes. As the whole map is compared, a header too many fails the test just as a missing one
  // does.
  std::map<std::string, std::string> headers;
  auto set = [&](std::string_view name, std::string value) {
    headers[std::string(name)] = std::move(value);
  };
  Inject(p, ctx, "k=v", set);
  EXPECT_EQ(headers, (std::map<std::string, std::string>{
                         {"baggage", "k=v"},
                         {"traceparent", Tp("00", kTraceId, kSpanId, "01")},
                         {"tracestate", "a=1"},
                         {"uber-trace-id", std::string(kTraceId) + ":" + kSpanId + ":0:1"}}));
  // Without this the headers of the first Inject would still be there and the check for an empty
  // map would fail.
  headers.clear();
  // A default SpanContext has all-zero ids and so is not valid: no trace header may be written for
  // it. W3COnly leaves the baggage out as well, although a value is passed.
  Inject(Propagation::W3COnly(), SpanContext{}, "k=v", set);
  EXPECT_TRUE(headers.empty());
}

}  // namespace
}  // namespace host::tracing
