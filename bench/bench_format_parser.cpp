// Parse time of one long decimal token: the conversion must grow linearly
// with the digits (10 000 against 100 000), for values in range (leading
// zeros) and out of it (the message shows every digit).

#include "core/errors.h"
#include "core/format_parser.h"

#include <benchmark/benchmark.h>

using namespace korvane;

namespace {

void BM_DecimalLeadingZeros(benchmark::State &state)
{
    const QString text = QStringLiteral("d[") + QString(qsizetype(state.range(0)), u'0')
                         + QStringLiteral("65]");
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_mixed_format(text));
    state.SetComplexityN(state.range(0));
}

void BM_DecimalOutOfRange(benchmark::State &state)
{
    const QString text = QStringLiteral("d[") + QString(qsizetype(state.range(0)), u'9')
                         + QStringLiteral("]");
    for (auto _ : state) {
        try {
            parse_mixed_format(text);
        } catch (const ValueError &e) {
            benchmark::DoNotOptimize(e.message().size());
        }
    }
    state.SetComplexityN(state.range(0));
}

void BM_CommandValue(benchmark::State &state)
{
    const QString text = QStringLiteral("wait=") + QString(qsizetype(state.range(0)), u'7');
    for (auto _ : state)
        benchmark::DoNotOptimize(parse_cmd(text));
    state.SetComplexityN(state.range(0));
}

} // namespace

BENCHMARK(BM_DecimalLeadingZeros)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_DecimalOutOfRange)->Arg(10000)->Arg(32767)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CommandValue)->Arg(10000)->Arg(100000)->Complexity(benchmark::oN)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_MAIN();
