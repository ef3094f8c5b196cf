// The service's answers as the client reads them once an exchange is over, without a client, a
// data source or a thread: the gateway's envelope, the records of the four operations, and a
// search's records turned into rows (the reader the plug-in hands the client), checked against
// the same answer read into plain records. (service_answer builds the frames of such rows.)
#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "fuzz/fuzz_input.h"
#include "pkg/plugin/log_search.h"
#include "pkg/plugin/value_text.h"
#include "sdk/orva/admin_client.h"
#include "sdk/orva/records_json.h"

namespace {

// Reads `body` into `resp` as the client does, through `visitor` when one is given.
template <class Resp>
base::Error Read(std::string_view body, bool gateway, Resp& resp,
                 orva::LogRecordVisitor* visitor = nullptr) {
  orva::ResponseTarget target;
  target.error = &resp;
  target.decode = [&](simdjson::padded_string_view b) {
    if constexpr (std::is_same_v<Resp, orva::LogInfoResp>) {
      return orva::decodeJson(b, resp, visitor);
    } else {
      return orva::decodeJson(b, resp);
    }
  };
  if (visitor != nullptr) {
    target.keep_body = [visitor](std::shared_ptr<const std::string> b) {
      visitor->KeepBody(std::move(b));
    };
  }
  base::Error err = orva::readAnswer(std::make_shared<std::string>(body), gateway, target);
  if (!err.ok()) FUZZ_CHECK(!err.ToString().empty(), "a failure without text");
  return err;
}

// The text a cell shows for a scalar record value; false for objects and arrays.
bool ScalarText(const orva::JsonValue& v, std::string& out) {
  using Kind = orva::JsonValue::Kind;
  switch (v.kind()) {
    case Kind::kNull: out = "<nil>"; return true;
    case Kind::kBool: out = v.asBool() ? "true" : "false"; return true;
    case Kind::kNumber: out.clear(); plugin::AppendDoubleText(v.asNumber(), out); return true;
    case Kind::kString: out = v.asString(); return true;
    default: return false;
  }
}

// A search's answer: the rows against the plain records.
void SearchAnswer(std::string_view body, bool gateway) {
  orva::LogInfoResp resp;
  plugin::LogRows rows;
  plugin::RowCollector collector(rows, nullptr);
  const base::Error err = Read(body, gateway, resp, &collector);

  orva::LogInfoResp plain;
  const base::Error plain_err = Read(body, gateway, plain);
  FUZZ_CHECK(err.ok() == plain_err.ok(), "rows: %s; records: %s", err.ToString().c_str(),
             plain_err.ToString().c_str());
  if (!err.ok()) return;
  FUZZ_CHECK(resp.HasError() == plain.HasError(), "the error part differs");
  if (resp.HasError()) {
    FUZZ_CHECK(!plugin::validateOrvaResponse("GetLogs", resp).ok(), "a service error passes");
    return;
  }
  FUZZ_CHECK(rows.size() == plain.Logs.size(), "%zu rows from %zu records", rows.size(),
             plain.Logs.size());
  std::string want;
  for (size_t r = 0; r < rows.size(); ++r) {
    if (!plain.Logs[r]) {
      FUZZ_CHECK(rows[r].empty(), "a null record gives cells");
      continue;
    }
    std::set<std::string_view> keys;
    for (const auto& [key, value] : *plain.Logs[r]) keys.insert(key);
    if (keys.size() != plain.Logs[r]->size()) continue;  // a repeated key: the rows keep one
    FUZZ_CHECK(rows[r].size() == keys.size(), "row %zu: %zu cells for %zu keys", r,
               rows[r].size(), keys.size());
    for (const auto& [key, value] : *plain.Logs[r]) {
      FUZZ_CHECK(rows[r].Has(key), "row %zu lacks %s", r, key.c_str());
      if (ScalarText(value, want)) {
        FUZZ_CHECK(rows[r].Get(key) == want, "row %zu, %s: \"%.*s\", not \"%s\"", r, key.c_str(),
                   static_cast<int>(rows[r].Get(key).size()), rows[r].Get(key).data(),
                   want.c_str());
      }
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const bool gateway = (mode & 1) != 0;
  const std::string_view body = in.Rest();
  switch ((mode >> 1) & 3) {
    case 0: SearchAnswer(body, gateway); break;
    case 1: { orva::ListProjectResp r; (void)Read(body, gateway, r); break; }
    case 2: { orva::ListLogPoolResp r; (void)Read(body, gateway, r); break; }
    default: { orva::UserInfoResp r; (void)Read(body, gateway, r); break; }
  }
  return 0;
}
