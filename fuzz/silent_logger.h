// fuzz/silent_logger.h: the host layer's logger with every line formatted and then dropped.
#pragma once

#include <string_view>

#include "host/server/logger.h"

namespace fuzz {

inline host::Logger& SilentHostLogger() {
  static host::Logger* logger = new host::Logger([](std::string_view) {});
  return *logger;
}

}  // namespace fuzz
