// Benchmark main: gives the process a fresh private settings file first, as the
// component would find one in use; runs every benchmark in interleaved rounds
// unless told otherwise; then prints the registered ratios (ratios.h).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "platform/files.h"
#include "ratios.h"
#include "security/settings.h"

namespace kp::bench {
namespace {

struct Comparison {
  std::string what;
  std::string caseName;
  std::string floorName;
  double aim = 0;
};

std::vector<Comparison>& comparisons() {
  static std::vector<Comparison> all;
  return all;
}

// The value at fraction q of the sorted values (nearest rank).
double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5);
  return v[at];
}

// The console report (the aggregates alone when there are repetitions), and each
// registered ratio at the end, from the real time of every repetition.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& reports) override {
    std::vector<Run> shown;
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration) {
        Times& t = times_[run.run_name.str()];
        t.real.push_back(run.GetAdjustedRealTime());
        t.unit = benchmark::GetTimeUnitString(run.time_unit);
      }
    }
    // Repetitions of one benchmark arrive one at a time when interleaved; their
    // aggregates come last, on their own.
    for (const Run& run : reports) {
      if (run.run_type == Run::RT_Aggregate || run.repetitions <= 1) shown.push_back(run);
    }
    if (!shown.empty()) ConsoleReporter::ReportRuns(shown);
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    GetOutputStream().flush();
    std::FILE* out = stdout;
    bool header = false;
    for (const Comparison& c : comparisons()) {
      const auto found = times_.find(c.caseName);
      const auto floor = times_.find(c.floorName);
      if (found == times_.end() || floor == times_.end()) continue;
      const std::vector<double>& a = found->second.real;
      const std::vector<double>& b = floor->second.real;
      if (!header) {
        std::fprintf(out,
                     "\nMedians of the repetitions (real time), each case beside its floor in "
                     "this run;\nthe ratio's spread over the rounds: p25-p75 [min-max]\n");
        std::fprintf(out, "  %-50s %10s %10s %7s  %-26s %s\n", "", "case", "floor", "ratio",
                     "spread", "aim");
        header = true;
      }
      const double ratio = quantile(a, 0.5) / quantile(b, 0.5);
      std::vector<double> rounds;
      for (std::size_t i = 0; i < std::min(a.size(), b.size()); ++i) rounds.push_back(a[i] / b[i]);
      char spread[64];
      std::snprintf(spread, sizeof spread, "%.2f-%.2f [%.2f-%.2f]", quantile(rounds, 0.25),
                    quantile(rounds, 0.75), quantile(rounds, 0), quantile(rounds, 1));
      char aim[32] = "";
      if (c.aim > 0)
        std::snprintf(aim, sizeof aim, "%.2fx %s", c.aim, ratio <= c.aim ? "within" : "OVER");
      std::fprintf(out, "  %-50s %7.1f %-2s %7.1f %-2s %6.2fx  %-26s %s\n", c.what.c_str(),
                   quantile(a, 0.5), found->second.unit.c_str(), quantile(b, 0.5),
                   floor->second.unit.c_str(), ratio, spread, aim);
    }
    std::fflush(out);
  }

 private:
  struct Times {
    std::vector<double> real;
    std::string unit;
  };
  std::map<std::string, Times> times_;
};

}  // namespace

bool compare(std::string what, std::string caseName, std::string floorName, double aim) {
  comparisons().push_back({std::move(what), std::move(caseName), std::move(floorName), aim});
  return true;
}

}  // namespace kp::bench

int main(int argc, char** argv) {
  std::string dir = (std::filesystem::temp_directory_path() / "kpbench-XXXXXX").string();
  if (mkdtemp(dir.data()) == nullptr) return 1;
  const std::string path = dir + "/kpsecurity.toml";
  kp::platform::writePrivateFile(path, kp::security::generateSettingsToml());
  setenv("KP_SECURITY_SETTINGS", path.c_str(), 1);
  // Defaults that a flag on the command line overrides (the last one wins): rounds
  // in a shuffled order, so that a slow spell of a shared machine falls on every
  // case and its floor alike.
  // Another format asked for (json, csv) goes out as asked, without the ratios.
  const bool console = std::none_of(argv + 1, argv + argc, [](const char* a) {
    const std::string arg = a;
    return arg.rfind("--benchmark_format=", 0) == 0 && arg != "--benchmark_format=console";
  });
  std::vector<char*> args(argv, argv + argc);
  char repetitions[] = "--benchmark_repetitions=10";
  char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, {repetitions, interleave});
  int count = static_cast<int>(args.size());
  args.push_back(nullptr);
  benchmark::Initialize(&count, args.data());
  if (benchmark::ReportUnrecognizedArguments(count, args.data())) return 1;
  if (console) {
    kp::bench::RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  } else {
    benchmark::RunSpecifiedBenchmarks();
  }
  benchmark::Shutdown();
  std::filesystem::remove_all(dir);
  return 0;
}
