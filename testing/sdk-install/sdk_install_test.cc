// The Orva client library as another program uses it. The suite installs this build's library
// into a prefix of its own (cmake --install), builds examples/ there as a separate CMake project
// (find_package(OrvaClient) and Orva::client only) and examples/quickstart.cc with nothing but
// `pkg-config --cflags --libs orva-client`, and runs the programs against the mock service.
// It also checks what was installed: the files, the headers the umbrella header brings, and
// that the archive defines no symbol outside the library's namespaces.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sdk/orva/options.h"
#include "testing/mockorva/intake.h"
#include "testing/mockorva/mock_orva.h"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

constexpr char kKeyId[] = "install-test-key-id";
constexpr char kSecret[] = "install-test-key-secret";
constexpr int64_t kT0 = 1797238800;  // 2026-12-14T09:00:00Z
// Two logs of "web" have fixed times (orva-search looks there), one a time a minute before the
// mock started (quickstart searches the last hour).
constexpr char kData[] = R"json({"Projects":[
  {"ProjectName":"shop","Description":"web shop","LogPools":[
    {"LogPoolName":"web","Logs":[
      {"__time__":1797238810,"level":"info","path":"/checkout","ms":12},
      {"__time__":1797238870,"level":"error","path":"/cart","ms":250.5},
      {"__time__":-60,"level":"info","path":"/"}]}]},
  {"ProjectName":"ops","Description":"operations","LogPools":[
    {"LogPoolName":"audit","Logs":[]}]}]})json";

// The namespaces the library's names live in.
const std::set<std::string> kLibraryScopes = {"orva", "credentials", "apierr", "base"};
// The namespaces of what the library is built on (libstdc++, protobuf, simdjson).
const std::set<std::string> kDependencyScopes = {"std", "__gnu_cxx", "google", "simdjson"};

bool StartsWith(std::string_view s, std::string_view prefix) {
  return s.substr(0, prefix.size()) == prefix;
}

// Skips a call offset of a thunk: "h" [n] digits "_" or "v" [n] digits "_" [n] digits "_".
void SkipCallOffset(std::string_view& m) {
  if (m.empty()) return;
  int parts = m[0] == 'v' ? 2 : 1;
  m.remove_prefix(1);
  for (int i = 0; i < parts; ++i) {
    size_t end = m.find('_');
    m.remove_prefix(end == std::string_view::npos ? m.size() : end + 1);
  }
}

// The outermost scope of a mangled C++ name: "orva" for _ZN4orva6Client4StopEv, "std" for
// _ZNSt6vectorIiSaIiEED2Ev, the enclosing function's for a local entity, the entity's for a
// vtable, typeinfo, guard variable or thunk; "" for a name at global scope or one that is not a
// mangled C++ name.
std::string OuterScope(std::string_view m) {
  if (!StartsWith(m, "_Z")) return "";
  m.remove_prefix(2);
  for (;;) {
    if (StartsWith(m, "TV") || StartsWith(m, "TI") || StartsWith(m, "TS") || StartsWith(m, "TT") ||
        StartsWith(m, "TW") || StartsWith(m, "TH") || StartsWith(m, "GV") || StartsWith(m, "GR")) {
      m.remove_prefix(2);
    } else if (StartsWith(m, "Th") || StartsWith(m, "Tv")) {
      m.remove_prefix(1);
      SkipCallOffset(m);
    } else if (StartsWith(m, "Tc")) {
      m.remove_prefix(2);
      SkipCallOffset(m);
      SkipCallOffset(m);
    } else if (StartsWith(m, "Z") || StartsWith(m, "L")) {
      m.remove_prefix(1);  // a local entity (the function's scope follows) or internal linkage
    } else {
      break;
    }
  }
  const bool nested = StartsWith(m, "N");
  if (nested) {
    m.remove_prefix(1);
    while (!m.empty() && (m[0] == 'r' || m[0] == 'V' || m[0] == 'K')) m.remove_prefix(1);
    if (!m.empty() && (m[0] == 'R' || m[0] == 'O')) m.remove_prefix(1);
  }
  if (StartsWith(m, "St") || StartsWith(m, "Sa") || StartsWith(m, "Sb") || StartsWith(m, "Ss") ||
      StartsWith(m, "Si") || StartsWith(m, "So") || StartsWith(m, "Sd")) {
    return "std";
  }
  if (!nested || m.empty() || !std::isdigit(static_cast<unsigned char>(m[0]))) return "";
  size_t digits = 0;
  size_t length = 0;
  while (digits < m.size() && std::isdigit(static_cast<unsigned char>(m[digits]))) {
    length = length * 10 + static_cast<size_t>(m[digits] - '0');
    ++digits;
  }
  return std::string(m.substr(digits, length));
}

// True when the mangled name mentions a name of the library's namespaces (a template argument
// such as orva::Log).
bool NamesLibraryType(std::string_view m) {
  for (const std::string& scope : kLibraryScopes) {
    const std::string part = std::to_string(scope.size()) + scope;
    for (size_t at = m.find(part); at != std::string_view::npos; at = m.find(part, at + 1)) {
      if (at > 0 && !std::isdigit(static_cast<unsigned char>(m[at - 1]))) return true;
    }
  }
  return false;
}

// Why a defined external symbol of the archive (nm type `type`) is out of place; "" when it is
// not. The library's namespaces are its own. A dependency's namespace may hold the dependency's
// inline functions and templates instantiated here (weak: every copy is the same code) and the
// dependency's templates specialised for a type of the library (protobuf's
// Arena::CreateMaybeMessage<orva::Log>); a strong definition of anything else there, a name at
// global scope or in any other namespace could meet another program's.
std::string Misplaced(const std::string& name, char type) {
  // The compiler's reference to the C++ personality routine, hidden, in every object that
  // handles exceptions.
  if (name == "DW.ref.__gxx_personality_v0") return "";
  const std::string scope = OuterScope(name);
  if (kLibraryScopes.count(scope) != 0) return "";
  const bool weak = type == 'W' || type == 'V' || type == 'u';
  if (kDependencyScopes.count(scope) != 0) {
    if (weak || NamesLibraryType(name)) return "";
    return "a definition in namespace " + scope;
  }
  return scope.empty() ? "at global scope" : "in namespace " + scope;
}

TEST(SymbolScopeTest, TellsTheLibraryFromTheRest) {
  struct Case {
    const char* name;
    char type;
    bool misplaced;
  };
  const Case cases[] = {
      {"_ZN4orva6Client4StopEv", 'T', false},
      {"_ZNK4base5Error8ToStringB5cxx11Ev", 'T', false},
      {"_ZN11credentials13StaticProvider8RetrieveEv", 'T', false},
      {"_ZTVN4orva13StdOutLoggerE", 'V', false},                     // vtable
      {"_ZTIN4orva6LoggerE", 'V', false},                            // typeinfo
      {"_ZGVZN4orva12GetStdLoggerEiE6logger", 'u', false},           // guard of a local static
      {"_ZThn16_N4orva10CurlClient2DoERKNS_7RequestE", 'T', false},  // thunk
      {"_ZZN4orva12GetStdLoggerEiE6logger", 'b', false},             // local static
      {"_ZNSt6vectorIiSaIiEE17_M_realloc_insertIJRKiEEEvN9__gnu_cxx17__normal_iteratorIPiS1_"
       "EEDpOT_",
       'W', false},  // libstdc++ instantiated here
      {"_ZN6google8protobuf5Arena18CreateMaybeMessageIN4orva3LogEJEEEPT_PS1_", 'T', false},
      {"_ZN8simdjson8fallback14implementationD0Ev", 'W', false},
      // What the records were before their package: classes at global scope.
      {"_ZN3LogC2EPN6google8protobuf5ArenaEb", 'T', true},
      {"_ZN6google8protobuf5Arena18CreateMaybeMessageI3LogJEEEPT_PS1_", 'T', true},
      {"descriptor_table_orva_2eproto", 'D', true},
      {"_Z36descriptor_table_orva_2eproto_getterv", 'W', true},
      {"_ZN24TableStruct_orva_2eproto7offsetsE", 'R', true},
      // A strong definition of a dependency's own symbol, another namespace, C linkage.
      {"_ZNSt6vectorIiSaIiEE17_M_realloc_insertEv", 'T', true},
      {"_ZN7httplib6Server6listenEv", 'T', true},
      {"curl_easy_init", 'T', true},
      {"_Z10BufferPoolv", 'T', true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!Misplaced(c.name, c.type).empty(), c.misplaced) << c.name;
  }
}

struct Output {
  int status = -1;
  std::string text;  // standard output and standard error
};

Output Shell(const std::string& command) {
  Output out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.text.append(buf, n);
  int status = ::pclose(p);
  out.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Everything but the keys of this test from the environment: the programs must find theirs
// where the test puts them.
const char kCleanEnv[] =
    "env -u AWS_ACCESS_KEY_ID -u AWS_ACCESS_KEY -u AWS_SECRET_ACCESS_KEY -u AWS_SECRET_KEY "
    "-u AWS_SESSION_TOKEN -u AWS_PROFILE";

class SdkInstallTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    error_ = new std::string;
    work_ = new fs::path(ZO_WORK_DIR);
    *error_ = Prepare();
  }
  static void TearDownTestSuite() {
    delete error_;
    delete work_;
  }

  // Installs, builds the examples and quickstart; the failure's text, or "".
  static std::string Prepare() {
    const char* source = std::getenv("ZO_SOURCE_DIR");
    const char* binary = std::getenv("ZO_BINARY_DIR");
    if (source == nullptr || binary == nullptr) return "ZO_SOURCE_DIR and ZO_BINARY_DIR unset";
    std::error_code ec;
    fs::remove_all(*work_, ec);
    fs::create_directories(*work_);
    const std::string prefix = (*work_ / "prefix").string();
    const std::string examples = std::string(source) + "/examples";
    const std::string launcher = ZO_CXX_LAUNCHER;

    std::vector<std::string> steps = {
        Quote(ZO_CMAKE) + " --install " + Quote(binary) + " --prefix " + Quote(prefix),
        Quote(ZO_CMAKE) + " -S " + Quote(examples) + " -B " +
            Quote((*work_ / "examples").string()) + " -G " + Quote(ZO_GENERATOR) +
            " -DCMAKE_MAKE_PROGRAM=" + Quote(ZO_MAKE_PROGRAM) +
            " -DCMAKE_CXX_COMPILER=" + Quote(ZO_CXX) +
            (launcher.empty() ? "" : " -DCMAKE_CXX_COMPILER_LAUNCHER=" + Quote(launcher)) +
            " -DCMAKE_PREFIX_PATH=" + Quote(prefix),
        Quote(ZO_CMAKE) + " --build " + Quote((*work_ / "examples").string()),
        "PKG_CONFIG_PATH=" + Quote(prefix + "/lib/pkgconfig") + " sh -c " +
            Quote(launcher + " " + Quote(ZO_CXX) + " -std=c++17 " +
                  Quote(examples + "/quickstart.cc") + " -o " +
                  Quote((*work_ / "quickstart").string()) + " $(" + Quote(ZO_PKG_CONFIG) +
                  " --cflags --libs orva-client)"),
    };
    for (const std::string& step : steps) {
      Output out = Shell(step);
      if (out.status != 0)
        return step + "\nfailed with " + std::to_string(out.status) + ":\n" + out.text;
    }
    return "";
  }

  void SetUp() override {
    ASSERT_EQ(*error_, "");
    mockorva::Config config;
    config.accessKeyId = kKeyId;
    config.accessKeySecret = kSecret;
    config.dataJson = kData;
    mock_ = std::make_unique<mockorva::MockOrva>(config);
    base::Error err = mock_->Start();
    ASSERT_TRUE(err.ok()) << err.ToString();
    ASSERT_NE(mock_->intake(), nullptr);
  }

  static std::string Prefix() { return (*work_ / "prefix").string(); }
  static std::string Program(const std::string& name) {
    return (*work_ / (name == "quickstart" ? "" : "examples") / name).string();
  }
  // Runs an installed program (at most a minute) with `env` before it.
  static Output RunProgram(const std::string& env, const std::string& name,
                           const std::string& args) {
    return Shell(std::string(kCleanEnv) + " " + env + " timeout 60 " + Quote(Program(name)) + " " +
                 args);
  }

  static std::string* error_;
  static fs::path* work_;
  std::unique_ptr<mockorva::MockOrva> mock_;
};

std::string* SdkInstallTest::error_ = nullptr;
fs::path* SdkInstallTest::work_ = nullptr;

TEST_F(SdkInstallTest, InstallsTheLibraryAndNothingElse) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(Prefix())) {
    if (!e.is_directory()) files.push_back(fs::relative(e.path(), Prefix()).string());
  }
  std::sort(files.begin(), files.end());
  for (const std::string& f : files) {
    const bool known =
        (StartsWith(f, "include/orva/") && f.size() > 2 && f.compare(f.size() - 2, 2, ".h") == 0) ||
        f == "lib/liborva-client.a" || f == "lib/pkgconfig/orva-client.pc" ||
        StartsWith(f, "lib/cmake/OrvaClient/");
    EXPECT_TRUE(known) << f;
  }
  for (const char* f :
       {"include/orva/orva.h", "include/orva/client.h", "include/orva/base/error.h",
        "include/orva/shipping/orva.pb.h", "include/orva/credentials/providers.h",
        "lib/liborva-client.a", "lib/cmake/OrvaClient/OrvaClientConfig.cmake",
        "lib/cmake/OrvaClient/OrvaClientConfigVersion.cmake",
        "lib/cmake/OrvaClient/OrvaClientTargets.cmake", "lib/pkgconfig/orva-client.pc"}) {
    EXPECT_TRUE(std::binary_search(files.begin(), files.end(), f)) << f;
  }

  // One version everywhere: the start of the tag the library sends.
  const std::string version(orva::kSdkVersionTag.substr(0, orva::kSdkVersionTag.find('-')));
  EXPECT_EQ(version, "0.5.2");
  Output pc = Shell("PKG_CONFIG_PATH=" + Quote(Prefix() + "/lib/pkgconfig") + " " +
                    Quote(ZO_PKG_CONFIG) + " --modversion orva-client");
  EXPECT_EQ(pc.text, version + "\n");
  std::ifstream in(Prefix() + "/lib/cmake/OrvaClient/OrvaClientConfigVersion.cmake");
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_THAT(text.str(), HasSubstr("set(PACKAGE_VERSION \"" + version + "\")"));
}

// <orva/orva.h> reaches every installed header, and only installed ones: the compiler sees
// nothing of the source tree, so an include of a header that is not installed fails.
TEST_F(SdkInstallTest, UmbrellaHeaderBringsEveryInstalledHeader) {
  Output deps = Shell("export PKG_CONFIG_PATH=" + Quote(Prefix() + "/lib/pkgconfig") + "; " +
                      Quote(ZO_CXX) + " -std=c++17 -MM $(" + Quote(ZO_PKG_CONFIG) +
                      " --cflags orva-client) " + Quote(Prefix() + "/include/orva/orva.h"));
  ASSERT_EQ(deps.status, 0) << deps.text;
  std::set<std::string> reached;
  std::istringstream words(deps.text);
  for (std::string w; words >> w;) {
    if (w.size() > 2 && w.compare(w.size() - 2, 2, ".h") == 0) {
      reached.insert(fs::weakly_canonical(w).string());
    }
  }
  std::set<std::string> installed;
  for (const auto& e : fs::recursive_directory_iterator(Prefix() + "/include")) {
    if (!e.is_directory()) installed.insert(fs::weakly_canonical(e.path()).string());
  }
  EXPECT_EQ(reached, installed);
}

TEST_F(SdkInstallTest, NoSymbolOutsideTheLibraryNamespaces) {
  Output nm = Shell(Quote(ZO_NM) + " -P --defined-only --extern-only " +
                    Quote(Prefix() + "/lib/liborva-client.a"));
  ASSERT_EQ(nm.status, 0) << nm.text;
  std::istringstream lines(nm.text);
  int64_t symbols = 0;
  bool sawNewClient = false;
  std::vector<std::string> misplaced;
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string name, type;
    if (!(fields >> name >> type) || type.size() != 1 || name.back() == ':') continue;
    ++symbols;
    sawNewClient |= StartsWith(name, "_ZN4orva9NewClient");
    std::string why = Misplaced(name, type[0]);
    if (!why.empty()) misplaced.push_back(name + " (" + type + "): " + why);
  }
  EXPECT_TRUE(sawNewClient) << nm.text.substr(0, 2000);
  EXPECT_GT(symbols, 300);
  EXPECT_THAT(misplaced, ::testing::IsEmpty());
}

TEST_F(SdkInstallTest, SearchPrintsTheMockRows) {
  Output out = RunProgram("", "orva-search",
                          "--endpoint " + Quote(mock_->DirectEndpoint()) + " --access-key-id " +
                              kKeyId + " --access-key-secret " + kSecret +
                              " --project shop --logpool web --query '*'" + " --from " +
                              std::to_string(kT0) + " --to " + std::to_string(kT0 + 3600));
  ASSERT_EQ(out.status, 0) << out.text;
  EXPECT_EQ(out.text,
            "projects (2):\n"
            "  shop  web shop\n"
            "  ops  operations\n"
            "log pools of shop (1):\n"
            "  web\n"
            "search shop/web from 2026-12-14T09:00:00Z to 2026-12-14T10:00:00Z: 2 of 2 logs\n"
            "  __time__=1797238810 level=info path=/checkout ms=12\n"
            "  __time__=1797238870 level=error path=/cart ms=250.5\n");

  // Without a project: the log pools of every project. A bad key: the service's error.
  out = RunProgram("", "orva-search",
                   "--endpoint " + Quote(mock_->DirectEndpoint()) + " --access-key-id " + kKeyId +
                       " --access-key-secret " + kSecret);
  ASSERT_EQ(out.status, 0) << out.text;
  EXPECT_THAT(out.text, HasSubstr("log pools of ops (1):\n  audit\n"));
  out = RunProgram("", "orva-search",
                   "--endpoint " + Quote(mock_->DirectEndpoint()) + " --access-key-id " + kKeyId +
                       " --access-key-secret wrong");
  EXPECT_EQ(out.status, 1) << out.text;
  EXPECT_THAT(out.text, HasSubstr("orva-search: SignatureNotMatch: "));
  EXPECT_THAT(out.text, ::testing::Not(HasSubstr("wrong")));
}

// Every record orva-ship made reaches the intake, in batches it accepted, as it was made.
TEST_F(SdkInstallTest, ShipDeliversEveryRecord) {
  constexpr int kRecords = 250;
  const std::string keys =
      std::string("AWS_ACCESS_KEY_ID=") + kKeyId + " AWS_SECRET_ACCESS_KEY=" + kSecret;
  Output out = RunProgram(
      keys, "orva-ship",
      "--endpoint " + Quote(mock_->DirectEndpoint()) + " --project shop --logpool web --records " +
          std::to_string(kRecords) + " --group-size 40 --time " + std::to_string(kT0));
  ASSERT_EQ(out.status, 0) << out.text;
  EXPECT_THAT(out.text, HasSubstr("SentLogs         250\n"));
  EXPECT_THAT(out.text, HasSubstr("FailedBatches    0\n"));

  std::vector<mockorva::IntakeRequest> requests = mock_->intake()->Requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_THAT(out.text, HasSubstr("SentBatches      " + std::to_string(requests.size()) + "\n"));
  std::vector<std::string> received;
  for (const mockorva::IntakeRequest& r : requests) {
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.answered, 200);
    for (const orva::LogGroup& g : r.batch.loggrouplist()) {
      EXPECT_EQ(g.project(), "shop");
      EXPECT_EQ(g.pool(), "web");
      EXPECT_EQ(g.source(), "orva-ship");
      for (const orva::Log& log : g.logs()) received.push_back(log.SerializeAsString());
    }
  }
  std::vector<std::string> sent;
  for (int i = 0; i < kRecords; ++i) {
    orva::Log log;
    log.set_time(kT0 + i);
    orva::Log_Content* seq = log.add_contents();
    seq->set_key("seq");
    seq->set_value(std::to_string(i));
    orva::Log_Content* message = log.add_contents();
    message->set_key("message");
    message->set_value("record " + std::to_string(i) + " of " + std::to_string(kRecords));
    sent.push_back(log.SerializeAsString());
  }
  std::sort(received.begin(), received.end());
  std::sort(sent.begin(), sent.end());
  EXPECT_EQ(received, sent);
}

// The README's example, built with pkg-config alone: a search of the last hour, then one record
// shipped.
TEST_F(SdkInstallTest, QuickstartSearchesThenShips) {
  const std::string keys =
      std::string("AWS_ACCESS_KEY_ID=") + kKeyId + " AWS_SECRET_ACCESS_KEY=" + kSecret;
  Output out = RunProgram(keys, "quickstart", Quote(mock_->DirectEndpoint()));
  ASSERT_EQ(out.status, 0) << out.text;
  EXPECT_EQ(out.text, "logs in the last hour: 1\nlogs shipped: 1\n");
  std::vector<mockorva::IntakeRequest> requests = mock_->intake()->Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].problem, "");
  ASSERT_EQ(requests[0].batch.loggrouplist_size(), 1);
  const orva::LogGroup& g = requests[0].batch.loggrouplist(0);
  EXPECT_EQ(g.project(), "shop");
  EXPECT_EQ(g.pool(), "web");
  ASSERT_EQ(g.logs_size(), 1);
  ASSERT_EQ(g.logs(0).contents_size(), 1);
  EXPECT_EQ(g.logs(0).contents(0).value(), "hello from quickstart");
}

// The README shows quickstart.cc as it is, from its first include on.
TEST(SdkReadmeTest, ShowsTheQuickstartProgram) {
  const std::string source = std::getenv("ZO_SOURCE_DIR");
  auto read = [](const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  };
  const std::string readme = read(source + "/README.md");
  const std::string program = read(source + "/examples/quickstart.cc");
  const size_t section = readme.find("## Using the client library from C++");
  ASSERT_NE(section, std::string::npos);
  const size_t start = readme.find("```cpp\n", section);
  ASSERT_NE(start, std::string::npos);
  const size_t end = readme.find("```\n", start + 7);
  ASSERT_NE(end, std::string::npos);
  const std::string shown = readme.substr(start + 7, end - start - 7);
  ASSERT_NE(program.find("#include"), std::string::npos);
  EXPECT_EQ(program.substr(program.find("#include")), shown);
}

}  // namespace
