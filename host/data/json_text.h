// host/data/json_text.h
//
// The JSON text pieces shared by the Arrow metadata and the JSON frame encoders: strings escaped
// as Go's JSON encoders escape them, numbers in Go's shortest form, and the frame meta, field
// config and labels objects.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "host/data/frame.h"

namespace host::json_text {

// How control characters without a two-letter escape are written. Go's encoding/json (used for
// the Arrow metadata) has \b and \f; the JSON frame writer spells them \u0008 and \u000c.
enum class Escapes { kEncodingJSON, kFrameWriter };

// Appends `s` as a JSON string: quotes, backslash escapes, <, > and & as \u003c, \u003e, \u0026,
// U+2028 and U+2029 escaped, and each byte that is not part of valid UTF-8 as \ufffd.
void AppendString(std::string& out, std::string_view s, Escapes escapes);

// Appends a finite double as Go writes a float64 in JSON: the shortest text that reads back the
// same, in plain notation for 1e-6 <= |v| < 1e21 and exponent notation otherwise ("1e-7",
// "1e+21"). REQUIRES: v is finite.
void AppendFloat(std::string& out, double v);

// {"type":...,"typeVersion":[a,b]} with "type" left out when empty.
void AppendMeta(std::string& out, const FrameMeta& meta, Escapes escapes);
// {"displayNameFromDS":...} with the member left out when empty ({} then).
void AppendConfig(std::string& out, const FieldConfig& config, Escapes escapes);
// {"k":"v",...} in ascending key order.
void AppendLabels(std::string& out, const Labels& labels, Escapes escapes);

}  // namespace host::json_text
