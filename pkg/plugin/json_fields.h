// pkg/plugin/json_fields.h
//
// Reads a JSON object of text fields (the query model, the resource request bodies) the way the
// plug-in's JSON reader does:
//   - the body must be exactly one JSON value: an object, or the bare null (no keys);
//   - a key matches a field without regard to letter case (Unicode simple folding, so "ſ" matches
//     "s" and the Kelvin sign matches "k"); keys that match no field are ignored, whatever their
//     values; among several keys for one field the last wins;
//   - a JSON null leaves the field as it was; a string fills it; any other kind fails the read;
//   - an empty body, malformed JSON or a top-level value that is no object fails the read.
// On failure the returned error's message describes the fault (e.g. "unexpected end of JSON
// input", "cannot unmarshal number into field \"project\" of type string").
//
// Thread safety: pure function over its arguments.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "base/error.h"

namespace plugin {

struct TextField {
  std::string_view key;  // lower-case ASCII name of the field's JSON key, e.g. "accesskeyid"
  std::string* value;    // filled from the body
};

base::Error ReadTextFields(std::string_view json, std::initializer_list<TextField> fields);

}  // namespace plugin
