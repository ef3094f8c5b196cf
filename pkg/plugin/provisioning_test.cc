// The README's provisioning example (provisioning/datasources/orva.yaml), read as Grafana reads
// it and handed to the plug-in as Grafana hands a provisioned data source over: its settings
// must load and make a client, so the example cannot drift from what the plug-in reads.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/error_matchers.h"
#include "pkg/models/settings.h"
#include "pkg/plugin/client_from_settings.h"

namespace plugin {
namespace {

// A node of the block-style YAML the example uses: a scalar, a map or a list.
struct Node {
  std::string scalar;
  std::map<std::string, Node> map;
  std::vector<Node> list;
  const Node& operator[](const std::string& key) const {
    static const Node kAbsent;
    auto it = map.find(key);
    return it == map.end() ? kAbsent : it->second;
  }
};

// Reads block-style YAML of maps, lists of maps and plain or quoted scalars (the subset a
// provisioning file needs); anything else fails the test, so the example stays readable by it.
class MiniYaml {
 public:
  explicit MiniYaml(const std::string& text) {
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
      size_t start = line.find_first_not_of(' ');
      if (start == std::string::npos || line[start] == '#') continue;
      lines_.push_back({static_cast<int>(start), line.substr(start)});
    }
  }
  Node Parse() {
    size_t i = 0;
    Node root = Block(i, 0);
    EXPECT_EQ(i, lines_.size()) << "unread line: " << (i < lines_.size() ? lines_[i].text : "");
    return root;
  }

 private:
  struct Line {
    int indent;
    std::string text;
  };

  Node Block(size_t& i, int indent) {
    Node node;
    while (i < lines_.size() && lines_[i].indent == indent) {
      Line& l = lines_[i];
      if (l.text.rfind("- ", 0) == 0) {
        // A list item: its first key sits on the dash's line, the rest below it.
        l.text.erase(0, 2);
        l.indent += 2;
        node.list.push_back(Block(i, indent + 2));
        continue;
      }
      size_t colon = l.text.find(':');
      if (colon == std::string::npos) {
        ADD_FAILURE() << "not a key: " << l.text;
        ++i;
        continue;
      }
      std::string key = l.text.substr(0, colon);
      std::string rest = Scalar(l.text.substr(colon + 1));
      ++i;
      if (!rest.empty()) {
        node.map[key].scalar = rest;
      } else if (i < lines_.size() && lines_[i].indent > indent) {
        node.map[key] = Block(i, lines_[i].indent);
      } else {
        node.map[key];
      }
    }
    return node;
  }

  static std::string Scalar(std::string s) {
    size_t a = s.find_first_not_of(' ');
    if (a == std::string::npos) return "";
    s = s.substr(a);
    if (s[0] == '"' || s[0] == '\'') {
      size_t end = s.find(s[0], 1);
      EXPECT_NE(end, std::string::npos) << "unterminated quote: " << s;
      return s.substr(1, end - 1);
    }
    if (size_t hash = s.find(" #"); hash != std::string::npos) s.erase(hash);
    while (!s.empty() && s.back() == ' ') s.pop_back();
    EXPECT_TRUE(s[0] != '{' && s[0] != '[' && s[0] != '|' && s[0] != '>')
        << "only plain and quoted scalars are read: " << s;
    return s;
  }

  std::vector<Line> lines_;
};

// Grafana replaces ${NAME} in provisioning files with the environment's value.
std::string ExpandEnv(std::string s, const std::map<std::string, std::string>& env) {
  for (size_t at; (at = s.find("${")) != std::string::npos;) {
    size_t end = s.find('}', at);
    if (end == std::string::npos) break;
    auto it = env.find(s.substr(at + 2, end - at - 2));
    s.replace(at, end - at + 1, it == env.end() ? "" : it->second);
  }
  return s;
}

// A JSON object of a map's scalars, as Grafana stores a provisioned data source's jsonData.
std::string JsonOf(const Node& map) {
  std::string json = "{";
  for (const auto& [k, v] : map.map) {
    if (json.size() > 1) json += ',';
    json += "\"" + k + "\":\"" + v.scalar + "\"";
  }
  return json + "}";
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

TEST(ProvisioningExampleTest, LoadsAsTheDataSourceItDescribes) {
  const char* src = std::getenv("ZO_SOURCE_DIR");
  ASSERT_NE(src, nullptr) << "ZO_SOURCE_DIR is not set (run through CTest)";
  const std::string text = ReadFile(std::string(src) + "/provisioning/datasources/orva.yaml");
  ASSERT_FALSE(text.empty());
  const std::string pluginJson = ReadFile(std::string(src) + "/pkg/plugin.json");

  const Node doc = MiniYaml(ExpandEnv(text, {{"ORVA_ACCESS_KEY_ID", "key-id-from-env"},
                                             {"ORVA_ACCESS_KEY_SECRET", "secret-from-env"}}))
                       .Parse();
  EXPECT_EQ(doc["apiVersion"].scalar, "1");
  ASSERT_EQ(doc["datasources"].list.size(), 1u);
  const Node& ds = doc["datasources"].list[0];
  EXPECT_THAT(pluginJson, ::testing::HasSubstr("\"id\": \"" + ds["type"].scalar + "\""))
      << "the type must be the plug-in's id";
  EXPECT_EQ(ds["access"].scalar, "proxy");
  EXPECT_THAT(ds["url"].scalar, ::testing::StartsWith("https://"));
  EXPECT_FALSE(ds["name"].scalar.empty());
  // Only the secure settings the plug-in reads, and no secret written into the file.
  const Node& secure = ds["secureJsonData"];
  EXPECT_EQ(secure.map.size(), 2u);
  EXPECT_THAT(text, ::testing::HasSubstr("accessKeyId: ${ORVA_ACCESS_KEY_ID}"));
  EXPECT_THAT(text, ::testing::HasSubstr("accessKeySecret: ${ORVA_ACCESS_KEY_SECRET}"));

  host::PluginContext ctx;
  ctx.plugin_id = ds["type"].scalar;
  host::DataSourceInstanceSettings settings;
  settings.uid = ds["uid"].scalar;
  settings.name = ds["name"].scalar;
  settings.url = ds["url"].scalar;
  settings.json_data = JsonOf(ds["jsonData"]);
  for (const auto& [k, v] : secure.map) settings.decrypted_secure_json_data[k] = v.scalar;
  ctx.data_source_instance_settings = settings;

  auto loaded = models::LoadPluginSettings(settings);
  ASSERT_THAT(loaded, base::IsOk());
  EXPECT_EQ(loaded->TimeInterval, ds["jsonData"]["timeInterval"].scalar);
  EXPECT_FALSE(loaded->TimeInterval.empty());
  EXPECT_EQ(loaded->Secrets->AccessKeyID, "key-id-from-env");
  EXPECT_EQ(loaded->Secrets->AccessKeySecret, "secret-from-env");
  auto client = newClient(ctx);
  EXPECT_THAT(client, base::IsOk());
}

}  // namespace
}  // namespace plugin
