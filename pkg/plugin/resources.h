// pkg/plugin/resources.h
//
// The JSON text of resource replies, as the plug-in's JSON writer produces it: compact, keys of a
// string map in sorted order, strings escaped with <, > and & as \u003c, \u003e, \u0026.
// Datasource::CallResource (the router) and Datasource::sendJSON are defined in resources.cc.
//
// Thread safety: pure functions.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "pkg/plugin/datasource.h"

namespace plugin {

// The body of the reply to a path that matches no route.
inline constexpr std::string_view kResourceNotFoundBody = "{\"message\":\"resource not found\"}";

// Encodes a payload. Fails only for a value the writer cannot encode.
base::Result<std::string> EncodeJSON(const JSONPayload& payload);

}  // namespace plugin
