// sdk/orva/shipping/log.h
//
// The shipped log records, generated from orva.proto (package orva, so the generated classes are
// orva::Log and so on):
//   LogGroupList  one batch: the unit a sending task encodes and posts in one request
//   LogGroup      records of one origin, with optional reserved/filename/source/project/pool
//   Log           one record: a signed 64-bit time and ordered key/value contents
//   Log_Content   one key/value pair
// Generated getters answer the zero value for unset fields; has_project() and friends tell
// "unset" from "empty" for the optional strings of LogGroup.
//
// Thread safety: as any protobuf message, a record may be read from several threads at once but
// must be changed by one owner only. A batch handed to the worker belongs to it from then on.
#pragma once

#include "orva.pb.h"

namespace orva {

// Number of records in all groups of `list`.
inline int64_t CountLogs(const LogGroupList& list) {
  int64_t n = 0;
  for (const LogGroup& g : list.loggrouplist()) n += g.logs_size();
  return n;
}

}  // namespace orva
