// Test helpers: how many threads and open descriptors this process has right now.
//
// A joined thread's entry under /proc/self/task can outlive pthread_join by a moment (the kernel
// wakes the joiner before it reaps the task), so a check that follows a join waits for the count
// with `CountSettlesAt` instead of reading it once.
#pragma once

#include <dirent.h>

#include <chrono>
#include <thread>

namespace base {

// Entries of `dir` other than "." and "..".
inline int CountDirEntries(const char* dir) {
  int n = 0;
  if (DIR* d = opendir(dir)) {
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.' ? 1 : 0;
    closedir(d);
  }
  return n;
}

inline int ThreadCount() { return CountDirEntries("/proc/self/task"); }
inline int OpenFdCount() { return CountDirEntries("/proc/self/fd"); }

// The thread count once it has held still for 50 ms (servers start threads in the background).
inline int SettledThreadCount() {
  int count = ThreadCount();
  for (int same = 0; same < 5;) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const int now = ThreadCount();
    same = now == count ? same + 1 : 0;
    count = now;
  }
  return count;
}

// Waits up to `limit` for `count()` to equal `want`; returns the last count seen.
template <typename Count>
int CountSettlesAt(Count count, int want,
                   std::chrono::milliseconds limit = std::chrono::milliseconds(2000)) {
  const auto end = std::chrono::steady_clock::now() + limit;
  int now = count();
  while (now != want && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    now = count();
  }
  return now;
}

}  // namespace base
