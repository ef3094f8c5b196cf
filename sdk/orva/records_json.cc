/*
 * Turns request records into compact JSON and reads response bodies into records with simdjson's
 * on-demand parser. Writing goes member by member through JsonWriter and ends in Finish, which
 * turns a number JSON cannot hold into an error. Reading is table driven: decodeJson picks a field
 * table, DecodeDocument opens the body, and ReadFields passes each member to its table entry,
 * which may descend into nested lists, maps and records. The parser moves forward only, so values
 * have to be consumed in the order they arrive. Failures come back as base::Error, and fields read
 * before one keep their new values.
 */
#include "sdk/orva/records_json.h"

#include "sdk/internal/apierr/apierr.h"
#include "sdk/orva/admin_client.h"
#include "sdk/orva/decode.h"
#include "sdk/orva/json_writer.h"

namespace orva {
namespace {

using json::object;
using json::value;
using simdjson::SUCCESS;
using simdjson::ondemand::json_type;

// ---- writing ----

// One "key":value member of the object being written.
void Text(JsonWriter& w, std::string_view key, std::string_view v) {
  w.Key(key);
  w.String(v);
}
void Int(JsonWriter& w, std::string_view key, int64_t v) {
  w.Key(key);
  w.Int(v);
}
// A text member that is left out when empty.
void OptionalText(JsonWriter& w, std::string_view key, std::string_view v) {
  if (!v.empty()) Text(w, key, v);
}

void WriteTags(JsonWriter& w, const std::vector<TagInfo>& tags) {
  // The caller has already written the key, so an empty list must still produce a value.
  if (tags.empty()) {
    w.Null();
    return;
  }
  w.BeginArray();
  for (const auto& t : tags) {
    w.BeginObject();
    Int(w, "Id", t.Id);
    Text(w, "Key", t.Key);
    Text(w, "Value", t.Value);
    w.EndObject();
  }
  w.EndArray();
}

base::Result<std::string> Finish(JsonWriter& w, bool ok) {
  // On failure the text holds a null in place of the bad number, so it is withheld and only the
  // error goes back.
  if (!ok) return apierr::Plain("json: unsupported value: NaN or infinite number");
  return w.Take();
}

// ---- reading ----

template <class T>
struct Field {
  // Compared with the unescaped JSON key, so an escaped spelling of a name matches too.
  std::string_view name;
  // A plain function pointer, which lets the tables be constexpr but means an entry's lambda can
  // capture nothing. Whatever a reader needs beyond the value and the record has to reach it
  // another way, as tlsVisitor does.
  base::Error (*read)(value& v, T& rec);
};

// Reads the members of `obj` into `rec` through the field table: an exact name match first,
// otherwise a case-insensitive one; other members are skipped (and checked: json::skipValue).
template <class T, size_t N>
base::Error ReadFields(object& obj, T& rec, const Field<T> (&fields)[N]) {
  for (auto member : obj) {
    std::string_view key;
    auto err = member.unescaped_key().get(key);
    if (err != SUCCESS) return json::syntaxError(err);
    // The exact pass runs over the whole table before folding is tried, so an exact name always
    // beats a looser match earlier in the table. The key "total" fails the first pass and finds
    // Total in the second. A member that occurs twice is read twice into the same field.
    const Field<T>* match = nullptr;
    for (const auto& f : fields) {
      if (f.name == key) {
        match = &f;
        break;
      }
    }
    if (match == nullptr) {
      for (const auto& f : fields) {
        if (json::equalFold(f.name, key)) {
          match = &f;
          break;
        }
      }
    }
    value v;
    if ((err = member.value().get(v)) != SUCCESS) return json::syntaxError(err);
    // An unknown member's value must be consumed as well, or the iteration could not move on to
    // the next key.
    RETURN_IF_ERROR(match != nullptr ? match->read(v, rec) : json::skipValue(v));
  }
  return {};
}

// The JSON type of `v` (a value or a whole document); a null must be the literal null.
template <class V>
base::Error TypeOf(V& v, json_type& t) {
  // type() judges by the first character alone, so a word such as "nul" is reported as null. The
  // is_null check below looks at the whole token and turns such a word into a syntax error.
  auto err = v.type().get(t);
  if (err != SUCCESS) return json::syntaxError(err);
  if (t == json_type::null) {
    bool isNull = false;
    if (v.is_null().get(isNull) != SUCCESS || !isNull) {
      return json::syntaxError(simdjson::N_ATOM_ERROR);
    }
  }
  return {};
}

// A nested record: null leaves it; an object is read; anything else fails.
template <class T, size_t N>
base::Error ReadRecord(value& v, T& rec, const Field<T> (&fields)[N], std::string_view where,
                       std::string_view type) {
  json_type t;
  RETURN_IF_ERROR(TypeOf(v, t));
  // The record keeps what it held before, unlike ReadList, where null empties the target.
  if (t == json_type::null) return {};
  if (t != json_type::object) return json::typeError(json::kindWord(v), where, type);
  object obj;
  if (auto err = v.get_object().get(obj); err != SUCCESS) return json::syntaxError(err);
  return ReadFields(obj, rec, fields);
}

// A list: null empties it; an array is read element by element; anything else fails.
template <class E, class ReadElem>
base::Error ReadList(value& v, std::vector<E>& out, std::string_view where, std::string_view type,
                     ReadElem readElem) {
  json_type t;
  // The type is checked before out is touched, so a value of the wrong type leaves the old
  // elements in place.
  RETURN_IF_ERROR(TypeOf(v, t));
  if (t == json_type::null) {
    out.clear();
    return {};
  }
  if (t != json_type::array) return json::typeError(json::kindWord(v), where, type);
  simdjson::ondemand::array arr;
  auto err = v.get_array().get(arr);
  if (err != SUCCESS) return json::syntaxError(err);
  out.clear();
  for (auto el : arr) {
    value child;
    if ((err = el.get(child)) != SUCCESS) return json::syntaxError(err);
    // The element is created first and filled in place, so a null record stays in the list with
    // default fields. If reading it fails, the partly filled element remains at the end of out.
    out.emplace_back();
    RETURN_IF_ERROR(readElem(child, out.back()));
  }
  return {};
}

// A list of nested records of type `type` ("[]type" for the list as a whole); `elemWhere` names
// an element in a type error.
template <class T, size_t N>
base::Error ReadRecords(value& v, std::vector<T>& out, const Field<T> (&fields)[N],
                        std::string_view where, std::string_view type, std::string_view elemWhere) {
  // The two names keep type errors apart: for Projects, a wrong value for the whole list is
  // reported against "[]ProjectInfo" and a wrong element against "ProjectInfo".
  const std::string listType = "[]" + std::string(type);
  return ReadList(v, out, where, listType,
                  [&](value& e, T& rec) { return ReadRecord(e, rec, fields, elemWhere, type); });
}

// A map from text to T: null leaves it; an object adds (or replaces) its members.
template <class E, class ReadElem>
base::Error ReadMap(value& v, std::vector<std::pair<std::string, E>>& out, std::string_view where,
                    std::string_view type, ReadElem readElem) {
  // The result is a vector of pairs instead of a map, which preserves the order in which keys
  // first appear.
  json_type t;
  RETURN_IF_ERROR(TypeOf(v, t));
  if (t == json_type::null) return {};
  if (t != json_type::object) return json::typeError(json::kindWord(v), where, type);
  object obj;
  auto err = v.get_object().get(obj);
  if (err != SUCCESS) return json::syntaxError(err);
  for (auto member : obj) {
    std::string_view key;
    if ((err = member.unescaped_key().get(key)) != SUCCESS) return json::syntaxError(err);
    // The view points into memory of the parser, while the pair stored in out outlives it, so the
    // key needs its own string.
    std::string k(key);
    value child;
    if ((err = member.value().get(child)) != SUCCESS) return json::syntaxError(err);
    // Reading into a fresh value means a repeated key replaces the old entry instead of merging
    // with it, and a failed read leaves that entry alone. For KeyValues, {"a":[1],"b":[3],"a":[2]}
    // gives a with [2], still ahead of b.
    E parsed{};
    RETURN_IF_ERROR(readElem(child, parsed));
    // A linear search for each member, so the cost grows with the square of the number of keys.
    auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == k; });
    if (it != out.end()) {
      it->second = std::move(parsed);
    } else {
      out.emplace_back(std::move(k), std::move(parsed));
    }
  }
  return {};
}

base::Error ReadAnyElem(value& v, JsonValue& out) { return json::readAny(v, out); }

// Field table entries: ZO_STR(Rec, F) reads the member "F" into Rec::F, naming it "Rec.F" in a
// type error; ZO_RECORDS(Rec, F, Type, fields) reads a list of Type records through `fields`.
// clang-format off
#define ZO_SCALAR(read, Rec, F) \
  Field<Rec>{#F, [](value& v, Rec& r) { return json::read(v, r.F, #Rec "." #F); }}
// #F makes the C++ member name the JSON key as well, so renaming a field in records.h also changes
// which key is read.
#define ZO_STR(Rec, F) ZO_SCALAR(readString, Rec, F)
#define ZO_I64(Rec, F) ZO_SCALAR(readInt64, Rec, F)
#define ZO_I32(Rec, F) ZO_SCALAR(readInt32, Rec, F)
#define ZO_BOOL(Rec, F) ZO_SCALAR(readBool, Rec, F)
// The same "Rec.F" text names both the list and its elements in errors, for example
// "ListProjectResp.Projects".
#define ZO_RECORDS(Rec, F, Type, fields)                                      \
  Field<Rec>{#F, [](value& v, Rec& r) {                                       \
    return ReadRecords(v, r.F, fields, #Rec "." #F, #Type, #Rec "." #F);      \
  }}
// clang-format on

constexpr Field<TagInfo> kTagFields[] = {ZO_I64(TagInfo, Id), ZO_STR(TagInfo, Key),
                                         ZO_STR(TagInfo, Value)};

// Tag lists go through this helper and not ZO_RECORDS, so a wrong list is reported under the
// caller's field and a wrong element under "TagInfo".
base::Error ReadTags(value& v, std::vector<TagInfo>& tags, std::string_view where) {
  return ReadRecords(v, tags, kTagFields, where, "TagInfo", "TagInfo");
}

constexpr Field<LogHistogram> kHistogramFields[] = {ZO_STR(LogHistogram, Key),
                                                    ZO_I64(LogHistogram, LogCount)};

// ReadFields skips a member that has no entry here, so a field added to the struct stays at its
// default until it is listed too.
constexpr Field<ProjectInfo> kProjectFields[] = {
    ZO_STR(ProjectInfo, ProjectName),
    ZO_I64(ProjectInfo, IamProjectId),
    ZO_STR(ProjectInfo, IamProjectName),
    ZO_STR(ProjectInfo, Region),
    ZO_STR(ProjectInfo, CreateTime),
    ZO_STR(ProjectInfo, UpdateTime),
    ZO_STR(ProjectInfo, Description),
    Field<ProjectInfo>{
        "Tags", [](value& v, ProjectInfo& r) { return ReadTags(v, r.Tags, "ProjectInfo.Tags"); }},
    ZO_I32(ProjectInfo, LogPoolNum),
    ZO_STR(ProjectInfo, Status),
};

// Config may hold JSON of any shape, so it is kept as a JsonValue instead of being read through a
// table.
constexpr Field<LogPoolInfo> kLogPoolFields[] = {
    ZO_STR(LogPoolInfo, ProjectName),
    ZO_STR(LogPoolInfo, LogPoolName),
    Field<LogPoolInfo>{
        "Tags", [](value& v, LogPoolInfo& r) { return ReadTags(v, r.Tags, "LogPoolInfo.Tags"); }},
    ZO_I32(LogPoolInfo, Partitions),
    ZO_I32(LogPoolInfo, RetentionDays),
    ZO_STR(LogPoolInfo, LogPoolId),
    ZO_STR(LogPoolInfo, Description),
    ZO_STR(LogPoolInfo, CreateTime),
    ZO_STR(LogPoolInfo, UpdateTime),
    ZO_BOOL(LogPoolInfo, WebTracking),
    ZO_STR(LogPoolInfo, Scene),
    Field<LogPoolInfo>{"Config",
                       [](value& v, LogPoolInfo& r) { return json::readAny(v, r.Config); }},
};

// Reads one log record (an object, or null) into `out`.
base::Error ReadLogRecord(value& v, LogRecord& out) {
  json_type t;
  RETURN_IF_ERROR(TypeOf(v, t));
  if (t == json_type::null) {
    // A null record becomes nullopt, which keeps it distinct from an empty object.
    out.reset();
    return {};
  }
  if (t != json_type::object) {
    return json::typeError(json::kindWord(v), "LogInfoResp.Logs", "map[string]interface {}");
  }
  JsonValue parsed;
  RETURN_IF_ERROR(json::readAny(v, parsed));
  // The type check above guarantees an object at this point, so its members can be moved out
  // without a copy.
  out = std::move(parsed.asObject());
  return {};
}

// Hands each log record to the visitor.
base::Error VisitLogs(value& v, LogRecordVisitor& visitor) {
  // Follows the checks of ReadList and ReadLogRecord but stores nothing. The visitor is told of
  // the start once the value is known to be null or an array, and before the first record. A
  // repeated Logs member announces a start again, which matches the point where ReadList clears
  // its output.
  json_type t;
  RETURN_IF_ERROR(TypeOf(v, t));
  // A null list still announces its start, so the visitor sees it just like an empty array.
  if (t == json_type::null) return visitor.OnRecordsStart();
  if (t != json_type::array) {
    return json::typeError(json::kindWord(v), "LogInfoResp.Logs", "[]map[string]interface {}");
  }
  simdjson::ondemand::array arr;
  auto err = v.get_array().get(arr);
  if (err != SUCCESS) return json::syntaxError(err);
  RETURN_IF_ERROR(visitor.OnRecordsStart());
  for (auto el : arr) {
    value child;
    if ((err = el.get(child)) != SUCCESS) return json::syntaxError(err);
    json_type ct;
    RETURN_IF_ERROR(TypeOf(child, ct));
    if (ct == json_type::null) {
      RETURN_IF_ERROR(visitor.OnNullRecord());
      continue;
    }
    if (ct != json_type::object) {
      return json::typeError(json::kindWord(child), "LogInfoResp.Logs", "map[string]interface {}");
    }
    object obj;
    if ((err = child.get_object().get(obj)) != SUCCESS) return json::syntaxError(err);
    // The object is a live position in the parser, not a copy, so the visitor has to read what it
    // needs before it returns. An error from the visitor ends the whole decode.
    RETURN_IF_ERROR(visitor.OnRecord(obj));
  }
  return {};
}

// The visitor of the LogInfoResp being read (null: fill Logs).
thread_local LogRecordVisitor* tlsVisitor = nullptr;

// A macro, because Field is typed by the full record: a table of Field<ErrorResp> could not be
// used for the records derived from it. The request id and status are absent since they do not
// come from the body.
#define ZO_ERRFIELDS(Rec) ZO_STR(Rec, ErrorCode), ZO_STR(Rec, ErrorMessage)

constexpr Field<LogInfoResp> kLogInfoRespFields[] = {
    ZO_ERRFIELDS(LogInfoResp),
    ZO_I64(LogInfoResp, Total),
    ZO_I64(LogInfoResp, Count),
    ZO_BOOL(LogInfoResp, HasSql),
    Field<LogInfoResp>{"Logs",
                       [](value& v, LogInfoResp& r) {
                         // With a visitor set, r.Logs is left untouched and the records go to the
                         // visitor as they are parsed, so a large answer need not be held as
                         // JsonValue trees.
                         if (tlsVisitor != nullptr) return VisitLogs(v, *tlsVisitor);
                         return ReadList(v, r.Logs, "LogInfoResp.Logs", "[]map[string]interface {}",
                                         ReadLogRecord);
                       }},
    Field<LogInfoResp>{"Keys",
                       [](value& v, LogInfoResp& r) {
                         // A wrong element is reported under the same name as the list, with the
                         // type alone telling the two apart.
                         return ReadList(v, r.Keys, "LogInfoResp.Keys", "[]string",
                                         [](value& e, std::string& s) {
                                           return json::readString(e, s, "LogInfoResp.Keys");
                                         });
                       }},
    ZO_RECORDS(LogInfoResp, Histogram, LogHistogram, kHistogramFields),
    Field<LogInfoResp>{"KeyValues",
                       [](value& v, LogInfoResp& r) {
                         // The inner reader is ReadList, so {"a":[1,"x"],"b":null} gives a with
                         // two values and b with an empty list.
                         return ReadMap(v, r.KeyValues, "LogInfoResp.KeyValues",
                                        "map[string][]interface {}",
                                        [](value& e, std::vector<JsonValue>& list) {
                                          return ReadList(e, list, "LogInfoResp.KeyValues",
                                                          "[]interface {}", ReadAnyElem);
                                        });
                       }},
    Field<LogInfoResp>{"Aggregations",
                       [](value& v, LogInfoResp& r) {
                         // Each member's value may be any JSON, and a null value still adds its
                         // key.
                         return ReadMap(v, r.Aggregations, "LogInfoResp.Aggregations",
                                        "map[string]interface {}", ReadAnyElem);
                       }},
};

constexpr Field<ListProjectResp> kListProjectRespFields[] = {
    ZO_ERRFIELDS(ListProjectResp),
    ZO_I64(ListProjectResp, Total),
    ZO_I64(ListProjectResp, Count),
    ZO_RECORDS(ListProjectResp, Projects, ProjectInfo, kProjectFields),
};

constexpr Field<ListLogPoolResp> kListLogPoolRespFields[] = {
    ZO_ERRFIELDS(ListLogPoolResp),
    ZO_STR(ListLogPoolResp, ProjectName),
    ZO_STR(ListLogPoolResp, LogPoolName),
    ZO_I64(ListLogPoolResp, Total),
    ZO_I64(ListLogPoolResp, Count),
    ZO_RECORDS(ListLogPoolResp, LogPools, LogPoolInfo, kLogPoolFields),
};

constexpr Field<UserInfoResp> kUserInfoRespFields[] = {
    ZO_ERRFIELDS(UserInfoResp),
    ZO_STR(UserInfoResp, UserId),
    ZO_I32(UserInfoResp, UserStatus),
};

// A named flat struct for the nested error object, because the ZO_ macros need a type name both
// for Field and for the text of type errors.
struct EnvelopeError {
  std::string Code, Message, Type;
};
constexpr Field<EnvelopeError> kEnvelopeErrorFields[] = {
    ZO_STR(EnvelopeError, Code), ZO_STR(EnvelopeError, Message), ZO_STR(EnvelopeError, Type)};

constexpr Field<openAPIErrorResp> kEnvelopeFields[] = {
    ZO_STR(openAPIErrorResp, RequestId),
    Field<openAPIErrorResp>{"Error",
                            [](value& v, openAPIErrorResp& r) {
                              // Starts from the current values so that a null Error, or one
                              // lacking some members, leaves the rest as it was. The copy back
                              // below happens only after a successful read, so a failure leaves
                              // r.Error unchanged.
                              EnvelopeError e{r.Error.Code, r.Error.Message, r.Error.Type};
                              RETURN_IF_ERROR(ReadRecord(v, e, kEnvelopeErrorFields,
                                                         "openAPIErrorResp.Error", "struct"));
                              r.Error.Code = std::move(e.Code);
                              r.Error.Message = std::move(e.Message);
                              r.Error.Type = std::move(e.Type);
                              // The type is spelled out because a lambda without a declared return
                              // type cannot deduce one from {}.
                              return base::Error();
                            }},
};

// Reads a whole document into a top-level record.
template <class T, size_t N>
base::Error DecodeDocument(simdjson::padded_string_view body, T& rec, const Field<T> (&fields)[N],
                           std::string_view type) {
  // Declared before the document, which refers to the parser's buffers, so that it is released
  // after the document is gone.
  json::ParserLease parser;
  simdjson::ondemand::document doc;
  // simdjson may read a little past the end of the text, so body must really have the padding its
  // type promises.
  auto err = parser->iterate(body).get(doc);
  if (err != SUCCESS) return json::documentError(err);
  json_type t;
  RETURN_IF_ERROR(TypeOf(doc, t));
  if (t == json_type::object) {
    object obj;
    if ((err = doc.get_object().get(obj)) != SUCCESS) return json::syntaxError(err);
    RETURN_IF_ERROR(ReadFields(obj, rec, fields));
    // This can run only after the members are consumed, when the parser stands behind the object.
    // By then rec is filled, so an error from here comes with a populated record.
    return json::checkTrailing(doc);
  }
  // A bare null counts as success and leaves rec as the caller passed it.
  if (t == json_type::null) return {};
  std::string kind = t == json_type::array    ? "array"
                     : t == json_type::string ? "string"
                     : t == json_type::number ? "number"
                                              : "bool";
  // A scalar document must still be valid JSON to give a type error rather than a syntax one.
  std::string_view raw;
  if (t != json_type::array && doc.raw_json_token().get(raw) != SUCCESS) {
    return json::syntaxError(simdjson::TAPE_ERROR);
  }
  return apierr::Plain("json: cannot unmarshal " + kind + " into value of type " +
                       std::string(type));
}

}  // namespace

base::Result<std::string> toJson(const LogInfoReq& req) {
  JsonWriter w;
  bool ok = true;
  w.BeginObject();
  OptionalText(w, "ProjectName", req.ProjectName);
  OptionalText(w, "LogPoolName", req.LogPoolName);
  Int(w, "From", req.From);
  Int(w, "To", req.To);
  Text(w, "Query", req.Query);
  w.Key("HitsOpen");
  w.Bool(req.HitsOpen);
  Int(w, "Interval", req.Interval);
  Int(w, "Offset", req.Offset);
  Int(w, "Size", req.Size);
  w.Key("SortBy");
  // An empty list is written as null, not []. One entry mapping "time" to false gives
  // [{"time":false}].
  if (req.SortBy.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& m : req.SortBy) {
      w.BeginObject();  // map keys in ascending order, as maps are written
      for (const auto& [k, b] : m) {
        w.Key(k);
        w.Bool(b);
      }
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("Aggregations");
  if (req.Aggregations) {
    // Aggregations is the one member here that can hold a non-finite number. The failure is only
    // noted, so the object is closed as usual and Finish reports it.
    ok = w.Value(*req.Aggregations);
  } else {
    w.Null();
  }
  w.EndObject();
  return Finish(w, ok);
}

// A default request gives {"Page":0,"Size":0,"ProjectName":"","Tags":null,"Region":""}: empty text
// stays visible here.
base::Result<std::string> toJson(const ListProjectReq& req) {
  JsonWriter w;
  w.BeginObject();
  Int(w, "Page", req.Page);
  Int(w, "Size", req.Size);
  Text(w, "ProjectName", req.ProjectName);
  w.Key("Tags");
  WriteTags(w, req.Tags);
  Text(w, "Region", req.Region);
  w.EndObject();
  // This record has no floating-point member, so there is no failure to pass on.
  return Finish(w, true);
}

// Both names vanish when empty, so a default request gives {"Page":0,"Size":0,"Tags":null}.
base::Result<std::string> toJson(const ListLogPoolReq& req) {
  JsonWriter w;
  w.BeginObject();
  Int(w, "Page", req.Page);
  Int(w, "Size", req.Size);
  OptionalText(w, "ProjectName", req.ProjectName);
  OptionalText(w, "LogPoolName", req.LogPoolName);
  w.Key("Tags");
  WriteTags(w, req.Tags);
  w.EndObject();
  return Finish(w, true);
}

// Members absent from the body leave out as it was, so pass a fresh record unless older values
// should show through.
base::Error decodeJson(simdjson::padded_string_view body, openAPIErrorResp& out) {
  return DecodeDocument(body, out, kEnvelopeFields, "openAPIErrorResp");
}

base::Error decodeJson(simdjson::padded_string_view body, LogInfoResp& out,
                       LogRecordVisitor* visitor) {
  // The previous visitor is put back afterwards, so a visitor that itself decodes a LogInfoResp on
  // this thread does not disturb the outer read. A null visitor is installed too, which makes such
  // an inner call fill Logs instead of feeding the outer visitor.
  LogRecordVisitor* saved = tlsVisitor;
  tlsVisitor = visitor;
  base::Error err = DecodeDocument(body, out, kLogInfoRespFields, "LogInfoResp");
  // Decode failures are returned as values, so this line is reached after a failed read as well.
  tlsVisitor = saved;
  return err;
}

base::Error decodeJson(simdjson::padded_string_view body, ListProjectResp& out) {
  return DecodeDocument(body, out, kListProjectRespFields, "ListProjectResp");
}

base::Error decodeJson(simdjson::padded_string_view body, ListLogPoolResp& out) {
  return DecodeDocument(body, out, kListLogPoolRespFields, "ListLogPoolResp");
}

base::Error decodeJson(simdjson::padded_string_view body, UserInfoResp& out) {
  return DecodeDocument(body, out, kUserInfoRespFields, "UserInfoResp");
}

}  // namespace orva
