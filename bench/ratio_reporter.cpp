/*
 * Records the real time of every benchmark run by family and argument while the console reporter
 * prints as usual, then in Finalize prints the median-time ratios the caller asked for, and peak
 * memory against budget for cases that report both counters. ReportRuns only gathers and Finalize
 * only computes, so the ratios can use every case whatever order they ran in. RunWithRatios sets
 * Google Benchmark up around the reporter.
 */
#include "bench/ratio_reporter.h"

#include <algorithm>
#include <cstdio>

namespace vitralis::bench {

// Takes its argument by value because it sorts it. With {8, 1, 4, 3} the sorted middle pair is 3
// and 4, giving 3.5; an empty vector gives 0.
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
    // The adjusted real time is in the run's own unit, so dividing by that unit's multiplier gives
    // seconds: 250 ms / 1000 = 0.25 s.
    return run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs)
{
    // The ordinary table is printed first, so the ratios come after it.
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
        if (run.error_occurred) {
            continue;
        }
        const std::string& family = run.run_name.function_name;
        const std::string& args = run.run_name.args;
        const auto peak = run.counters.find("peak_MiB");
        const auto budget = run.counters.find("budget_MiB");
        // Peaks are kept from single runs and from median aggregates; mean or stddev aggregates
        // would otherwise add figures that are not peaks.
        if (peak != run.counters.end() && budget != run.counters.end() &&
            (run.run_type == Run::RT_Iteration || run.aggregate_name == "median")) {
            peaks_[family][args].push_back({peak->second.value, budget->second.value});
        }
        // Single runs are pooled per argument; a median aggregate is taken as it stands, with its
        // repetition count for the printed run counts.
        if (run.run_type == Run::RT_Iteration) {
            times_[family][args].push_back(Seconds(run));
        } else if (run.aggregate_name == "median") {
            // Only the aggregates reach a display reporter under --benchmark_*_aggregates_only.
            medians_[family][args] = {Seconds(run), static_cast<size_t>(run.repetitions)};
        }
    }
}

void RatioReporter::Finalize()
{
    ConsoleReporter::Finalize();
    std::FILE* out = stdout;
    // Aggregate medians come first and try_emplace does not overwrite them, so where both exist
    // the aggregate wins over the median of the pooled single runs.
    std::map<std::string, ByArgs<Summary>> summaries = medians_;
    for (const auto& [family, byArgs] : times_) {
        for (const auto& [args, times] : byArgs) {
            summaries[family].try_emplace(args, Summary{Median(times), times.size()});
        }
    }
    if (!ratios_.empty()) {
        std::fprintf(out, "\nRatios of median real times, measured in this run:\n");
    }
    // A ratio is printed only where both families ran at the same argument string; unmatched
    // families or arguments are skipped silently.
    for (const RatioWanted& wanted : ratios_) {
        const auto numerators = summaries.find(wanted.numerator);
        const auto denominators = summaries.find(wanted.denominator);
        if (numerators == summaries.end() || denominators == summaries.end()) {
            continue;
        }
        for (const auto& [args, top] : numerators->second) {
            const auto match = denominators->second.find(args);
            if (match == denominators->second.end()) {
                continue;
            }
            const Summary bottom = match->second;
            const double ratio = top.median / bottom.median;
            std::fprintf(out, "  %-28s %-10s %8.2f", (wanted.numerator + " / " + wanted.denominator).c_str(),
                         args.c_str(), ratio);
            // A limit of 0 means no target, so only the ratio and run counts are printed.
            if (wanted.limit > 0) {
                std::fprintf(out, "   (target <= %.2f: %s)", wanted.limit,
                             ratio <= wanted.limit ? "met" : "NOT met");
            }
            std::fprintf(out, "   [%zu and %zu runs]\n", top.runs, bottom.runs);
        }
    }
    if (!peaks_.empty()) {
        std::fprintf(out, "\nPeak resident memory against its budget (median of the runs):\n");
    }
    for (const auto& [family, byArgs] : peaks_) {
        for (const auto& [args, figures] : byArgs) {
            std::vector<double> peaks;
            for (const auto& figure : figures) {
                peaks.push_back(figure.first);
            }
            const double peak = Median(peaks);
            // Every figure of a case carries the same budget, so the first one's is used.
            const double budget = figures.front().second;
            std::fprintf(out, "  %-28s %8.0f MiB of %8.0f MiB   %.2f   (%s)\n", (family + "/" + args).c_str(),
                         peak, budget, peak / budget, peak <= budget ? "met" : "NOT met");
        }
    }
    std::fflush(out);
}

int RunWithRatios(int argc, char** argv, std::vector<RatioWanted> ratios)
{
    benchmark::Initialize(&argc, argv);
    // Any argument Google Benchmark did not consume ends the run with 1 before anything is
    // measured.
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) {
        return 1;
    }
    RatioReporter reporter(std::move(ratios));
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}

}  // namespace vitralis::bench
