// Cost of one TLog::Log call, as the code that logs pays it: with 0 or 1000
// entries already waiting, from 1 or 4 threads, for a new entry (append) and
// for an entry equal to a waiting one (merge). The logger thread is not
// running, so the queue keeps what the benchmark puts in it.
//
//   build/bench/log_bench --benchmark_repetitions=5 --benchmark_report_aggregates_only=true
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>

#include "log/uLog.h"

namespace {

constexpr int kRefillEvery = 8192;

std::unique_ptr<kova::TLog> gLog;
std::string gFolder;

void Prefill(kova::TLog& log, int waiting) {
  log.clearNewItems();
  for (int i = 0; i < waiting; ++i)
    log.Log("Bench", "Waiting", std::to_string(i), kova::logInfo, true, 0, kova::ltServer);
}

void Setup(int waiting) {
  char pattern[] = "/tmp/kovabench.XXXXXX";
  gFolder = mkdtemp(pattern);
  gLog = std::make_unique<kova::TLog>();
  kova::LogTimings timings;
  timings.runThread = false;
  gLog->SetTimings(timings);
  gLog->SetConfigFileName(gFolder + "/none.ini");
  gLog->SetStorageFileName(gFolder + "/bench.log.tmp");
  gLog->readIni("");
  gLog->SetServers({});
  gLog->SetMaxItems(65535);
  gLog->Open();
  Prefill(*gLog, waiting);
}

void Teardown() {
  gLog.reset();
  std::filesystem::remove_all(gFolder);
}

// A new entry each call: the append path.
void BM_LogNewEntry(benchmark::State& state) {
  const int waiting = static_cast<int>(state.range(0));
  if (state.thread_index() == 0) Setup(waiting);
  char key[32] = "t0-";
  key[1] = static_cast<char>('0' + state.thread_index());
  long counter = 0;
  for (auto _ : state) {
    auto end = std::to_chars(key + 3, key + sizeof key, counter).ptr;
    gLog->Log("Bench", std::string_view(key, end - key), "a value of moderate length", kova::logInfo, true, 0,
              kova::ltServer);
    if (++counter % kRefillEvery == 0 && state.thread_index() == 0) {
      state.PauseTiming();
      Prefill(*gLog, waiting);
      state.ResumeTiming();
    }
  }
  if (state.thread_index() == 0) Teardown();
}

// The same entry each call: found among the waiting ones and counted.
void BM_LogMergedEntry(benchmark::State& state) {
  const int waiting = static_cast<int>(state.range(0));
  if (state.thread_index() == 0) Setup(waiting);
  for (auto _ : state)
    gLog->Log("Bench", "Repeated", "a value of moderate length", kova::logInfo, true, 0, kova::ltServer);
  if (state.thread_index() == 0) Teardown();
}

BENCHMARK(BM_LogNewEntry)->Arg(0)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();
BENCHMARK(BM_LogMergedEntry)->Arg(0)->Arg(1000)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
