// pkg/timecell/local_zone.cc
#include "pkg/timecell/local_zone.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "pkg/timecell/civil.h"

namespace plugin {
namespace {

// Builds a table of offset changes from a TZ value, a zone name, a POSIX rule or a TZif file, and
// answers offset questions from it. types_ holds the distinct offsets, at_ the ascending instants
// of change, next_ the type each change brings, and wall_ the local time of each change.
// ExtendWithRule writes a yearly rule out as such changes, and Normalize moves times beyond them
// back by whole 400-year cycles. Lookups are binary searches, at_ for UTC and wall_ for local
// times, so at_, next_ and wall_ must have equal length once loading ends.
constexpr int64_t kCycleSeconds = civil::kDaysPer400Years * civil::kSecondsPerDay;
// Times are clamped to about +-35,000 years before any lookup, so that shifting them by whole
// cycles cannot overflow; patterns never produce years beyond 10,000.
constexpr int64_t kClamp = int64_t{1} << 40;

constexpr std::string_view kDefaultZoneDir = "/usr/share/zoneinfo";
constexpr const char* kLocaltimePath = "/etc/localtime";
constexpr size_t kMaxZoneFile = 1 << 20;

bool ReadFile(const std::string& path, std::string* out) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return false;
  out->clear();
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) {
    out->append(buf, n);
    // Stops soon after the limit, so an endless file cannot fill memory; the size check at the end
    // then reports failure.
    if (out->size() > kMaxZoneFile) break;
  }
  std::fclose(f);
  return out->size() <= kMaxZoneFile;
}

uint32_t Be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
// The halves are joined unsigned and converted last, so instants before 1970 come out negative.
int64_t Be64(const unsigned char* p) {
  return static_cast<int64_t>((uint64_t{Be32(p)} << 32) | Be32(p + 4));
}

// Floor division keeps times before 1970 on the right day: -1 falls on day -1 and gives 1969,
// where plain division would give day 0.
int64_t YearOf(int64_t utc) {
  return civil::CivilFromDays(civil::FloorDiv(utc, civil::kSecondsPerDay)).year;
}

// A reader over a POSIX TZ text.
class RuleReader {
 public:
  // The reader keeps only a view, so the text must outlive it. A method that fails may already
  // have moved on; callers drop the whole rule then.
  explicit RuleReader(std::string_view s) : s_(s) {}
  bool done() const { return i_ >= s_.size(); }
  char peek() const { return done() ? '\0' : s_[i_]; }
  bool Eat(char c) {
    if (peek() != c) return false;
    ++i_;
    return true;
  }
  // An abbreviation: three or more letters, or <...> holding letters, digits and signs.
  bool Name(std::string* out) {
    size_t start = i_;
    if (Eat('<')) {
      while (!done() && s_[i_] != '>') {
        char c = s_[i_];
        if (!(IsAlpha(c) || IsDigit(c) || c == '+' || c == '-')) return false;
        ++i_;
      }
      // The reader now stands behind '>', so the length leaves out both brackets: "<+08>" ends at
      // 5 and yields the three characters "+08".
      if (!Eat('>')) return false;
      *out = std::string(s_.substr(start + 1, i_ - start - 2));
    } else {
      while (!done() && IsAlpha(s_[i_])) ++i_;
      *out = std::string(s_.substr(start, i_ - start));
    }
    return out->size() >= 3;
  }
  // [+-]hh[:mm[:ss]] as seconds; hours up to 167 (rule times may run past midnight).
  bool Hms(int64_t* out, bool allow_sign) {
    int64_t sign = 1;
    if (allow_sign) {
      if (Eat('-')) {
        sign = -1;
      } else {
        Eat('+');
      }
    }
    int64_t h, m = 0, sec = 0;
    if (!Num(&h, 0, 167)) return false;
    if (Eat(':')) {
      if (!Num(&m, 0, 59)) return false;
      if (Eat(':') && !Num(&sec, 0, 59)) return false;
    }
    *out = sign * (h * 3600 + m * 60 + sec);
    return true;
  }
  bool Num(int64_t* out, int64_t lo, int64_t hi) {
    if (!IsDigit(peek())) return false;
    int64_t v = 0;
    while (IsDigit(peek())) {
      v = v * 10 + (s_[i_++] - '0');
      // Stops long before int64_t could overflow on a long run of digits; the limits callers pass
      // are far lower.
      if (v > 100000) return false;
    }
    *out = v;
    return v >= lo && v <= hi;
  }

 private:
  static bool IsAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
  static bool IsDigit(char c) { return c >= '0' && c <= '9'; }
  std::string_view s_;
  size_t i_ = 0;
};

}  // namespace

// A POSIX TZ rule: a standard offset and, optionally, a daylight-saving offset with the yearly
// dates on which it starts and ends.
struct LocalZone::Rule {
  struct When {
    char kind = 'M';  // 'J': day 1..365 without Feb 29; 'D': day 0..365; 'M': month.week.weekday
    // Kinds 'J' and 'D' use only n; kind 'M' uses the other three, with week 5 meaning the last
    // such weekday of the month.
    int64_t n = 0, month = 0, week = 0, weekday = 0;
    int64_t time = 7200;  // seconds after local midnight
  };
  std::string std_abbr, dst_abbr;
  int32_t std_offset = 0, dst_offset = 0;  // seconds east of UTC
  bool has_dst = false;
  When start, end;

  static bool Parse(std::string_view text, Rule* r) {
    RuleReader in(text);
    int64_t off;
    if (!in.Name(&r->std_abbr) || !in.Hms(&off, true)) return false;
    // POSIX counts offsets west of Greenwich as positive, so the sign is turned: "PST8PDT" gives
    // -28800 here and, one hour ahead, -25200 for PDT.
    r->std_offset = static_cast<int32_t>(-off);
    if (in.done()) return true;
    if (!in.Name(&r->dst_abbr)) return false;
    r->has_dst = true;
    r->dst_offset = r->std_offset + 3600;
    if (!in.done() && in.peek() != ',') {
      if (!in.Hms(&off, true)) return false;
      r->dst_offset = static_cast<int32_t>(-off);
    }
    if (in.done()) {  // no dates given: the United States rule
      r->start = When{'M', 0, 3, 2, 0, 7200};
      r->end = When{'M', 0, 11, 1, 0, 7200};
      return true;
    }
    if (!in.Eat(',') || !ParseWhen(&in, &r->start) || !in.Eat(',') || !ParseWhen(&in, &r->end)) {
      return false;
    }
    return in.done();
  }

  static bool ParseWhen(RuleReader* in, When* w) {
    if (in->Eat('J')) {
      w->kind = 'J';
      if (!in->Num(&w->n, 1, 365)) return false;
    } else if (in->Eat('M')) {
      w->kind = 'M';
      if (!in->Num(&w->month, 1, 12) || !in->Eat('.') || !in->Num(&w->week, 1, 5) ||
          !in->Eat('.') || !in->Num(&w->weekday, 0, 6)) {
        return false;
      }
    } else {
      w->kind = 'D';
      if (!in->Num(&w->n, 0, 365)) return false;
    }
    w->time = 7200;
    if (in->Eat('/') && !in->Hms(&w->time, true)) return false;
    return true;
  }

  // Local midnight (as days since 1970) of the day `w` names in year `y`.
  static int64_t DayOf(const When& w, int64_t y) {
    switch (w.kind) {
      case 'J':
        // Kind 'J' never counts Feb 29, so J60 is March 1 in every year; leap years need one more
        // day from there on.
        return civil::DaysFromCivil(y, 1, 1) + w.n - 1 + (civil::IsLeapYear(y) && w.n >= 60);
      case 'D':
        return civil::DaysFromCivil(y, 1, 1) + w.n;
      default: {
        const int64_t first = civil::DaysFromCivil(y, static_cast<int>(w.month), 1);
        // For M3.2.0 in 2024, March 1 is a Friday, so the first Sunday is 2 days on and the second
        // 9, March 10. Week 5 can overrun the month and steps back: M10.5.0 goes from 33 to 26,
        // October 27.
        int64_t d =
            civil::FloorMod(w.weekday - civil::WeekdayFromDays(first), 7) + (w.week - 1) * 7;
        while (d >= civil::DaysInMonth(y, static_cast<int>(w.month))) d -= 7;
        return first + d;
      }
    }
  }
  // The instants of the year's start and end of daylight saving.
  int64_t StartUtc(int64_t y) const {
    // The start is given on the standard clock and the end on the daylight clock, so each
    // subtracts the offset in force just before it. In Los Angeles 02:00 is 10:00 UTC in March and
    // 09:00 UTC in November.
    return DayOf(start, y) * civil::kSecondsPerDay + start.time - std_offset;
  }
  int64_t EndUtc(int64_t y) const {
    return DayOf(end, y) * civil::kSecondsPerDay + end.time - dst_offset;
  }
};

const LocalZone& LocalZone::Process() {
  // TZ is read once, on first use, and later changes to it have no effect. The object is never
  // deleted, so the reference stays valid through program exit.
  static const LocalZone* const zone = new LocalZone(FromTzValue(std::getenv("TZ")));
  return *zone;
}

LocalZone LocalZone::Utc() {
  LocalZone z;
  z.AddType(0, false, "UTC");
  return z;
}

LocalZone LocalZone::FromTzValue(const char* tz) {
  std::string data;
  if (tz == nullptr) {
    if (ReadFile(kLocaltimePath, &data)) {
      auto z = FromTzif(data);
      if (z.ok()) return std::move(z).value();
    }
    return Utc();
  }
  std::string_view v = tz;
  if (v.empty()) return Utc();
  if (v.front() == ':') v.remove_prefix(1);
  if (!v.empty()) {
    std::string path;
    if (v.front() == '/') {
      path = std::string(v);
    } else {
      const char* dir = std::getenv("TZDIR");
      path = std::string(dir != nullptr && *dir != '\0' ? std::string_view(dir) : kDefaultZoneDir);
      path += '/';
      path += v;
    }
    if (ReadFile(path, &data)) {
      auto z = FromTzif(data);
      if (z.ok()) return std::move(z).value();
    }
    // A zone file of that name takes precedence; only without a readable one is the value parsed
    // as a rule, and failing that the zone is UTC.
    auto z = FromRule(v);
    if (z.ok()) return std::move(z).value();
  }
  return Utc();
}

base::Result<LocalZone> LocalZone::FromName(std::string_view name) {
  const char* dir = std::getenv("TZDIR");
  std::string path(dir != nullptr && *dir != '\0' ? std::string_view(dir) : kDefaultZoneDir);
  path += '/';
  path += name;
  std::string data;
  if (!ReadFile(path, &data)) return base::MakeError("cannot read time zone file " + path);
  return FromTzif(data);
}

base::Result<LocalZone> LocalZone::FromRule(std::string_view text) {
  Rule rule;
  if (!Rule::Parse(text, &rule)) return base::MakeError("invalid time zone rule");
  LocalZone z;
  z.AddType(rule.std_offset, false, rule.std_abbr);
  if (rule.has_dst) z.ExtendWithRule(rule, /*everywhere=*/true);
  return z;
}

base::Result<LocalZone> LocalZone::FromTzif(std::string_view data) {
  const auto* p = reinterpret_cast<const unsigned char*>(data.data());
  const size_t size = data.size();
  auto bad = [] { return base::MakeError("invalid time zone file"); };
  struct Counts {
    uint32_t isut, isstd, leap, time, type, chars;
  };
  auto counts_at = [&](size_t off, Counts* c) {
    if (off + 44 > size || std::memcmp(p + off, "TZif", 4) != 0) return false;
    const unsigned char* q = p + off + 20;
    *c = Counts{Be32(q), Be32(q + 4), Be32(q + 8), Be32(q + 12), Be32(q + 16), Be32(q + 20)};
    // These limits keep the size sums small and let every type index fit the uint8_t entries of
    // next_.
    return c->type >= 1 && c->type <= 255 && c->time <= 100000 && c->chars <= 100000 &&
           c->leap <= 100000 && c->isut <= 255 && c->isstd <= 255;
  };
  auto block_size = [](const Counts& c, size_t tsize) {
    return c.time * tsize + c.time + c.type * 6 + c.chars + c.leap * (tsize + 4) + c.isstd + c.isut;
  };

  Counts c;
  if (!counts_at(0, &c)) return bad();
  size_t off = 44;
  size_t tsize = 4;
  const char version = static_cast<char>(p[4]);
  // From version 2 on, a second header and block with 8-byte times follow the first block, which
  // is skipped.
  if (version >= '2') {
    off += block_size(c, 4);
    if (!counts_at(off, &c)) return bad();
    off += 44;
    tsize = 8;
  }
  const size_t end = off + block_size(c, tsize);
  // This one check covers the four pointers below, since the block's full size is now known to fit
  // the data.
  if (end > size) return bad();

  const unsigned char* times = p + off;
  const unsigned char* idx = times + c.time * tsize;
  const unsigned char* types = idx + c.time;
  const unsigned char* chars = types + c.type * 6;

  LocalZone z;
  // AddType merges equal types, so a type's number in the file can differ from its place in
  // types_.
  std::vector<int> type_map(c.type);
  for (uint32_t i = 0; i < c.type; ++i) {
    const unsigned char* t = types + i * 6;
    const int32_t utoff = static_cast<int32_t>(Be32(t));
    const uint32_t ai = t[5];
    if (ai >= c.chars) return bad();
    const char* a = reinterpret_cast<const char*>(chars + ai);
    // The length is bounded because the last abbreviation may lack its terminating zero.
    const size_t alen = strnlen(a, c.chars - ai);
    type_map[i] = z.AddType(utoff, t[4] != 0, std::string_view(a, alen));
  }
  z.initial_type_ = type_map[0];
  for (uint32_t i = 0; i < c.time; ++i) {
    const int64_t at = tsize == 8 ? Be64(times + i * 8) : static_cast<int32_t>(Be32(times + i * 4));
    if (idx[i] >= c.type) return bad();
    if (!z.at_.empty() && at <= z.at_.back()) continue;  // keep the list strictly ascending
    z.at_.push_back(at);
    z.next_.push_back(static_cast<uint8_t>(type_map[idx[i]]));
  }

  // The footer rule (version 2 and later) governs the times after the last change.
  if (tsize == 8 && end < size && p[end] == '\n') {
    const size_t nl = data.find('\n', end + 1);
    if (nl != std::string_view::npos && nl > end + 1) {
      Rule rule;
      // A footer that does not parse is ignored and the changes read so far still stand.
      if (Rule::Parse(data.substr(end + 1, nl - end - 1), &rule)) {
        if (rule.has_dst) {
          z.ExtendWithRule(rule, /*everywhere=*/z.at_.empty());
        } else {
          const int t = z.AddType(rule.std_offset, false, rule.std_abbr);
          if (z.at_.empty()) z.initial_type_ = t;
        }
      }
    }
  }

  // Computed after the footer rule, which may have added changes. Each entry is what the local
  // clock showed at the change, still under the old offset.
  z.wall_.resize(z.at_.size());
  for (size_t i = 0; i < z.at_.size(); ++i) {
    const int before = i == 0 ? z.initial_type_ : z.next_[i - 1];
    z.wall_[i] = z.at_[i] + z.types_[before].offset;
  }
  return z;
}

int LocalZone::AddType(int32_t offset, bool dst, std::string_view abbr) {
  for (size_t i = 0; i < types_.size(); ++i) {
    // Equal types share one entry, and the table stops at 255 so that indexes fit uint8_t.
    if (types_[i].offset == offset && types_[i].dst == dst && types_[i].abbr == abbr) {
      return static_cast<int>(i);
    }
  }
  if (types_.size() >= 255) return static_cast<int>(types_.size() - 1);
  types_.push_back(Type{offset, dst, std::string(abbr)});
  return static_cast<int>(types_.size() - 1);
}

void LocalZone::ExtendWithRule(const Rule& rule, bool everywhere) {
  const int std_type = AddType(rule.std_offset, false, rule.std_abbr);
  const int dst_type = AddType(rule.dst_offset, true, rule.dst_abbr);
  int64_t first_year;
  if (everywhere) {
    first_year = 1970;
    initial_type_ = std_type;
  } else {
    first_year = YearOf(at_.back());
  }
  // Rule changes for 800 years (plus one on each side); the middle 400 are the window into which
  // all later times are moved.
  const int64_t window_year = first_year + 400 + (everywhere ? 0 : 2);
  const int64_t last = at_.empty() ? INT64_MIN : at_.back();
  // A rule on its own starts in 1970, so the window begins in 2370 and changes are written through
  // 2771. The spare year on each side covers local times that differ from UTC near the window's
  // edges.
  for (int64_t y = first_year; y <= window_year + 401; ++y) {
    std::pair<int64_t, int> ch[2] = {{rule.StartUtc(y), dst_type}, {rule.EndUtc(y), std_type}};
    // South of the equator daylight saving ends earlier in the year than it starts; the swap keeps
    // at_ ascending.
    if (ch[1].first < ch[0].first) std::swap(ch[0], ch[1]);
    for (const auto& [when, type] : ch) {
      if (when <= last || (!at_.empty() && when <= at_.back())) continue;
      at_.push_back(when);
      next_.push_back(static_cast<uint8_t>(type));
    }
  }
  cyclic_ = true;
  // History read from a file does not repeat, so earlier times are moved into the window only when
  // the rule holds everywhere.
  cyclic_both_ways_ = everywhere;
  cycle_lo_ = civil::DaysFromCivil(window_year, 1, 1) * civil::kSecondsPerDay;
  if (everywhere) {
    wall_.resize(at_.size());
    for (size_t i = 0; i < at_.size(); ++i) {
      const int before = i == 0 ? initial_type_ : next_[i - 1];
      wall_[i] = at_[i] + types_[before].offset;
    }
  }
}

int64_t LocalZone::Normalize(int64_t t, int64_t* shift) const {
  t = std::clamp(t, -kClamp, kClamp);
  *shift = 0;
  if (!cyclic_) return t;
  const int64_t hi = cycle_lo_ + kCycleSeconds;
  // 400 Gregorian years are a whole number of weeks, so rule dates repeat exactly. A time one
  // second before the window gets a cycle of -1 and moves forward to the window's last second.
  if (t >= hi || (cyclic_both_ways_ && t < cycle_lo_)) {
    *shift = -civil::FloorDiv(t - cycle_lo_, kCycleSeconds) * kCycleSeconds;
  }
  return t + *shift;
}

int LocalZone::TypeAt(int64_t utc) const {
  int64_t shift;
  const int64_t t = Normalize(utc, &shift);
  // upper_bound makes a change count from its own second onward.
  const auto it = std::upper_bound(at_.begin(), at_.end(), t);
  if (it == at_.begin()) return initial_type_;
  return next_[static_cast<size_t>(it - at_.begin()) - 1];
}

int32_t LocalZone::OffsetAt(int64_t utc) const { return types_[TypeAt(utc)].offset; }

int64_t LocalZone::WallToUtc(int64_t wall) const {
  int64_t shift;
  const int64_t w = Normalize(wall, &shift);
  const auto it = std::upper_bound(wall_.begin(), wall_.end(), w);
  if (it == wall_.begin()) return wall - types_[initial_type_].offset;
  const size_t i = static_cast<size_t>(it - wall_.begin()) - 1;
  int32_t off = types_[next_[i]].offset;
  // In Los Angeles 02:30 on 2024-03-10 does not exist: with PDT it would be 09:30 UTC, before the
  // change at 10:00, so PST is kept and gives 10:30. A local time that occurs twice gets its first
  // occurrence, because wall_ holds the change under the old offset.
  if (w - off < at_[i]) {  // skipped by the change: keep the offset from before it
    off = types_[i == 0 ? initial_type_ : next_[i - 1]].offset;
  }
  return wall - off;
}

bool LocalZone::OffsetForAbbreviation(std::string_view abbr, int64_t wall, int32_t* offset) const {
  for (const Type& t : types_) {
    if (t.abbr != abbr) continue;
    // The wall time is turned into UTC with the candidate's own offset, and the type in force
    // there must bear the same name. This picks the right offset when a zone has used one
    // abbreviation for several.
    const Type& in_force = types_[TypeAt(wall - t.offset)];
    if (in_force.abbr == abbr) {
      *offset = in_force.offset;
      return true;
    }
  }
  // No type of that name is in force at that time, as with PDT in winter, so the first one listed
  // is used.
  for (const Type& t : types_) {
    if (t.abbr == abbr) {
      *offset = t.offset;
      return true;
    }
  }
  return false;
}

}  // namespace plugin
