// The resource bodies alone: each route's fields read from the body as the route reads them,
// the search window of the "variable" route, and the reply writer read back by the same reader;
// without a data source.
#include <simdjson.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "pkg/plugin/json_fields.h"
#include "pkg/plugin/log_search.h"
#include "pkg/plugin/resources.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t route = in.Byte() % 3;
  const std::string_view body = in.Rest();

  std::string a, b, c, from, to;
  base::Error err;
  switch (route) {
    case 0:  // "logpools"
      err = plugin::ReadTextFields(body, {{"project", &a}});
      break;
    case 1:  // "variable"
      err = plugin::ReadTextFields(body, {{"query", &a},
                                          {"project", &b},
                                          {"logpool", &c},
                                          {"from", &from},
                                          {"to", &to}});
      break;
    default:  // "validate"
      err = plugin::ReadTextFields(
          body, {{"endpoint", &a}, {"accesskeyid", &b}, {"accesskeysecret", &c}});
      break;
  }
  if (!err.ok()) FUZZ_CHECK(!err.ToString().empty(), "a failure without text");

  constexpr int64_t kNow = 1700000000000;
  const plugin::MillisRange range = plugin::resolveRange(from, to, kNow);
  if (from.empty()) FUZZ_CHECK(range.from == kNow - 3600000, "an empty start");
  if (to.empty()) FUZZ_CHECK(range.to == kNow, "an empty end");

  // What the writer gives, the reader takes back unchanged (valid UTF-8; other bytes are
  // written as U+FFFD).
  auto encoded = plugin::EncodeJSON(plugin::errorReply{std::string(body)});
  if (encoded.ok()) {
    FUZZ_CHECK(encoded->find('\n') == std::string::npos && encoded->find('<') == std::string::npos,
               "unescaped byte in a reply");
    std::string message;
    base::Error back = plugin::ReadTextFields(*encoded, {{"message", &message}});
    FUZZ_CHECK(back.ok(), "the reply does not read back: %s", back.ToString().c_str());
    if (simdjson::validate_utf8(body.data(), body.size())) {
      FUZZ_CHECK(message == body, "the reply reads back as another text");
    }
  }
  return 0;
}
