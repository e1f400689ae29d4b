#pragma once

#include <benchmark/benchmark.h>

#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

// Prints the usual table and keeps the median real time of every repeated benchmark, so
// that a benchmark can print its ratios against the baseline of the same run afterwards.
class MedianReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (!run.error_occurred && run.aggregate_name == "median")
                m_medians[run.run_name.function_name + "/" + run.run_name.args] =
                    run.GetAdjustedRealTime();
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // The median of the benchmark registered as name with the argument arg, if it ran.
    std::optional<double> median(const std::string &name, long arg) const
    {
        const auto found = m_medians.find(name + "/" + std::to_string(arg));
        if (found == m_medians.end())
            return std::nullopt;
        return found->second;
    }

private:
    std::map<std::string, double> m_medians;
};

// The command line with repetitions interleaved at random unless it says otherwise, so that a
// busy moment of a shared machine falls on both sides of a ratio; ends in a null, as argv does.
inline std::vector<char *> InterleavedByDefault(int argc, char **argv)
{
    static char interleave[] = "--benchmark_enable_random_interleaving=true";
    std::vector<char *> args(argv, argv + argc);
    bool given = false;
    for (int i = 1; i < argc; ++i)
        given = given || std::strstr(argv[i], "--benchmark_enable_random_interleaving") == argv[i];
    if (!given)
        args.push_back(interleave);
    args.push_back(nullptr);
    return args;
}
