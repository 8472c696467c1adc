// Entity rows written through the database manager beside the bare sqlite3
// API writing rows of the same text into the same table shape, in the same
// run: many rows in one transaction, and one row per transaction as the
// event log writes. Each side has its own database file in a fresh folder.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "pair_ratio.h"
#include "storage/database_manager.h"
#include "storage/game_row.h"

namespace {

namespace fs = std::filesystem;

constexpr int kRowsInOneTransaction = 100000;
constexpr int kRowsOnePerTransaction = 200;

const fs::path& RunFolder() {
  static const fs::path folder = [] {
    std::string pattern = (fs::temp_directory_path() / "entity_bench.XXXXXX").string();
    return fs::path(mkdtemp(pattern.data()));
  }();
  return folder;
}

// A database manager over one file of its own.
class BenchDatabase : public qor::CDatabaseManager {
 public:
  explicit BenchDatabase(const std::string& name) : m_path((RunFolder() / name).string()) {
    fs::remove(m_path);
    Init();
  }
  ~BenchDatabase() override { Shutdown(); }
  sqlite3* GetDataBase() override { return m_database; }
  void SetDataBase(sqlite3* database) override { m_database = database; }
  const char* GetDataBasePath() override { return m_path.c_str(); }
  int GetType() override { return 0; }

 private:
  std::string m_path;
  sqlite3* m_database = nullptr;
};

// The row the bare side writes: the text the manager stores for a game row
// with these values.
const char kRowText[] = R"({"name":"A game","price":"9.99","state":"installed"})";

void SaveRow(BenchDatabase& database, int id) {
  qor::CGame row("game" + std::to_string(id));
  row.AddOrUpdateValue("name", "A game");
  row.AddOrUpdateValue("price", "9.99");
  row.AddOrUpdateValue("state", "installed");
  if (database.Save(row) != S_OK) std::abort();
}

void RowsInOneTransaction_quaxel(benchmark::State& state) {
  BenchDatabase database("ours.db");
  for (auto _ : state) {
    database.ExecuteSQL("BEGIN");
    for (int id = 0; id < kRowsInOneTransaction; ++id) SaveRow(database, id);
    database.ExecuteSQL("COMMIT");
  }
}

// The bare API: one connection, the table, one prepared statement.
class BareDatabase {
 public:
  BareDatabase() {
    const std::string path = (RunFolder() / "bare.db").string();
    fs::remove(path);
    sqlite3_open(path.c_str(), &m_database);
    sqlite3_exec(m_database, "CREATE TABLE games (wrapping_id TEXT PRIMARY KEY, json TEXT)",
                 nullptr, nullptr, nullptr);
    sqlite3_prepare_v2(m_database, "INSERT OR REPLACE INTO games (json, wrapping_id) VALUES (?, ?)",
                       -1, &m_insert, nullptr);
  }
  ~BareDatabase() {
    sqlite3_finalize(m_insert);
    sqlite3_close(m_database);
  }
  BareDatabase(const BareDatabase&) = delete;
  BareDatabase& operator=(const BareDatabase&) = delete;

  void Exec(const char* sql) { sqlite3_exec(m_database, sql, nullptr, nullptr, nullptr); }
  void Insert(int id) {
    const std::string key = "game" + std::to_string(id);
    sqlite3_bind_text(m_insert, 1, kRowText, -1, SQLITE_STATIC);
    sqlite3_bind_text(m_insert, 2, key.c_str(), static_cast<int>(key.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(m_insert) != SQLITE_DONE) std::abort();
    sqlite3_reset(m_insert);
  }

 private:
  sqlite3* m_database = nullptr;
  sqlite3_stmt* m_insert = nullptr;
};

void RowsInOneTransaction_baseline(benchmark::State& state) {
  BareDatabase database;
  for (auto _ : state) {
    database.Exec("BEGIN");
    for (int id = 0; id < kRowsInOneTransaction; ++id) database.Insert(id);
    database.Exec("COMMIT");
  }
}

void RowPerTransaction_quaxel(benchmark::State& state) {
  BenchDatabase database("ours.db");
  for (auto _ : state) {
    for (int id = 0; id < kRowsOnePerTransaction; ++id) SaveRow(database, id);
  }
}

void RowPerTransaction_baseline(benchmark::State& state) {
  BareDatabase database;
  for (auto _ : state) {
    for (int id = 0; id < kRowsOnePerTransaction; ++id) database.Insert(id);
  }
}

BENCHMARK(RowsInOneTransaction_quaxel)->Unit(benchmark::kMillisecond);
BENCHMARK(RowsInOneTransaction_baseline)->Unit(benchmark::kMillisecond);
BENCHMARK(RowPerTransaction_quaxel)->Unit(benchmark::kMillisecond);
BENCHMARK(RowPerTransaction_baseline)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  const int status = qor::bench::RunPairs(argc, argv);
  fs::remove_all(RunFolder());
  return status;
}
