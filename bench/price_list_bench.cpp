// "getPriceList" from the page action to the page's script call, beside the
// curl tool fetching the same address, for a 10 KB and a 1 MB list served by
// nginx (bench/price_list_vs_curl.sh starts it and passes the two account
// addresses). The page waits for the whole action, so the ratio is what a
// user waits compared with a bare fetch. Runs in a temporary home of its own.
//   price_list_bench <account address of the 10 KB list> <... of the 1 MB list>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "config/config.h"
#include "config/config_test_hooks.h"
#include "handlers/price_list_handlers.h"
#include "pair_ratio.h"
#include "storage/persistence_manager.h"
#include "storage/preferences.h"
#include "ui/default_controller.h"
#include "ui/javascript_invoker.h"
#include "ui/page_bridge.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// Builds the script call the window would run for each message.
class ScriptInvoker : public qor::JavaScriptInvoker {
 public:
  void InvokeJavaScript(const nlohmann::json& message) override {
    bytes += qor::PageCallScript(message).size();
    ++messages;
  }
  std::size_t bytes = 0;
  int messages = 0;
};

ScriptInvoker g_invoker;
qor::DefaultController g_controller;
std::string g_accounts[2];

void WriteConfig(const fs::path& file, const std::string& account) {
  std::ofstream(file) << "<qorconfig><site id=\"1\" langId=\"1\"><Webservices><Account>" << account
                      << "</Account></Webservices></site></qorconfig>";
}

// Points the configuration at one of the two lists.
void UseAccount(int list) {
  static int current = -1;
  if (current == list) return;
  static fs::path folder = fs::path(getenv("HOME"));
  const fs::path file = folder / ("config" + std::to_string(list) + ".xml");
  WriteConfig(file, g_accounts[list]);
  qor::testing::SetConfigFileForTesting(file);
  qor::CConfig::GetInstance()->LoadCachedFile();
  current = list;
}

void List_quaxel(benchmark::State& state) {
  const int list = static_cast<int>(state.range(0));
  for (auto _ : state) {
    state.PauseTiming();
    UseAccount(list);
    const int before = g_invoker.messages;
    state.ResumeTiming();
    qor::GetPriceListHandler handler(&g_controller);
    nlohmann::json params = nlohmann::json::object();
    handler.Execute(params);
    if (g_invoker.messages != before + 1) state.SkipWithError("no set_price_list");
  }
}

void List_baseline(benchmark::State& state) {
  const int list = static_cast<int>(state.range(0));
  const std::string url = qor::ListRequestUrl(g_accounts[list], qor::kGetPriceListMethod,
                                              qor::CConfig::GetInstance()->get_sites());
  for (auto _ : state) {
    std::vector<std::string> arguments = {"curl",     "--globoff", "--silent", "--fail",
                                          "--output", "/dev/null", url};
    std::vector<char*> argv;
    for (std::string& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (posix_spawnp(&pid, "curl", nullptr, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("curl did not start");
      break;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) state.SkipWithError("curl failed");
  }
}

BENCHMARK(List_quaxel)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(List_baseline)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: price_list_bench ACCOUNT_10KB ACCOUNT_1MB [benchmark flags]\n");
    return 2;
  }
  g_accounts[0] = argv[1];
  g_accounts[1] = argv[2];
  char folder[] = "/tmp/price_list_bench.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  setenv("HOME", folder, 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    setenv(name, (fs::path(folder) / name).c_str(), 1);
  }
  qor::CPersistenceManager persistence;
  qor::CPreferences preferences;
  qor::CConfig config;
  WriteConfig(fs::path(folder) / "config.xml", g_accounts[0]);
  qor::testing::SetConfigFileForTesting(fs::path(folder) / "config.xml");
  if (persistence.Init() != S_OK || preferences.Init() != S_OK || config.Init() != S_OK) return 1;
  g_controller.set_js_invoker(&g_invoker);

  std::vector<char*> arguments = {argv[0]};
  for (int i = 3; i < argc; ++i) arguments.push_back(argv[i]);
  const int result = qor::bench::RunPairs(static_cast<int>(arguments.size()), arguments.data());
  preferences.Shutdown();
  persistence.Shutdown();
  fs::remove_all(folder);
  return result;
}
