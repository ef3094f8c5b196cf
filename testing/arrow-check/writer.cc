// arrow_check_writer DIR
//
// Creates DIR if needed and writes every frame of frames.cc to DIR as three files: <case>.arrow
// (MarshalArrow), <case>.json (MarshalFrameJSON) and <case>.expect.json, a plain description of the
// frame that check.js compares the decoded files with. The description spells every text as hex of
// its UTF-8 bytes and every number as text, so it shares no escaping or number formatting with the
// encoders under test.
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>

#include "host/data/arrow.h"
#include "host/data/frame_json.h"
#include "testing/arrow-check/frames.h"

namespace {

// The returned text includes its own quotes, so callers splice it straight in as a JSON string,
// and empty text becomes "" rather than null. Reading each byte as unsigned char keeps both digit
// indexes within 0 to 15: the byte 0xc3 gives c3.
std::string Hex(std::string_view s) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out = "\"";
  for (unsigned char c : s) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out + "\"";
}

// NaN and infinities are handled before snprintf and get fixed spellings. Seventeen significant
// digits are enough to tell any two doubles apart, so 0.1 becomes "0.10000000000000001".
std::string Number(double v) {
  if (std::isnan(v)) return "\"nan\"";
  if (std::isinf(v)) return v > 0 ? "\"inf\"" : "\"-inf\"";
  char buf[64];
  std::snprintf(buf, sizeof buf, "\"%.17g\"", v);
  return buf;
}

std::string Describe(const host::Frame& frame) {
  std::string out = "{\"name\":" + Hex(frame.name) + ",\"refId\":" + Hex(frame.ref_id);
  out += ",\"meta\":";
  if (frame.meta) {
    out += "{\"type\":" + Hex(frame.meta->type) + ",\"typeVersion\":[" +
           std::to_string(frame.meta->type_version[0]) + "," +
           std::to_string(frame.meta->type_version[1]) + "]}";
  } else {
    out += "null";
  }
  out += ",\"rows\":" + std::to_string(frame.rows()) + ",\"fields\":[";
  for (size_t i = 0; i < frame.fields.size(); ++i) {
    const host::Field& f = frame.fields[i];
    if (i) out += ",";
    out += "{\"name\":" + Hex(f.name) + ",\"labels\":";
    // Absent labels give null and an empty set gives [], so the two stay distinct. Each label is a
    // [key, value] pair, written in the container's own order.
    if (f.labels) {
      out += "[";
      bool first = true;
      for (const auto& [k, v] : *f.labels) {
        out += std::string(first ? "" : ",") + "[" + Hex(k) + "," + Hex(v) + "]";
        first = false;
      }
      out += "]";
    } else {
      out += "null";
    }
    out += ",\"config\":";
    out += f.config ? "{\"displayNameFromDS\":" + Hex(f.config->display_name_from_ds) + "}"
                    : std::string("null");
    out += ",\"type\":";
    // Collected apart from out because the switch appends the type name first, while the values
    // belong after it.
    std::string values;
    switch (f.type()) {
      case host::FieldType::kTime:
        out += "\"time\"";
        for (const base::Instant& t : f.times()) {
          // An empty values string marks the first element. That works because every element adds
          // at least its quotes, or null for a missing float.
          values += (values.empty() ? "\"" : ",\"") + std::to_string(t.seconds) + ":" +
                    std::to_string(t.nanos) + "\"";
        }
        break;
      case host::FieldType::kNullableFloat64:
        out += "\"float\"";
        for (const auto& v : f.floats()) {
          values += std::string(values.empty() ? "" : ",") + (v ? Number(*v) : "null");
        }
        break;
      case host::FieldType::kString:
        out += "\"string\"";
        for (std::string_view s : f.strings()) {
          values += std::string(values.empty() ? "" : ",") + Hex(s);
        }
        break;
    }
    out += ",\"values\":[" + values + "]}";
  }
  return out + "]}";
}

bool WriteFile(const std::string& path, const std::string& bytes) {
  std::ofstream f(path, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  f.close();
  // Checked after close, so that a failed open, a short write and a failed final flush all show up
  // in the stream state.
  if (!f) {
    std::cerr << "cannot write " << path << "\n";
    return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: arrow_check_writer DIR\n";
    return 2;
  }
  const std::string dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::cerr << "cannot create " << dir << ": " << ec.message() << "\n";
    return 1;
  }
  std::string index = "[";
  for (const arrow_check::Case& c : arrow_check::AllCases()) {
    const std::string stem = dir + "/" + c.name;
    // The || chain stops at the first file that fails, and the run then ends with status 1.
    if (!WriteFile(stem + ".arrow", host::MarshalArrow(c.frame)) ||
        !WriteFile(stem + ".json", host::MarshalFrameJSON(c.frame)) ||
        !WriteFile(stem + ".expect.json", Describe(c.frame))) {
      return 1;
    }
    // A size above 1 means a name already follows the opening bracket. Names go in unescaped, so
    // they must hold no quotes, backslashes or control characters.
    index += std::string(index.size() > 1 ? "," : "") + "\"" + c.name + "\"";
  }
  // Written last, so a run that fails on a case returns before writing the list of cases.
  if (!WriteFile(dir + "/cases.json", index + "]")) return 1;
  return 0;
}
