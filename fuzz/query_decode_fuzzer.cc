// The query model alone: the query editor's JSON as a query call reads it, and the formats it
// names, without a data source.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_input.h"
#include "pkg/plugin/format.h"
#include "pkg/plugin/query.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view json(reinterpret_cast<const char*>(data), size);
  base::Result<plugin::queryModel> model = plugin::DecodeQueryModel(json);
  if (!model.ok()) {
    FUZZ_CHECK(!model.error().ToString().empty(), "a failure without text");
    return 0;
  }
  const std::string_view norm = plugin::normalizeQueryFormat(model->Format);
  FUZZ_CHECK(norm == plugin::kFormatAuto || norm == plugin::kFormatTable ||
                 norm == plugin::kFormatTimeSeries || norm == plugin::kFormatCategorical,
             "normalised format");
  const std::string_view eff = plugin::resolveQueryFormat(model->Format, model->PanelPluginID);
  FUZZ_CHECK(eff == plugin::kFormatTable || eff == plugin::kFormatTimeSeries ||
                 eff == plugin::kFormatCategorical,
             "effective format");
  return 0;
}
