// Building the price store from a 1,000,000-row price cache, against SQLite's own floor for the
// same tables: the rows copied by one INSERT ... SELECT from a database that already holds
// them, then the same index and meta table; and the resident bytes a row of the rows read for
// the store from the shortest rows that are stored.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "backtest/sqlinterface.h"
#include "bench/generated_price_cache.h"
#include "platform/csv_file_reader.h"
#include "platform/dates.h"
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

// Reading the cache file piece by piece into a batch of rows used again, as the build from the
// file does, without storing them.
void BM_ReadPriceStoreBatches(benchmark::State& state) {
  const bench::BenchFolder folder;
  if (!folder.ok()) {
    state.SkipWithError("cannot create a temporary folder");
    return;
  }
  const std::string csvPath = folder.file("ssot.csv");
  writeWholeFile(csvPath, bench::generatedPriceCache(SYMBOLS, DAYS));
  constexpr std::size_t BATCH_ROWS = 1024;
  for (auto _ : state) {
    CsvFileReader<PriceRow> reader(csvPath);
    PriceStoreRows batch;
    PriceRow row;
    std::size_t rows = 0;
    while (reader.next(row)) {
      if (batch.size() == BATCH_ROWS) {
        batch.clear();
      }
      batch.append(row);
      ++rows;
    }
    benchmark::DoNotOptimize(rows);
  }
  state.SetItemsProcessed(state.iterations() * SYMBOLS * DAYS);
}
BENCHMARK(BM_ReadPriceStoreBatches)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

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

// A field of this process's /proc status in bytes ("VmRSS", "VmHWM").
double ownStatusBytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.starts_with(prefix)) {
      return std::stod(line.substr(prefix.size())) * 1024.0;
    }
  }
  return 0.0;
}

// About 37 MB of the shortest rows that are stored: one-letter symbols, weekdays from 1950 on
// and every number a single digit.
std::string shortestStoredRows() {
  constexpr std::size_t BYTES = 1000000 * 37;
  std::string lines;
  lines.reserve(BYTES + 64);
  for (char symbol = 'A'; lines.size() < BYTES && symbol <= 'Z'; ++symbol) {
    Date date = makeDate(1950, 1, 2);  // a Monday
    for (int day = 0; day < 40000 && lines.size() < BYTES; ++day) {
      lines += std::string(1, symbol) + "," + toIsoString(date) + ",1,1,1,1,1,0,1,1,1,1,1,1\n";
      date = addDays(date, day % 5 == 4 ? 3 : 1);
    }
  }
  return lines;
}

// Resident bytes a row that the rows read from the shortest stored rows take at their peak and
// once read, against the text's bytes a row.
void BM_ShortestRowsResidentBytes(benchmark::State& state) {
  const std::string text = shortestStoredRows();
  for (auto _ : state) {
    const double before = ownStatusBytes("VmRSS");
    std::ofstream("/proc/self/clear_refs") << "5";
    const PriceStoreRows rows = readPriceStoreRows(text);
    const double peak = ownStatusBytes("VmHWM");
    const double after = ownStatusBytes("VmRSS");
    const auto count = static_cast<double>(rows.size());
    state.counters["rows"] = count;
    state.counters["text_bytes_per_row"] = static_cast<double>(text.size()) / count;
    state.counters["peak_bytes_per_row"] = (peak - before) / count;
    state.counters["kept_bytes_per_row"] = (after - before) / count;
  }
}
BENCHMARK(BM_ShortestRowsResidentBytes)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->UseRealTime();

int run(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

// SQLite's floor: a fresh database gets the price table by one INSERT ... SELECT from a
// database that holds the rows, then the index and the meta rows. `journalOnDisk` false uses
// the store's own pragmas (the floor to compare with); true a journal file per transaction, as
// the store was once built. Returns SQLite's result codes or-ed.
int buildFloor(const std::string& sourcePath, const std::string& dbPath, bool journalOnDisk) {
  std::filesystem::remove(dbPath);
  sqlite3* db = nullptr;
  sqlite3_open_v2(dbPath.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  int code = run(db, journalOnDisk ? "PRAGMA journal_mode=DELETE; PRAGMA synchronous=OFF;"
                                   : std::string(PRICE_STORE_SETTINGS));
  code |= run(db, "ATTACH DATABASE '" + sourcePath + "' AS source;");
  code |= run(
      db, "CREATE TABLE " + PRICE_TABLE + std::string(sqlinterface::m_priceStructure_sqlite) + ";");
  code |= run(db, "BEGIN; INSERT INTO main." + PRICE_TABLE + " SELECT * FROM source." +
                      PRICE_TABLE + "; COMMIT;");
  code |= run(db, "BEGIN; CREATE INDEX indexedprice on " + PRICE_TABLE +
                      std::string(sqlinterface::m_indexStructure) + "; COMMIT;");
  code |= run(db, "CREATE TABLE " + META_TABLE + " (symbol TEXT, beginDate TEXT, endDate TEXT);");
  code |= run(db, "BEGIN; INSERT INTO " + META_TABLE +
                      " SELECT symbol, MIN(date), MAX(date) FROM main." + PRICE_TABLE +
                      " GROUP BY symbol; COMMIT;");
  sqlite3_close(db);
  return code;
}

// A folder with the generated cache and a store built from it: the floor's source.
struct FloorFiles {
  bench::BenchFolder folder;
  std::string csvPath = folder.file("ssot.csv");
  std::string sourcePath = folder.file("source.db");

  // False, with the benchmark skipped, when the folder cannot be made.
  bool make(benchmark::State& state) const {
    if (!folder.ok()) {
      state.SkipWithError("cannot create a temporary folder");
      return false;
    }
    writeWholeFile(csvPath, bench::generatedPriceCache(SYMBOLS, DAYS));
    sqlinterface source;
    buildPriceStore(source, sourcePath, csvPath, PRICE_TABLE, META_TABLE);
    return true;
  }
};

void BM_PriceStoreFloor(benchmark::State& state) {
  const FloorFiles files;
  if (!files.make(state)) {
    return;
  }
  const std::string dbPath = files.folder.file("floor.db");
  for (auto _ : state) {
    if (buildFloor(files.sourcePath, dbPath, state.range(0) != 0) != SQLITE_OK) {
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

double secondsOf(const std::function<void()>& step) {
  const auto start = std::chrono::steady_clock::now();
  step();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The build from the file and the floor taken in turn, so that both see the same load: the
// counters give each one's best and median time and the ratio of the medians.
void BM_BuildFromFileAgainstTheFloor(benchmark::State& state) {
  const FloorFiles files;
  if (!files.make(state)) {
    return;
  }
  const std::string& csvPath = files.csvPath;
  const std::string& sourcePath = files.sourcePath;
  const std::string floorPath = files.folder.file("floor.db");
  const std::string dbPath = files.folder.file("ssot.db");
  std::vector<double> fromFile;
  std::vector<double> floor;
  int code = SQLITE_OK;
  for (auto _ : state) {
    floor.push_back(secondsOf([&] { code |= buildFloor(sourcePath, floorPath, false); }));
    fromFile.push_back(secondsOf([&] {
      std::filesystem::remove(dbPath);
      sqlinterface store;
      buildPriceStore(store, dbPath, csvPath, PRICE_TABLE, META_TABLE);
    }));
  }
  if (code != SQLITE_OK) {
    state.SkipWithError("a floor statement failed");
    return;
  }
  const auto median = [](std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  state.counters["file_best_ms"] = *std::min_element(fromFile.begin(), fromFile.end()) * 1e3;
  state.counters["floor_best_ms"] = *std::min_element(floor.begin(), floor.end()) * 1e3;
  state.counters["file_median_ms"] = median(fromFile) * 1e3;
  state.counters["floor_median_ms"] = median(floor) * 1e3;
  state.counters["ratio_median"] = median(fromFile) / median(floor);
}
BENCHMARK(BM_BuildFromFileAgainstTheFloor)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(5)
    ->UseRealTime();

}  // namespace
}  // namespace velmora
