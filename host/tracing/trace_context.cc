/*
 * Generates trace and span ids, and parses and formats the headers that carry them. The parsers
 * build their result in a local and give nullopt at the first malformed part, so a caller never
 * gets a half-filled context. Both context headers share the hex helpers, but traceparent needs
 * fields of exact width while uber-trace-id fields may be short and are padded first. Tracestate
 * is checked member by member and rebuilt in a normal form. Random ids come from per-thread
 * generators, so making them takes no lock.
 */
#include "host/tracing/trace_context.h"

#include <random>
#include <thread>
#include <vector>

namespace host::tracing {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";

int LowerHexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

int AnyHexValue(char c) {
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return LowerHexValue(c);
}

template <size_t N>
std::string Hex(const std::array<uint8_t, N>& bytes) {
  std::string out(2 * N, '0');
  for (size_t i = 0; i < N; ++i) {
    // The high half of the byte comes first: 0xa5 gives "a5".
    out[2 * i] = kHexDigits[bytes[i] >> 4];
    out[2 * i + 1] = kHexDigits[bytes[i] & 0x0f];
  }
  return out;
}

// Decodes exactly 2 * n lower-case hex digits into `dst`.
bool DecodeLowerHex(std::string_view text, uint8_t* dst, size_t n) {
  if (text.size() != 2 * n) return false;
  // Bytes before a bad digit are already written when this fails, so `dst` means something only
  // after true.
  for (size_t i = 0; i < n; ++i) {
    const int hi = LowerHexValue(text[2 * i]);
    const int lo = LowerHexValue(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    dst[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

// Takes the text up to the next "-" (or all of it) off the front of `rest` and decodes it as
// exactly `n` bytes of lower-case hex.
bool TakeHexField(std::string_view& rest, uint8_t* dst, size_t n) {
  const size_t dash = rest.find('-');
  // Without a dash, npos makes substr take everything left. A field missing after that is read as
  // empty and fails the length check.
  const std::string_view field = rest.substr(0, dash);
  rest = dash == std::string_view::npos ? std::string_view() : rest.substr(dash + 1);
  return DecodeLowerHex(field, dst, n);
}

// Left-pads `text` with "0" to 2 * n digits and decodes it as lower-case hex.
bool DecodePaddedHex(std::string_view text, uint8_t* dst, size_t n) {
  // Must come before the subtraction below, which would wrap for longer text.
  if (text.size() > 2 * n) return false;
  // For n = 8, "1f" gets fourteen zeros in front. Empty text becomes all zeros, which the caller
  // then rejects as an invalid id.
  std::string padded(2 * n - text.size(), '0');
  padded.append(text);
  return DecodeLowerHex(padded, dst, n);
}

bool IsKeyChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' || c == '*' ||
         c == '/';
}

// Accepts a plain key or the tenant@system form. A tenant may start with a digit, but a plain key
// or a system must start with a letter. A second "@" lands in the system part and fails IsKeyChar.
bool IsTracestateKey(std::string_view key) {
  const size_t at = key.find('@');
  if (at == std::string_view::npos) {
    if (key.empty() || key.size() > 256 || key[0] < 'a' || key[0] > 'z') return false;
    for (char c : key) {
      if (!IsKeyChar(c)) return false;
    }
    return true;
  }
  const std::string_view tenant = key.substr(0, at);
  const std::string_view system = key.substr(at + 1);
  if (tenant.empty() || tenant.size() > 241 || system.empty() || system.size() > 14) return false;
  if (!((tenant[0] >= 'a' && tenant[0] <= 'z') || (tenant[0] >= '0' && tenant[0] <= '9'))) {
    return false;
  }
  if (system[0] < 'a' || system[0] > 'z') return false;
  for (char c : tenant) {
    if (!IsKeyChar(c)) return false;
  }
  for (char c : system) {
    if (!IsKeyChar(c)) return false;
  }
  return true;
}

bool IsTracestateValue(std::string_view value) {
  if (value.empty() || value.size() > 256 || value.back() == ' ') return false;
  for (char c : value) {
    // Spaces inside a value pass; only a trailing one is refused above. As members are split at
    // their first "=", "a=b=c" fails here on the second.
    if (c < 0x20 || c > 0x7e || c == ',' || c == '=') return false;
  }
  return true;
}

std::string_view TrimSpaceAndTab(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Each thread draws from its own generator, seeded once from the system's random source.
std::mt19937_64& Generator() {
  thread_local std::mt19937_64 gen = [] {
    std::random_device rd;
    std::seed_seq seq{
        rd(), rd(), rd(), rd(),
        static_cast<unsigned>(std::hash<std::thread::id>{}(std::this_thread::get_id()))};
    return std::mt19937_64(seq);
  }();
  return gen;
}

template <size_t N>
void FillRandom(std::array<uint8_t, N>& bytes) {
  std::mt19937_64& gen = Generator();
  // Each draw fills up to eight bytes, lowest byte first: two draws for a trace id, one for a span
  // id. The k bound keeps other sizes from overrunning.
  for (size_t i = 0; i < N; i += 8) {
    uint64_t v = gen();
    for (size_t k = 0; k < 8 && i + k < N; ++k) bytes[i + k] = static_cast<uint8_t>(v >> (8 * k));
  }
}

}  // namespace

bool IsZero(const TraceId& id) {
  for (uint8_t b : id) {
    if (b != 0) return false;
  }
  return true;
}

bool IsZero(const SpanId& id) {
  for (uint8_t b : id) {
    if (b != 0) return false;
  }
  return true;
}

bool SpanContext::valid() const { return !IsZero(trace_id) && !IsZero(span_id); }

std::string ToHex(const TraceId& id) { return Hex(id); }
std::string ToHex(const SpanId& id) { return Hex(id); }

TraceId NewTraceId() {
  TraceId id;
  // An all-zero id counts as invalid, so one is drawn again.
  do {
    FillRandom(id);
  } while (IsZero(id));
  return id;
}

SpanId NewSpanId() {
  SpanId id;
  do {
    FillRandom(id);
  } while (IsZero(id));
  return id;
}

std::optional<SpanContext> ParseTraceparent(std::string_view text) {
  std::string_view rest = text;
  uint8_t version = 0;
  // Versions other than 00 are read by the same four leading fields, and whatever follows the
  // flags is ignored.
  if (!TakeHexField(rest, &version, 1) || version == 0xff) return std::nullopt;
  SpanContext ctx;
  if (!TakeHexField(rest, ctx.trace_id.data(), ctx.trace_id.size())) return std::nullopt;
  if (!TakeHexField(rest, ctx.span_id.data(), ctx.span_id.size())) return std::nullopt;
  uint8_t flags = 0;
  if (!TakeHexField(rest, &flags, 1)) return std::nullopt;
  // Version 00 has nothing after the flags (a bare trailing "-" leaves nothing either) and
  // defines only the two low flags.
  if (version == 0 && (!rest.empty() || flags > 0x03)) return std::nullopt;
  if (!ctx.valid()) return std::nullopt;
  // Matters for later versions, whose other flag bits are not passed on.
  ctx.flags = flags & (kSampledFlag | kRandomFlag);
  ctx.remote = true;
  return ctx;
}

std::string FormatTraceparent(const SpanContext& ctx) {
  std::string out;
  // 55 is 2 + 32 + 16 + 2 hex digits and three dashes.
  out.reserve(55);
  out += "00-";
  out += Hex(ctx.trace_id);
  out += '-';
  out += Hex(ctx.span_id);
  out += '-';
  const uint8_t flags = ctx.flags & (kSampledFlag | kRandomFlag);
  out += kHexDigits[flags >> 4];
  out += kHexDigits[flags & 0x0f];
  return out;
}

std::optional<std::string> ParseTracestate(std::string_view text) {
  std::vector<std::string_view> keys;
  std::string out;
  size_t start = 0;
  // With <=, empty text gets one pass and yields an empty string, not nullopt. After the last
  // member `start` is size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    const std::string_view member = TrimSpaceAndTab(text.substr(start, comma - start));
    start = comma + 1;
    // Empty members are dropped and do not count towards the limit: "a=1, ,b=2" becomes "a=1,b=2".
    if (member.empty()) continue;
    const size_t eq = member.find('=');
    if (eq == std::string_view::npos) return std::nullopt;
    const std::string_view key = member.substr(0, eq);
    const std::string_view value = member.substr(eq + 1);
    if (!IsTracestateKey(key) || !IsTracestateValue(value)) return std::nullopt;
    for (std::string_view k : keys) {
      if (k == key) return std::nullopt;
    }
    // Checked before adding, so 32 members pass and a 33rd rejects the whole header.
    if (keys.size() == 32) return std::nullopt;
    keys.push_back(key);
    if (!out.empty()) out += ',';
    out.append(member);
  }
  return out;
}

std::optional<SpanContext> ParseUberTraceId(std::string_view text) {
  std::string_view parts[4];
  size_t start = 0;
  for (int i = 0; i < 4; ++i) {
    const size_t colon = text.find(':', start);
    // Requires exactly three colons: the first three parts must end at one, and the fourth must
    // not.
    if ((colon == std::string_view::npos) != (i == 3)) return std::nullopt;
    parts[i] = text.substr(start, colon == std::string_view::npos ? text.npos : colon - start);
    start = colon + 1;
  }
  SpanContext ctx;
  if (!DecodePaddedHex(parts[0], ctx.trace_id.data(), ctx.trace_id.size())) return std::nullopt;
  if (!DecodePaddedHex(parts[1], ctx.span_id.data(), ctx.span_id.size())) return std::nullopt;
  if (!ctx.valid()) return std::nullopt;
  // The third part, parts[2], is not examined, so its content cannot make the header fail.
  const std::string_view flags_text = parts[3];
  // Sixteen hex digits are what 64 bits hold, so the shifts below lose nothing.
  if (flags_text.empty() || flags_text.size() > 16) return std::nullopt;
  uint64_t flags = 0;
  for (char c : flags_text) {
    const int v = AnyHexValue(c);
    if (v < 0) return std::nullopt;
    flags = flags << 4 | static_cast<uint64_t>(v);
  }
  // Debug counts only together with sampled: flags 3 set both, 1 sets sampled alone, and 2 sets
  // neither.
  if ((flags & 0x01) != 0) {
    ctx.flags = kSampledFlag;
    ctx.debug = (flags & 0x02) != 0;
  }
  ctx.remote = true;
  return ctx;
}

std::string FormatUberTraceId(const SpanContext& ctx) {
  std::string out = Hex(ctx.trace_id);
  out += ':';
  out += Hex(ctx.span_id);
  out += ":0:";
  // Mirrors the parser: debug is written only for a sampled context, so 3, 1 and 0 read back as
  // the same state.
  out += !ctx.sampled() ? '0' : ctx.debug ? '3' : '1';
  return out;
}

}  // namespace host::tracing
