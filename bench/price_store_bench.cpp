// Building the price store from a 1,000,000-row price cache, against SQLite's own floor for the
// same tables: the rows copied by one INSERT ... SELECT from a database that already holds
// them, then the same index and meta table.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <filesystem>
#include <string>

#include "backtest/sqlinterface.h"
#include "bench/generated_price_cache.h"
#include "platform/files.h"

namespace velmora {
namespace {

constexpr int SYMBOLS = 400;
constexpr int DAYS = 2500;

const std::string PRICE_TABLE = "velmora_core_prices";
const std::string META_TABLE = "velmora_core_prices_meta";

void BM_BuildPriceStore(benchmark::State& state) {
  const bench::BenchFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::string csvPath = folder.file("ssot.csv");
  const std::string dbPath = folder.file("ssot.db");
  writeWholeFile(csvPath, bench::generatedPriceCache(SYMBOLS, DAYS));

  for (auto _ : state) {
    std::filesystem::remove(dbPath);
    sqlinterface store;
    buildPriceStore(store, dbPath, csvPath, PRICE_TABLE, META_TABLE);
  }
  state.SetItemsProcessed(state.iterations() * SYMBOLS * DAYS);
}
BENCHMARK(BM_BuildPriceStore)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// The two halves of the build: reading the cache text into rows, and storing the rows.
void BM_ReadPriceStoreRows(benchmark::State& state) {
  const std::string text = bench::generatedPriceCache(SYMBOLS, DAYS);
  for (auto _ : state) {
    const PriceStoreRows rows = readPriceStoreRows(text);
    benchmark::DoNotOptimize(rows.size());
  }
  state.SetItemsProcessed(state.iterations() * SYMBOLS * DAYS);
}
BENCHMARK(BM_ReadPriceStoreRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

void BM_BuildPriceStoreFromRows(benchmark::State& state) {
  const bench::BenchFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::string dbPath = folder.file("ssot.db");
  const PriceStoreRows rows = readPriceStoreRows(bench::generatedPriceCache(SYMBOLS, DAYS));
  for (auto _ : state) {
    std::filesystem::remove(dbPath);
    sqlinterface store;
    buildPriceStore(store, dbPath, rows, PRICE_TABLE, META_TABLE);
  }
  state.SetItemsProcessed(state.iterations() * SYMBOLS * DAYS);
}
BENCHMARK(BM_BuildPriceStoreFromRows)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

int run(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// SQLite's floor: a fresh database gets the price table by one INSERT ... SELECT from a
// database that holds the rows, then the index and the meta rows. journal_on_disk:0 uses the
// store's own pragmas (the floor to compare with); 1 a journal file per transaction, as the
// store was once built.
void BM_PriceStoreFloor(benchmark::State& state) {
  const bench::BenchFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::string csvPath = folder.file("ssot.csv");
  const std::string sourcePath = folder.file("source.db");
  const std::string dbPath = folder.file("floor.db");
  writeWholeFile(csvPath, bench::generatedPriceCache(SYMBOLS, DAYS));
  {
    sqlinterface source;
    buildPriceStore(source, sourcePath, csvPath, PRICE_TABLE, META_TABLE);
  }
  const std::string columns(sqlinterface::m_priceStructure_sqlite);
  for (auto _ : state) {
    std::filesystem::remove(dbPath);
    sqlite3* db = nullptr;
    sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    int code = run(db, state.range(0) == 0 ? std::string(PRICE_STORE_SETTINGS)
                                           : "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;");
    code |= run(db, "ATTACH DATABASE '" + sourcePath + "' AS source;");
    code |= run(db, "CREATE TABLE " + PRICE_TABLE + columns + ";");
    code |= run(db, "BEGIN; INSERT INTO main." + PRICE_TABLE + " SELECT * FROM source." +
                        PRICE_TABLE + "; COMMIT;");
    code |= run(db, "BEGIN; CREATE INDEX indexedprice on " + PRICE_TABLE +
                        std::string(sqlinterface::m_indexStructure) + "; COMMIT;");
    code |= run(db, "CREATE TABLE " + META_TABLE + " (symbol TEXT, beginDate TEXT, endDate TEXT);");
    code |= run(db, "BEGIN; INSERT INTO " + META_TABLE +
                        " SELECT symbol, MIN(date), MAX(date) FROM main." + PRICE_TABLE +
                        " GROUP BY symbol; COMMIT;");
    sqlite3_close(db);
    if (code != SQLITE_OK) {
      state.SkipWithError("a floor statement failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * SYMBOLS * DAYS);
}
BENCHMARK(BM_PriceStoreFloor)
    ->ArgName("journal_on_disk")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3)
    ->UseRealTime();

}  // namespace
}  // namespace velmora
