// pkg/models/json_kind.h
//
// Small pieces shared by the plug-in's JSON readers (the settings model here, the query model and
// resource bodies in pkg/plugin), so that their error texts read alike.
//
// Thread safety: pure functions.
#pragma once

#include <simdjson.h>

#include <string_view>

namespace models {

// The word for a JSON value's kind in "cannot unmarshal <kind> into ..." texts: "array",
// "object", "number", "string", "bool" or "null".
std::string_view JSONKindName(simdjson::dom::element_type type);

// True when `json` holds nothing but JSON white space (space, tab, CR, LF): a reader then fails
// with "unexpected end of JSON input".
bool BlankJSON(std::string_view json);

}  // namespace models
