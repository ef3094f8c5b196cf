// Encodes a 100,000-row frame of ten fields (time, four nullable floats with some nulls, five
// text fields of mixed lengths) to Arrow IPC bytes, and in the same loop copies the same number
// of bytes with memcpy; both timed in thread CPU time. Counters:
//   out_MB/s           Arrow bytes produced per second
//   memcpy_MB/s        memcpy speed for the same byte count, measured alternately in the same run
//   ratio_to_memcpy    out_MB/s / memcpy_MB/s (goal: at least 0.3)
// BM_ArrowEncodeToFreshBuffer takes the memcpy into freshly allocated memory as its baseline,
// which pays the same page faults as the encoder's new output string.
#include <benchmark/benchmark.h>

#include <cstring>
#include <ctime>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/data/arrow.h"
#include "host/data/frame_json.h"

namespace {

// CPU time of this thread: the machine is shared, and wall time would count the other
// processes' turns on the CPU against whichever side of the comparison they interrupt.
double ThreadSeconds() {
  timespec ts;
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

host::Frame MakeFrame(size_t rows) {
  uint64_t seed = 0x9E3779B97F4A7C15ull;
  const auto next = [&seed] {
    seed ^= seed << 13;
    seed ^= seed >> 7;
    seed ^= seed << 17;
    return seed;
  };
  host::Frame f;
  f.name = "bench";
  f.ref_id = "A";
  f.meta = host::FrameMeta{"table", {0, 0}};
  host::TimeColumn t(rows);
  for (size_t r = 0; r < rows; ++r) {
    t[r] = base::Instant{1700000000 + static_cast<int64_t>(r), static_cast<int32_t>(r * 1000)};
  }
  f.fields.push_back(host::Field::Time("time", std::move(t)));
  for (int k = 0; k < 4; ++k) {
    host::FloatColumn v(rows);
    for (size_t r = 0; r < rows; ++r) {
      if (next() % 10 != 0) v[r] = static_cast<double>(next() % 100000) / 7.0;  // ~10% nulls
    }
    f.fields.push_back(host::Field::Float("value" + std::to_string(k), std::move(v)));
  }
  const size_t max_len[] = {8, 16, 32, 64, 200};  // short codes up to long log lines
  for (int k = 0; k < 5; ++k) {
    host::StringColumn s;
    for (size_t r = 0; r < rows; ++r) {
      const size_t len = next() % (max_len[k] + 1);
      s.push_back(std::string(len, static_cast<char>('a' + (next() % 26))));
    }
    f.fields.push_back(host::Field::String("text" + std::to_string(k), std::move(s)));
  }
  return f;
}

const host::Frame& BenchFrame() {
  static const host::Frame frame = MakeFrame(100000);
  return frame;
}

void Report(benchmark::State& state, size_t bytes, double encode_s, double copy_s) {
  const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
  state.counters["out_MB/s"] = total / encode_s / 1e6;
  state.counters["memcpy_MB/s"] = total / copy_s / 1e6;
  state.counters["ratio_to_memcpy"] = copy_s / encode_s;
  state.counters["out_MB"] = static_cast<double>(bytes) / 1e6;
}

// Encodes the frame and copies as many bytes with memcpy, alternately, each timed in thread CPU
// time. The copy goes into `fresh ? a new buffer each time : one buffer kept warm`.
void EncodeAgainstMemcpy(benchmark::State& state, bool fresh) {
  const host::Frame& frame = BenchFrame();
  const size_t bytes = host::MarshalArrow(frame).size();
  std::vector<char> src(bytes, 'x'), warm(bytes, 0);
  double encode_s = 0, copy_s = 0;
  for (auto _ : state) {
    const double t0 = ThreadSeconds();
    std::string out = host::MarshalArrow(frame);
    benchmark::DoNotOptimize(out.data());
    const double t1 = ThreadSeconds();
    std::unique_ptr<char[]> new_buffer(fresh ? new char[bytes] : nullptr);
    char* dst = fresh ? new_buffer.get() : warm.data();
    std::memcpy(dst, src.data(), bytes);
    benchmark::DoNotOptimize(dst);
    benchmark::ClobberMemory();
    const double t2 = ThreadSeconds();
    const double e = t1 - t0;
    encode_s += e;
    copy_s += t2 - t1;
    state.SetIterationTime(e);
  }
  Report(state, bytes, encode_s, copy_s);
}

void BM_ArrowEncode(benchmark::State& state) { EncodeAgainstMemcpy(state, false); }
BENCHMARK(BM_ArrowEncode)->UseManualTime()->Unit(benchmark::kMillisecond);

void BM_ArrowEncodeToFreshBuffer(benchmark::State& state) { EncodeAgainstMemcpy(state, true); }
BENCHMARK(BM_ArrowEncodeToFreshBuffer)->UseManualTime()->Unit(benchmark::kMillisecond);

// The JSON frame of the same data, for scale (no goal).
void BM_FrameJSON(benchmark::State& state) {
  const host::Frame& frame = BenchFrame();
  size_t bytes = 0;
  for (auto _ : state) {
    std::string out = host::MarshalFrameJSON(frame);
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["out_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
}
BENCHMARK(BM_FrameJSON)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
