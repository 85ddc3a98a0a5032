#include "bench/ratio_reporter.h"

#include <algorithm>
#include <cstdio>

namespace vitralis::bench {

double Median(std::vector<double> values)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const size_t half = values.size() / 2;
    return values.size() % 2 == 1 ? values[half] : (values[half - 1] + values[half]) / 2;
}

namespace {

double Seconds(const benchmark::BenchmarkReporter::Run& run)
{
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.run_type == Run::RT_Iteration && !run.error_occurred) {
            times_[run.run_name.function_name][run.run_name.args].push_back(Seconds(run));
        }
    }
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    std::fprintf(out, "\nRatios of median real times, measured in this run:\n");
    for (const RatioSpec& spec : ratios_) {
        const auto numerators = times_.find(spec.numerator);
        const auto denominators = times_.find(spec.denominator);
        if (numerators == times_.end() || denominators == times_.end()) {
            continue;
        }
        for (const auto& [args, times] : numerators->second) {
            const auto match = denominators->second.find(args);
            if (match == denominators->second.end()) {
                continue;
            }
            const double ratio = Median(times) / Median(match->second);
            std::fprintf(out, "  %-28s %-10s %8.2f", (spec.numerator + " / " + spec.denominator).c_str(),
                         args.c_str(), ratio);
            if (spec.limit > 0) {
                std::fprintf(out, "   (target <= %.2f: %s)", spec.limit, ratio <= spec.limit ? "met" : "NOT met");
            }
            std::fprintf(out, "   [%zu and %zu runs]\n", times.size(), match->second.size());
        }
    }
    std::fflush(out);
}

int RunWithRatios(int argc, char** argv, std::vector<RatioSpec> ratios)
{
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace vitralis::bench
