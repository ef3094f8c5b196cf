#include "pkg/models/json_kind.h"

namespace models {

std::string_view JSONKindName(simdjson::dom::element_type type) {
  using simdjson::dom::element_type;
  switch (type) {
    case element_type::ARRAY:
      return "array";
    case element_type::OBJECT:
      return "object";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE:
      return "number";
    case element_type::STRING:
      return "string";
    case element_type::BOOL:
      return "bool";
    case element_type::NULL_VALUE:
      return "null";
  }
  return "value";
}

bool BlankJSON(std::string_view json) {
  return json.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

}  // namespace models
