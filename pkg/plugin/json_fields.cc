#include "pkg/plugin/json_fields.h"

#include <simdjson.h>

#include "pkg/plugin/text.h"

namespace plugin {
namespace {

std::string_view KindName(simdjson::dom::element_type type) {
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

bool IsJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

}  // namespace

base::Error ReadTextFields(std::string_view json, std::initializer_list<TextField> fields) {
  size_t first = 0;
  while (first < json.size() && IsJSONSpace(json[first])) ++first;
  if (first == json.size()) return base::MakeError("unexpected end of JSON input");

  simdjson::dom::parser parser;
  simdjson::padded_string padded(json);
  simdjson::dom::element root;
  if (auto err = parser.parse(padded).get(root)) {
    return base::MakeError(std::string("malformed JSON: ") + simdjson::error_message(err));
  }
  if (root.is_null()) return base::Error();
  simdjson::dom::object object;
  if (root.get_object().get(object)) {
    return base::MakeError("cannot unmarshal " + std::string(KindName(root.type())) +
                           " into an object");
  }
  base::Error first_error;
  for (auto member : object) {
    const std::string folded = FoldForMatch(member.key);
    for (const TextField& field : fields) {
      if (folded != field.key) continue;
      if (member.value.is_null()) break;
      std::string_view text;
      if (member.value.get_string().get(text)) {
        if (first_error.ok()) {
          first_error =
              base::MakeError("cannot unmarshal " + std::string(KindName(member.value.type())) +
                              " into field \"" + std::string(member.key) + "\" of type string");
        }
        break;
      }
      field.value->assign(text);
      break;
    }
  }
  return first_error;
}

}  // namespace plugin
