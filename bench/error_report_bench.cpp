// The error report's body from seven large logs: how fast the request is made and how much
// memory it takes above what the program held before. Goals: at least 200 MB/s over the
// logs' bytes, at most 16 MB above the baseline. Each is printed as met or missed.
//
//   error_report_bench [MB per log, default 200]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "viewer/settings/HLVSendErrorReportBody.h"

namespace {

long statusKb(const char* field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0)
      return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
  }
  return -1;
}

// A log as the programs write them: time-stamped lines, now and then a non-ASCII name.
void writeLog(const std::string& path, std::size_t bytes, int seed) {
  std::ofstream out(path, std::ios::binary);
  std::string line;
  std::size_t written = 0;
  for (std::size_t i = 0; written < bytes; ++i) {
    line = "2026-12-15 18:0" + std::to_string(seed) + ":" + std::to_string(i % 60) +
           " : HLVViewerConnectionManager: frame " + std::to_string(i) +
           (i % 97 == 0 ? " from host \xc3\xa9t\xc3\xa9-\xe6\x97\xa5\xe6\x9c\xac" : " ok") + "\n";
    out << line;
    written += line.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t mb = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 200;
  const auto dir = std::filesystem::temp_directory_path() /
                   ("halvane-error-report-bench." + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::vector<std::string> logs;
  std::uintmax_t total = 0;
  for (int i = 0; i < 7; ++i) {
    logs.push_back((dir / ("log" + std::to_string(i) + ".log")).string());
    writeLog(logs.back(), mb << 20, i);
    total += std::filesystem::file_size(logs.back());
  }
  // Just written, the logs are read from the page cache, as a program's recent logs are.

  viewer::errorreport::ErrorReportFacts facts;
  facts.version = "7.6.25";
  const viewer::errorreport::ErrorReportForm form{"ana@example.com", "", "It froze."};
  {
    std::ofstream reset("/proc/self/clear_refs");
    reset << "5";  // the peak below is measured from here
  }
  const long baseline = statusKb("VmRSS");
  const auto start = std::chrono::steady_clock::now();
  const std::string request =
      viewer::errorreport::requestText(form, viewer::errorreport::constructBody(form, facts, logs));
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const long peak = statusKb("VmHWM");
  std::filesystem::remove_all(dir);

  const double mbPerSecond = static_cast<double>(total) / (1 << 20) / seconds;
  const double aboveMb = static_cast<double>(peak - baseline) / 1024.0;
  std::printf("error report: 7 logs of %zu MB (%.0f MB), request %zu bytes, %.2f s\n", mb,
              static_cast<double>(total) / (1 << 20), request.size(), seconds);
  std::printf("  speed  %8.0f MB/s   goal >= 200 MB/s   %s\n", mbPerSecond,
              mbPerSecond >= 200 ? "met" : "missed");
  std::printf("  memory %8.1f MB above baseline   goal <= 16 MB   %s\n", aboveMb,
              aboveMb <= 16 ? "met" : "missed");
  return 0;
}
