// Main program core: the log. print() must never wait for the disk (call p99 under
// 50 µs), and 10 000 lines from four threads must reach a file at its cap in under 2 s.
// Prints each goal as met or missed; never registered with CTest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/system/Paths.h"
#include "viewer/core/HLVLogger.h"

namespace {

using Clock = std::chrono::steady_clock;

void report(const char* what, double value, const char* unit, double goal) {
  std::printf("%-44s %10.1f %s (goal < %.0f %s): %s\n", what, value, unit, goal, unit,
              value < goal ? "met" : "missed");
}

}  // namespace

int main() {
  char dirTemplate[] = "/tmp/halvane-core-bench-XXXXXX";
  if (!::mkdtemp(dirTemplate))
    return 1;
  const std::string root = dirTemplate;
  ::setenv("HALVANE_ROOT", root.c_str(), 1);
  const std::string logPath = viewer::HLVLogger::logFilePath();
  std::filesystem::create_directories(std::filesystem::path(logPath).parent_path());
  // Start at the cap, so that every rewrite cuts.
  std::ofstream(logPath) << std::string(viewer::HLVLogger::kMaxUtf16Units, 'x');

  const std::string message(80, 'm');
  // Call cost, with the writer busy behind it.
  std::vector<double> calls;
  calls.reserve(20000);
  for (int i = 0; i < 20000; ++i) {
    const auto t0 = Clock::now();
    viewer::print(message);
    calls.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  viewer::HLVLogger::shared().flush();
  std::sort(calls.begin(), calls.end());
  report("print() call, p99", calls[calls.size() * 99 / 100], "us", 50);

  // Four threads, 10 000 lines, until the last is in the file.
  const auto t0 = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int t = 0; t < 4; ++t) {
      threads.emplace_back([&message] {
        for (int i = 0; i < 2500; ++i)
          viewer::print(message);
      });
    }
  }
  viewer::HLVLogger::shared().flush();
  const double drain = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  report("10 000 lines from 4 threads, drained at cap", drain, "ms", 2000);

  viewer::HLVLogger::resetForTests();
  std::filesystem::remove_all(root);
  return 0;
}
