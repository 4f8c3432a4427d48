// Test entry: a QApplication on the offscreen platform so that widget, D-Bus and timer
// code can run, then GoogleTest.
//
// The test programs of one folder share an executable (cmake/Halvane.cmake); CTest runs each
// program as `<executable> --test-files=a/X_test.cpp,a/Y_test.cpp` and only the tests written
// in those files run. A run that selects no test at all fails: a program whose tests went
// missing must not pass.
#include <QApplication>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kTestFiles = "--test-files=";

// Takes --test-files=<comma-separated paths> out of argv; empty when absent.
std::vector<std::string> takeTestFiles(int& argc, char** argv) {
  std::vector<std::string> files;
  int out = 1;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg.substr(0, kTestFiles.size()) != kTestFiles) {
      argv[out++] = argv[i];
      continue;
    }
    std::string_view list = arg.substr(kTestFiles.size());
    while (!list.empty()) {
      const auto comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      if (!item.empty()) files.emplace_back(item);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
    }
  }
  argc = out;
  argv[argc] = nullptr;
  return files;
}

// Whether the file a test was written in is one of `files` (paths from the project's root):
// the compiler may have seen it as an absolute path or as one relative to the build folder.
bool writtenIn(const char* testFile, const std::vector<std::string>& files) {
  const std::string_view path = testFile ? testFile : "";
  for (const auto& file : files) {
    if (path.size() < file.size() || path.substr(path.size() - file.size()) != file) continue;
    if (path.size() == file.size() || path[path.size() - file.size() - 1] == '/') return true;
  }
  return false;
}

// GoogleTest's filter syntax: '*' and '?' wildcards, ':' between patterns.
bool globMatches(std::string_view pattern, std::string_view name) {
  if (pattern.empty()) return name.empty();
  if (pattern[0] == '*')
    return globMatches(pattern.substr(1), name) ||
           (!name.empty() && globMatches(pattern, name.substr(1)));
  return !name.empty() && (pattern[0] == '?' || pattern[0] == name[0]) &&
         globMatches(pattern.substr(1), name.substr(1));
}

bool anyMatches(std::string_view patterns, std::string_view name) {
  while (true) {
    const auto colon = patterns.find(':');
    if (globMatches(patterns.substr(0, colon), name)) return true;
    if (colon == std::string_view::npos) return false;
    patterns = patterns.substr(colon + 1);
  }
}

// "positive[-negative]", as --gtest_filter reads it.
bool filterMatches(std::string_view filter, std::string_view name) {
  const auto dash = filter.find('-');
  std::string_view positive = filter.substr(0, dash);
  if (positive.empty()) positive = "*";
  if (!anyMatches(positive, name)) return false;
  return dash == std::string_view::npos || !anyMatches(filter.substr(dash + 1), name);
}

// Narrows the filter to the tests written in `files`, keeping what the command line's own
// filter asked for.
void selectTestsOf(const std::vector<std::string>& files) {
  const std::string given = GTEST_FLAG_GET(filter);
  std::string filter;
  const auto* unit = ::testing::UnitTest::GetInstance();
  for (int s = 0; s < unit->total_test_suite_count(); ++s) {
    const auto* suite = unit->GetTestSuite(s);
    for (int t = 0; t < suite->total_test_count(); ++t) {
      const auto* info = suite->GetTestInfo(t);
      const std::string name = std::string(info->test_suite_name()) + "." + info->name();
      if (!writtenIn(info->file(), files) || !filterMatches(given, name)) continue;
      if (!filter.empty()) filter += ':';
      filter += name;
    }
  }
  // No test of those files: a filter that no test name can match, so the run selects none.
  GTEST_FLAG_SET(filter, filter.empty() ? std::string("-*") : filter);
}

}  // namespace

int main(int argc, char** argv) {
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
  }
  // Settings kept in memory: a test never reads this machine's desktop settings, and the
  // desktop's back end would start a bus thread that reads the environment while a test
  // changes it (getenv racing setenv).
  if (qEnvironmentVariableIsEmpty("GSETTINGS_BACKEND")) {
    qputenv("GSETTINGS_BACKEND", "memory");
  }
  const std::vector<std::string> files = takeTestFiles(argc, argv);
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  if (!files.empty()) selectTestsOf(files);
  const int status = RUN_ALL_TESTS();
  if (status == 0 && !GTEST_FLAG_GET(list_tests) &&
      ::testing::UnitTest::GetInstance()->test_to_run_count() == 0) {
    std::fprintf(stderr, "No test was selected to run.\n");
    return 1;
  }
  return status;
}
