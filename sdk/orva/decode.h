// sdk/orva/decode.h
//
// Reading the service's JSON answers with simdjson's on-demand parser, by the platform reader's
// rules:
//  - object keys are matched to field names exactly first, otherwise without regard to ASCII
//    letter case; keys that match no field are skipped; a repeated key is applied again;
//  - JSON null leaves a field as it is;
//  - a value of the wrong kind fails ("json: cannot unmarshal string into field
//    LogInfoResp.Total of type int64"), and so does a fractional or out-of-range number in an
//    integer field;
//  - numbers in fields of any kind become doubles;
//  - invalid UTF-8 in the body is read as U+FFFD (each bad byte), never as a failure;
//  - an empty or cut-off body fails with "unexpected end of JSON input".
//
// One parser per thread is reused (thread_local), so answers cost no new parser memory.
//
// Thread safety: every function may be called from any number of threads.
#pragma once

#include <simdjson.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.h"
#include "sdk/orva/json_value.h"

namespace orva {
namespace json {

using simdjson::ondemand::object;
using simdjson::ondemand::value;

// The body made ready for the parser: padded, and with invalid UTF-8 replaced.
simdjson::padded_string prepareBody(std::string_view body);
// The same in place, without a copy of a valid body: replaces invalid UTF-8 in `body` and makes
// sure zeroed padding follows its bytes in its buffer. The view is valid while `body` is
// neither changed nor destroyed.
simdjson::padded_string_view padBody(std::string& body);
// As padBody, but leaves invalid UTF-8 as it is: the parser then fails the whole body before
// reading any value, with documentError(UTF8_ERROR), for which isInvalidUtf8() holds.
simdjson::padded_string_view padBodyAsIs(std::string& body);
bool isInvalidUtf8(const base::Error& err);

// A parser of the process's parser pool, lent for one decode and given back when the lease
// ends. A parser keeps its buffers (about five bytes per byte of the largest document it read:
// the index of the document's structure and room for unescaped texts), so the next document of
// that size is read in warm memory; the pool keeps at most kKeptParsers, whichever thread used
// them, so the memory stays bounded by what the calls running at once need.
//
//   json::ParserLease parser;
//   auto doc = parser->iterate(padded);
//
// Thread safety: leases may be taken and ended on any thread.
inline constexpr size_t kKeptParsers = 4;
class ParserLease {
 public:
  ParserLease();
  ~ParserLease();
  ParserLease(const ParserLease&) = delete;
  ParserLease& operator=(const ParserLease&) = delete;
  simdjson::ondemand::parser& operator*() { return *parser_; }
  simdjson::ondemand::parser* operator->() { return parser_.get(); }

 private:
  std::unique_ptr<simdjson::ondemand::parser> parser_;
};

// Frees the parsers the pool keeps (for a process gone idle); leases running now are not
// affected.
void ReleaseParsers();
// The number of parsers the pool keeps now (for tests).
size_t KeptParserCount();

// A decoding failure as an error value (no code: do_() wraps it as "JsonUnMarshalError").
base::Error syntaxError(simdjson::error_code code);
// The failure of a document's first pass, before any value is read: as syntaxError, and for
// invalid UTF-8 the one isInvalidUtf8() recognises.
base::Error documentError(simdjson::error_code code);
base::Error typeError(std::string_view jsonKind, std::string_view where, std::string_view type);

// The kind word of a value for type errors: "string", "number 1.5", "bool", "array", "object".
std::string kindWord(value& v);

// ASCII case-insensitive equality.
bool equalFold(std::string_view a, std::string_view b);

// Field readers. `where` is "Record.Field" for messages. Null leaves `out` untouched.
base::Error readString(value& v, std::string& out, std::string_view where);
base::Error readInt64(value& v, int64_t& out, std::string_view where);
base::Error readInt32(value& v, int32_t& out, std::string_view where);
base::Error readBool(value& v, bool& out, std::string_view where);
// The deepest a document's arrays and objects may nest (simdjson's own limit, its parsers'
// max_depth). The readers below, and every reader of values of any shape, fail a value whose
// members would lie this deep with syntaxError(DEPTH_ERROR) rather than recursing without bound.
inline constexpr size_t kMaxDepth = 1024;

// Any JSON value.
base::Error readAny(value& v, JsonValue& out);
// Reads past a value no field takes, checking it as the platform reader does: well-formed JSON
// all through (escapes, number forms, literals, nesting), nothing converted, so a number of any
// size passes. (Left unread, the parser would skip it by counting brackets only, and would take
// a string followed by ':' for a key.)
base::Error skipValue(value& v);

// Ends reading a document: fails when more than white space follows the top-level value.
base::Error checkTrailing(simdjson::ondemand::document& doc);

}  // namespace json
}  // namespace orva
