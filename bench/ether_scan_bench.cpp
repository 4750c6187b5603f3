// The hardware-address scan asking for every index from 0 to 99999, against
// the scan over the interfaces the system lists, on this machine's interfaces
// (or those of the namespace it runs in). Both give the same records; the
// ratio of their median times is printed at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>

#include "tav_netif.h"

namespace {

// Runs one scan per iteration on a fresh first record of a shared context.
template <void (*Scan)(TAV_HANDLE, hostid_entry *)>
void run_scan(benchmark::State &state) {
    TAV_HANDLE h = tav_init(".", ".", "");
    if (!h) {
        state.SkipWithError("no library context");
        return;
    }
    long records = 0;
    for (auto _ : state) {
        auto *first = static_cast<hostid_entry *>(_tav_malloc(h, sizeof(hostid_entry)));
        first->kind = HOSTKIND_ETHER;
        Scan(h, first);
        records = 0;
        for (hostid_entry *e = first; e; e = e->next) records += e->kind == HOSTKIND_ETHER;
        _tav_freehostid(first);
    }
    state.counters["records"] = static_cast<double>(records);
    tav_close(h);
}

void BM_EtherFullScan(benchmark::State &state) { run_scan<_tav_ether_scan_all_indexes>(state); }
void BM_EtherListedScan(benchmark::State &state) { run_scan<get_linux_ether_addr>(state); }

BENCHMARK(BM_EtherFullScan)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_EtherListedScan)->Unit(benchmark::kMicrosecond)->Repetitions(5)->ReportAggregatesOnly(true);

// Prints as the console reporter does and keeps each benchmark's median.
class median_reporter : public benchmark::ConsoleReporter {
public:
    // Colours only on a terminal.
    median_reporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run> &runs) override {
        for (const Run &run : runs) {
            if (!run.error_occurred && run.run_type == Run::RT_Aggregate && run.aggregate_name == "median")
                medians[run.run_name.function_name] = run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }
    std::map<std::string, double> medians;  // microseconds
};

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    median_reporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    const auto full = reporter.medians.find("BM_EtherFullScan");
    const auto listed = reporter.medians.find("BM_EtherListedScan");
    if (full == reporter.medians.end() || listed == reporter.medians.end() || listed->second <= 0) return 1;
    std::printf("median full scan %.1f us, listed scan %.2f us, ratio %.0fx\n", full->second, listed->second,
                full->second / listed->second);
    return 0;
}
