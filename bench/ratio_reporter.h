// A console reporter that, once every case has run, prints how cases compare: the median
// time of one family over another's at the same argument, so that noise on a shared machine
// cancels out of the figure that matters.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include <benchmark/benchmark.h>

namespace vitralis::bench {

struct RatioWanted {
    std::string numerator;    // benchmark family, e.g. "Compose"
    std::string denominator;  // e.g. "Fill"
    double limit = 0;         // printed as the target; 0 for none
};

class RatioReporter : public benchmark::ConsoleReporter {
public:
    explicit RatioReporter(std::vector<RatioWanted> ratios) : ratios_(std::move(ratios)) {}

    void ReportRuns(const std::vector<Run>& runs) override;
    void Finalize() override;

private:
    // Shorter first, so that numbers sort as numbers: 30, 100, 300.
    struct ArgsLess {
        bool operator()(const std::string& a, const std::string& b) const
        {
            return a.size() != b.size() ? a.size() < b.size() : a < b;
        }
    };
    struct Summary {
        double median = 0;  // seconds
        size_t runs = 0;
    };
    template <typename Value> using ByArgs = std::map<std::string, Value, ArgsLess>;
    std::map<std::string, ByArgs<Summary>> medians_;
    // Medians from the aggregates, and real times in seconds of every repetition, by family
    // and then by argument.
    std::map<std::string, ByArgs<std::vector<double>>> times_;
    std::vector<RatioWanted> ratios_;
    // Cases that report peak_MiB and budget_MiB: their (peak, budget) figures, by name.
    std::map<std::string, ByArgs<std::vector<std::pair<double, double>>>> peaks_;
};

double Median(std::vector<double> values);

// Runs the benchmarks registered in this binary with a RatioReporter; the body of main().
int RunWithRatios(int argc, char** argv, std::vector<RatioWanted> ratios);

}  // namespace vitralis::bench
