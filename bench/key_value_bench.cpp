// The page's key/value actions against the sqlite3 shell: 10,000
// "setkeyvalue" and then 10,000 "getkeyvalue" requests through the versioned
// database's handler, and the same INSERT OR REPLACE and SELECT statements
// run by the sqlite3 tool in autocommit on a copy of the same database file.
// Prints both times and their ratios. Runs in a temporary home of its own.
//   key_value_bench
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "handlers/data_query_handlers.h"
#include "storage/versioned_db.h"
#include "ui/default_controller.h"
#include "ui/javascript_invoker.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kCount = 10000;

class CountingInvoker : public qor::JavaScriptInvoker {
 public:
  void InvokeJavaScript(const nlohmann::json& message) override {
    if (message["params"]["errorCode"] != 0) ++failures;
    ++replies;
  }
  int replies = 0;
  int failures = 0;
};

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string Key(int i) {
  return "key" + std::to_string(i);
}
std::string Value(int i) {
  return "value of entry " + std::to_string(i);
}

// Runs the sqlite3 shell on the database with the statements of a script.
double RunShell(const fs::path& database, const fs::path& script) {
  const std::string command =
      "sqlite3 '" + database.string() + "' < '" + script.string() + "' > /dev/null";
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) std::fprintf(stderr, "sqlite3 failed\n");
  return Seconds(start);
}

}  // namespace

int main() {
  char folder[] = "/tmp/key_value_bench.XXXXXX";
  if (mkdtemp(folder) == nullptr) return 1;
  const fs::path home = folder;
  setenv("HOME", folder, 1);
  for (const char* name : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"}) {
    setenv(name, (home / name).c_str(), 1);
  }

  qor::VersionedDB database;
  if (database.Init() != S_OK) return 1;
  const fs::path file = database.GetDataBasePath();
  // The copy the shell works on: the same schema, before any key/value row.
  const fs::path copy = home / "copy.db";
  fs::copy_file(file, copy);

  CountingInvoker invoker;
  qor::DefaultController controller;
  controller.set_js_invoker(&invoker);
  qor::VersionedDataBaseHandler handler(&controller);

  auto start = Clock::now();
  for (int i = 0; i < kCount; ++i) {
    nlohmann::json params = {
        {"action", "setkeyvalue"}, {"table", "Bench"}, {"key", Key(i)}, {"value", Value(i)}};
    handler.Execute(params);
  }
  const double handlerSet = Seconds(start);
  start = Clock::now();
  for (int i = 0; i < kCount; ++i) {
    nlohmann::json params = {{"action", "getkeyvalue"}, {"table", "Bench"}, {"key", Key(i)}};
    handler.Execute(params);
  }
  const double handlerGet = Seconds(start);
  if (invoker.failures != 0 || invoker.replies != 2 * kCount) {
    std::fprintf(stderr, "%d of %d requests failed\n", invoker.failures, invoker.replies);
  }
  database.Shutdown();

  const fs::path setScript = home / "set.sql";
  const fs::path getScript = home / "get.sql";
  {
    std::ofstream set(setScript);
    set << "CREATE TABLE IF NOT EXISTS \"Bench\" (\"Key\" VARCHAR(255) NOT NULL, \"Value\" Text, "
           "PRIMARY KEY (\"Key\"));\n";
    std::ofstream get(getScript);
    for (int i = 0; i < kCount; ++i) {
      set << "INSERT OR REPLACE INTO \"Bench\" (\"Key\", \"Value\") VALUES ('" << Key(i) << "', '"
          << Value(i) << "');\n";
      get << "SELECT \"Value\" FROM \"Bench\" WHERE \"Key\" = '" << Key(i) << "';\n";
    }
  }
  const double shellSet = RunShell(copy, setScript);
  const double shellGet = RunShell(copy, getScript);

  std::printf("%d setkeyvalue: handler %.3f s, sqlite3 %.3f s, ratio %.2f\n", kCount, handlerSet,
              shellSet, handlerSet / shellSet);
  std::printf("%d getkeyvalue: handler %.3f s, sqlite3 %.3f s, ratio %.2f\n", kCount, handlerGet,
              shellGet, handlerGet / shellGet);
  fs::remove_all(home);
  return 0;
}
