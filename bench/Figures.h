#pragma once
// The figures of bench/run's table. A benchmark program names its figures (ours
// against a floor or a bare-library figure, with the goal for the ratio); the
// reporter prints the usual console output, then one line per figure for people
// and one machine line ("FIGURE\t...") that bench/run collects from every program.
// Figures are medians over repetitions: run the programs with
// --benchmark_repetitions (bench/run does) or they are the single run's figures.

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <functional>
#include <iostream>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <unistd.h>

namespace bench {

enum class Measure {
  time, // real (or manual) seconds per iteration: smaller is better
  rate, // items per second: larger is better
};

struct Figure {
  std::string name;  // the row's name in the table
  std::string ours;  // benchmark names as reported: "Frame/sharpen:1"
  std::string floor; // "" for a figure of its own without a floor
  Measure measure = Measure::time;
  // The goal on ours / floor: "<= 2" or ">= 0.9"; "" for a figure with no goal.
  std::string goal;
};

// Whether ratio meets a goal of the form "<= X" or ">= X" (no goal is met).
inline bool meetsGoal(double ratio, const std::string& goal) {
  if (goal.size() < 3)
    return true;
  const double bound = std::stod(goal.substr(2));
  return goal.compare(0, 2, "<=") == 0 ? ratio <= bound : ratio >= bound;
}

// One figure in both forms; `unit` names the unit of ours and floor ("ms", "/s").
// With a floor the goal is on ours / floor, without one (floor <= 0) on ours.
inline void printFigure(std::ostream& out, const std::string& name, double ours, double floor,
                        const std::string& unit, const std::string& goal) {
  const bool hasFloor = floor > 0;
  const double ratio = hasFloor ? ours / floor : ours;
  const std::string verdict =
      goal.empty() ? "" : (meetsGoal(ratio, goal) ? "  (goal " : "  (MISSED goal ") + goal + ")";
  char line[512];
  if (hasFloor)
    std::snprintf(line, sizeof line, "  %-48s %10.2f %s against %10.2f %s: ratio %6.2f%s\n",
                  name.c_str(), ours, unit.c_str(), floor, unit.c_str(), ratio, verdict.c_str());
  else
    std::snprintf(line, sizeof line, "  %-48s %10.2f %s%s\n", name.c_str(), ours, unit.c_str(),
                  verdict.c_str());
  out << line;
  std::snprintf(line, sizeof line, "FIGURE\t%s\t%.4g\t%s\t%s\t%s\t%s\t%s\n", name.c_str(), ours,
                hasFloor ? std::to_string(floor).c_str() : "-", unit.c_str(),
                hasFloor ? std::to_string(ratio).c_str() : "-", goal.empty() ? "-" : goal.c_str(),
                goal.empty() ? "-" : (meetsGoal(ratio, goal) ? "yes" : "NO"));
  out << line;
}

class FigureReporter : public benchmark::ConsoleReporter {
public:
  // Colours only on a terminal: a reporter of one's own does not hear the
  // --benchmark_color flag.
  explicit FigureReporter(std::vector<Figure> figures)
      : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular),
        figures(std::move(figures)) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.run_type != Run::RT_Iteration)
        continue;
      std::string key = run.run_name.function_name;
      if (!run.run_name.args.empty())
        key += "/" + run.run_name.args;
      const auto rate = run.counters.find("items_per_second");
      times[key].push_back(run.GetAdjustedRealTime() /
                           benchmark::GetTimeUnitMultiplier(run.time_unit));
      if (rate != run.counters.end())
        rates[key].push_back(rate->second.value);
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::ostream& out = GetOutputStream();
    out << "\nFigures (medians):\n";
    for (const Figure& figure : figures) {
      auto& table = figure.measure == Measure::time ? times : rates;
      const double scale = figure.measure == Measure::time ? 1e3 : 1.0;
      const std::string unit = figure.measure == Measure::time ? "ms" : "/s";
      double ours = 0, floor = 0;
      if (!medianOf(table, figure.ours, ours) ||
          (!figure.floor.empty() && !medianOf(table, figure.floor, floor)))
        continue;
      printFigure(out, figure.name, ours * scale, floor * scale, unit, figure.goal);
    }
    out.flush();
  }

private:
  using Samples = std::map<std::string, std::vector<double>>;

  static bool medianOf(Samples& table, const std::string& key, double& median) {
    const auto found = table.find(key);
    if (found == table.end() || found->second.empty())
      return false;
    std::vector<double>& values = found->second;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
    return true;
  }

  std::vector<Figure> figures;
  Samples times, rates;
};

// The main() of a benchmark program. `body` builds what the benchmarks need and,
// while it holds it, runs them by calling its argument with the program's figures.
// A failure is printed after the program's name and ends it with status 1.
inline int runBenchmarks(
    int argc, char** argv,
    const std::function<void(const std::function<void(std::vector<Figure>)>& run)>& body) {
  const std::string program = argc > 0 ? std::string(argv[0]) : std::string("benchmark");
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv))
    return 1;
  try {
    body([](std::vector<Figure> figures) {
      FigureReporter reporter(std::move(figures));
      benchmark::RunSpecifiedBenchmarks(&reporter);
    });
  } catch (const std::exception& error) {
    std::cerr << program.substr(program.find_last_of('/') + 1) << ": " << error.what() << "\n";
    return 1;
  }
  benchmark::Shutdown();
  return 0;
}

// The main() of a program whose benchmarks need no set-up of their own.
inline int runBenchmarks(int argc, char** argv, std::vector<Figure> figures) {
  return runBenchmarks(argc, argv, [&](const auto& run) { run(std::move(figures)); });
}

} // namespace bench
