// What one data module operation costs end to end on the local server:
// registry lookup, attach, statement, fetch, detach. The database path is
// the first argument (made by bench.sh from the test ERP fixtures).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "data/uDataMod.h"

namespace {

std::string gPath;

void BM_AttachDetach(benchmark::State& state) {
  for (auto _ : state) {
    auto conn = kova::DataMod().getNewConnexion(kova::SysdbaRef(gPath));
    conn->Open();
  }
}

// The same while another attachment keeps the database open in the server,
// which shows what the server's opening of the file adds to a lone attach.
void BM_AttachDetachDatabaseKeptOpen(benchmark::State& state) {
  auto keeper = kova::DataMod().getNewConnexion(kova::SysdbaRef(gPath));
  keeper->Open();
  for (auto _ : state) {
    auto conn = kova::DataMod().getNewConnexion(kova::SysdbaRef(gPath));
    conn->Open();
  }
}

void BM_SelectOnOpenConnection(benchmark::State& state) {
  auto conn = kova::DataMod().getNewConnexion(kova::SysdbaRef(gPath));
  auto q = kova::DataMod().getNewQuery(*conn);
  q->SQL.Add(
      "SELECT BAS_NOM , BAS_IDENT, BAS_NOMPOURNOUS FROM GENBASES JOIN K ON (K_ID = BAS_ID AND K_ENABLED = "
      "1)");
  q->SQL.Add(" WHERE BAS_IDENT='0'");
  for (auto _ : state) {
    q->Open();
    benchmark::DoNotOptimize(q->Fields(2).AsString());
    q->Close();
  }
}

void BM_GetNomPourNous(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kova::DataMod().GetNomPourNous(gPath));
}

void BM_ListeBases(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kova::DataMod().ListeBases(gPath));
}

void BM_Get_Infos_Passage_ODRIM2KOVA(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kova::DataMod().Get_Infos_Passage_ODRIM2KOVA(gPath));
}

void BM_MAJ_GENPARAM_Monitor(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kova::DataMod().MAJ_GENPARAM_Monitor(gPath, 2500));
}

BENCHMARK(BM_AttachDetach)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AttachDetachDatabaseKeptOpen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SelectOnOpenConnection)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GetNomPourNous)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ListeBases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Get_Infos_Passage_ODRIM2KOVA)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MAJ_GENPARAM_Monitor)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s DATABASE_PATH [benchmark options]\n", argv[0]);
    return 2;
  }
  gPath = argv[1];
  argv[1] = argv[0];
  --argc;
  ++argv;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}
