/*
 * Parses the text into a DOM and copies the string members that match a requested field into the
 * caller's strings, after ruling out blank input, malformed JSON and top-level values other than
 * an object or null.
 */
#include "pkg/plugin/json_fields.h"

#include <simdjson.h>

#include "pkg/models/json_kind.h"
#include "pkg/plugin/text.h"

namespace plugin {

base::Error ReadTextFields(std::string_view json, std::initializer_list<TextField> fields) {
  if (models::BlankJSON(json)) return base::MakeError("unexpected end of JSON input");

  simdjson::dom::parser parser;
  simdjson::padded_string padded(json);
  simdjson::dom::element root;
  if (auto err = parser.parse(padded).get(root)) {
    return base::MakeError(std::string("malformed JSON: ") + simdjson::error_message(err));
  }
  if (root.is_null()) return base::Error();
  simdjson::dom::object object;
  if (root.get_object().get(object)) {
    return base::MakeError("cannot unmarshal " + std::string(models::JSONKindName(root.type())) +
                           " into an object");
  }
  // A wrong kind does not stop the loop: {"project":1,"logpool":"l"} still fills logpool, then
  // returns the error about project.
  base::Error first_error;
  for (auto member : object) {
    const std::string folded = FoldForMatch(member.key);
    for (const TextField& field : fields) {
      if (folded != field.key) continue;
      if (member.value.is_null()) break;
      std::string_view text;
      if (member.value.get_string().get(text)) {
        if (first_error.ok()) {
          first_error = base::MakeError(
              "cannot unmarshal " + std::string(models::JSONKindName(member.value.type())) +
              " into field \"" + std::string(member.key) + "\" of type string");
        }
        break;
      }
      // The view points into the parser's memory, which ends with this call, so the field takes a
      // copy.
      field.value->assign(text);
      break;
    }
  }
  return first_error;
}

}  // namespace plugin
