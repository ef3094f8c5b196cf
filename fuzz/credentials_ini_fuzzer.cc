// The shared credentials file: the INI reader, and the sections it keeps.
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

#include "fuzz/fuzz_input.h"
#include "sdk/credentials/ini.h"

// Loads the input as an INI text and checks that an error names its line, and that each section
// kept is found by name with no newline in its pairs.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  std::istringstream stream(text);
  credentials::File file;
  base::Error err = file.Load(stream);
  if (!err.ok()) {
    FUZZ_CHECK(err.ToString().rfind("invalid INI syntax on line ", 0) == 0, "%s",
               err.ToString().c_str());
  }
  // A failed load gets here too, so sections stored before the error must pass as well.
  for (const auto& [name, section] : file.sections) {
    FUZZ_CHECK(file.HasSection(name), "a kept section is not found");
    for (const auto& [key, value] : section) {
      FUZZ_CHECK(key.find('\n') == std::string::npos && value.find('\n') == std::string::npos,
                 "a pair spans lines");
    }
  }
  (void)file.GetSection("default");
  return 0;
}
