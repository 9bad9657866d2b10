// The JSON report held to its schema by tests/support/check_json_report.py, for end-to-end
// tests that run the program and look at what it wrote.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <string>

#include "support/process_runner.h"

namespace vexlor::testing {

// What the checker finds wrong with `jsonReport`: a line that does not parse on its own or that
// the schema refuses, and, with `textReport` (the text report of the same targets), a line that
// disagrees with it. Empty when all holds.
inline std::string reportSchemaProblems(const std::string& jsonReport,
                                        const std::string* textReport = nullptr) {
  const auto saved = [](const std::string& content) {
    char path[] = "/tmp/vexlor-report-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0) return std::string();
    close(fd);
    std::ofstream(path, std::ios::binary) << content;
    return std::string(path);
  };
  const std::string jsonPath = saved(jsonReport);
  const std::string textPath = textReport ? saved(*textReport) : std::string();
  if (jsonPath.empty() || (textReport && textPath.empty())) return "no temporary file";
  ProcessOptions check;
  check.arguments = {VEXLOR_SOURCE_DIR "/tests/support/check_json_report.py",
                     VEXLOR_SOURCE_DIR "/doc/report.schema.json", jsonPath};
  if (textReport) check.arguments.push_back(textPath);
  // Many long lines take the checker a while on a loaded machine.
  check.timeout = std::chrono::milliseconds(120000);
  const ProcessResult checked = runProcess("/usr/bin/python3", check);
  unlink(jsonPath.c_str());
  if (textReport) unlink(textPath.c_str());
  return checked.standardOutput + checked.standardError +
         (checked.exitCode == 0 ? "" : "exit code " + std::to_string(checked.exitCode));
}

}  // namespace vexlor::testing
