// Reading a large resource configuration, as the framework's main does at
// start: N resources of a listener's three attributes and a time-out each,
// read whole, and the same file with the first resource's name repeated at
// its end, which is refused only there. Both rows grow in step with N.
#include <stdio.h>
#include <unistd.h>

#include <string>

#include <benchmark/benchmark.h>

#include "qenagfw_test.h"
#include "temp_dir.h"

namespace {

// The configuration of n resources, and with a duplicate at the end.
std::string config_text(long n, bool duplicate)
{
    std::string text = "# generated\n";
    for (long i = 0; i < n; ++i) {
        const std::string id = std::to_string(i);
        text += "[lsnr" + id + "]\n@Timeout=30\nOwner=viruze\nHome=/u01/app/viruze/product/10.2\n"
                "Listener=LISTENER" + id + "\n";
    }
    if (duplicate)
        text += "[lsnr0]\nOwner=viruze\n";
    return text;
}

template <bool kDuplicate>
void read_config_rows(benchmark::State& state)
{
    const long n = state.range(0);
    TempDir dir;
    const std::string path = dir.write("agent.cfg", config_text(n, kDuplicate), 0644);
    std::string error;
    for (auto _ : state) {
        long got = QENAgTestReadConfig(path.c_str(), &error);
        if (got != (kDuplicate ? -1 : n)) {
            state.SkipWithError(("unexpected result: " + error).c_str());
            break;
        }
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_ReadConfig(benchmark::State& state)
{
    read_config_rows<false>(state);
}
BENCHMARK(BM_ReadConfig)->Unit(benchmark::kMillisecond)->RangeMultiplier(10)->Range(1000, 100000);

void BM_ReadConfigDuplicateAtEnd(benchmark::State& state)
{
    read_config_rows<true>(state);
}
BENCHMARK(BM_ReadConfigDuplicateAtEnd)
    ->Unit(benchmark::kMillisecond)
    ->RangeMultiplier(10)
    ->Range(1000, 100000);

} // namespace
