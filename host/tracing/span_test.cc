// Spans: parent-based sampling, what a recorded span keeps, what an unsampled one passes on.
#include "host/tracing/span.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

namespace host::tracing {
namespace {

// Keeps ended spans in arrival order. Tests declare it before the tracer and spans, so it is
// destroyed after them.
struct RecordingSink : SpanSink {
  void OnEnd(SpanData&& span) override { spans.push_back(std::move(span)); }
  std::vector<SpanData> spans;
};

// Builds a valid remote parent with fresh ids. The trace state is there so that a test can see it
// being inherited.
SpanContext Parent(uint8_t flags) {
  SpanContext p;
  p.trace_id = NewTraceId();
  p.span_id = NewSpanId();
  p.flags = flags;
  p.trace_state = "a=1";
  p.remote = true;
  return p;
}

// In the rows with a parent, the root sampler gives the opposite answer to the parent's flag, so a
// tracer that asked it would fail. The rows without a parent show that it decides there.
TEST(TracerTest, ParentBasedSampling) {
  struct Case {
    const char* name;
    bool has_parent;
    uint8_t parent_flags;
    bool root_samples;
    bool recorded;
    uint8_t flags;
  } cases[] = {
      {"sampled parent, root sampler off", true, kSampledFlag, false, true, kSampledFlag},
      {"sampled random parent", true, kSampledFlag | kRandomFlag, false, true,
       kSampledFlag | kRandomFlag},
      {"unsampled parent, root sampler on", true, 0, true, false, 0},
      {"no parent, root sampler on", false, 0, true, true, kSampledFlag},
      {"no parent, root sampler off", false, 0, false, false, 0},
  };
  for (const Case& c : cases) {
    RecordingSink sink;
    Tracer tracer(c.root_samples ? AlwaysSample() : NeverSample(), &sink);
    const SpanContext parent = c.has_parent ? Parent(c.parent_flags) : SpanContext{};
    {
      // The inner block destroys the span before the sink is checked; nothing here calls End
      // itself.
      Span span = tracer.Start("s", SpanKind::kServer, Scope::kGrpcServer, parent, true);
      EXPECT_EQ(span.recording(), c.recorded) << c.name;
      // Recorded or not, the span has its own id in the parent's trace (or a new one).
      EXPECT_TRUE(span.context().valid()) << c.name;
      EXPECT_NE(span.context().span_id, parent.span_id) << c.name;
      if (c.has_parent) {
        EXPECT_EQ(span.context().trace_id, parent.trace_id) << c.name;
        EXPECT_EQ(span.context().trace_state, "a=1") << c.name;
      }
      EXPECT_EQ(span.context().flags, c.flags) << c.name;
      // Must do nothing on the unsampled rows, where the span holds no data.
      span.SetAttribute("k", "v");
    }
    ASSERT_EQ(sink.spans.size(), c.recorded ? 1u : 0u) << c.name;
    if (!c.recorded) continue;
    const SpanData& d = sink.spans[0];
    EXPECT_EQ(d.parent_span_id, c.has_parent ? parent.span_id : SpanId{}) << c.name;
    // Holds for the row without a parent too, since Start copies the argument as given.
    EXPECT_TRUE(d.parent_remote) << c.name;
    // Two clock readings this close may be equal, hence not a strict comparison.
    EXPECT_LE(d.start_unix_nano, d.end_unix_nano) << c.name;
  }
}

TEST(TracerTest, RecordedSpanKeepsAttributesEventsAndStatus) {
  RecordingSink sink;
  Tracer tracer(AlwaysSample(), &sink);
  {
    Span span = tracer.Start("sdk.queryData", SpanKind::kInternal, Scope::kPlugin, {});
    // The const char* overload matches this literal directly; without it, the conversions to
    // string_view, std::string and AttributeValue would be ambiguous.
    span.SetAttribute("plugin_id", "p");
    span.SetAttribute("org_id", int64_t{7});
    span.SetAttribute("plugin_id", std::string("q"));  // replaces
    span.SetStatus(StatusCode::kOk, "ignored for OK");
    // Overrides the OK status set just before, so the span must end with kError and "boom".
    span.RecordError("base::Error", "boom");
    Span moved = std::move(span);
    span.End();  // the moved-from span is empty: nothing ends twice
    moved.End();
    moved.End();
  }
  ASSERT_EQ(sink.spans.size(), 1u);
  const SpanData& d = sink.spans[0];
  EXPECT_EQ(d.name, "sdk.queryData");
  // Three calls leave two attributes: the second "plugin_id" changes the value in place and keeps
  // index 0, with "org_id" after it.
  ASSERT_EQ(d.attributes.size(), 2u);
  EXPECT_EQ(d.attributes[0].key, "plugin_id");
  EXPECT_EQ(std::get<std::string>(d.attributes[0].value), "q");
  EXPECT_EQ(std::get<int64_t>(d.attributes[1].value), 7);
  EXPECT_EQ(d.status, StatusCode::kError);
  EXPECT_EQ(d.status_message, "boom");
  ASSERT_EQ(d.events.size(), 1u);
  EXPECT_EQ(d.events[0].name, "exception");
  ASSERT_EQ(d.events[0].attributes.size(), 2u);
  EXPECT_EQ(d.events[0].attributes[0].key, "exception.type");
  EXPECT_EQ(std::get<std::string>(d.events[0].attributes[1].value), "boom");
}

TEST(TracerTest, AttributesAndEventsAreCapped) {
  RecordingSink sink;
  Tracer tracer(AlwaysSample(), &sink);
  {
    Span span = tracer.Start("s", SpanKind::kInternal, Scope::kPlugin, {});
    // The keys must differ, because a repeated key would replace a value instead of using up room.
    // Of 130 attributes 128 stay and 2 are dropped; of 131 events, whose names may repeat, 128
    // stay and 3 are dropped.
    for (int i = 0; i < 130; ++i) span.SetAttribute("k" + std::to_string(i), int64_t{i});
    for (int i = 0; i < 131; ++i) span.AddEvent("e");
  }
  ASSERT_EQ(sink.spans.size(), 1u);
  EXPECT_EQ(sink.spans[0].attributes.size(), kMaxAttributes);
  EXPECT_EQ(sink.spans[0].dropped_attributes, 2u);
  EXPECT_EQ(sink.spans[0].events.size(), kMaxEvents);
  EXPECT_EQ(sink.spans[0].dropped_events, 3u);
}

}  // namespace
}  // namespace host::tracing
