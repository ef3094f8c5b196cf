/*
 * Forwards JSON string and number writing to the shared base helpers, adding one rule: infinities
 * and NaN come out as null.
 */
#include "host/server/json_text.h"

#include <cmath>

#include "base/json_text.h"

namespace host {

void AppendJSONString(std::string& out, std::string_view s) { base::AppendJsonString(out, s); }

std::string JSONString(std::string_view s) { return base::JsonString(s); }

void AppendJSONNumber(std::string& out, double v) {
  if (!std::isfinite(v)) {
    out += "null";
    return;
  }
  base::AppendJsonFloat(out, v);
}

}  // namespace host
