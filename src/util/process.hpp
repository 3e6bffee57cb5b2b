#pragma once
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "util/error.hpp"

namespace korvane::util {

struct ProcessResult {
  // The exit code when the program ended by exiting; none when a signal ended it.
  std::optional<int> exit_code;
  // Everything the program wrote to standard output, as raw bytes.
  std::string output;

  [[nodiscard]] bool success() const { return exit_code == 0; }
};

// Environment variables that hold a secret of this program and are withheld from every program
// it starts (the enrolment key an installer may give).
inline constexpr const char* kWithheldEnvironment[] = {"KV_ENROLMENT_KEY"};

// This process's environment without the withheld variables, as "NAME=value" entries.
std::vector<std::string> child_environment();

// Bounds of one run: a probe that never ends, or whose child keeps standard output open, or that
// writes without end, must not stall its caller.
struct ProcessLimits {
  std::chrono::milliseconds deadline{10000};
  size_t max_output = size_t{1} << 20;
};

// Runs a program without a shell and waits for it to end. A program name holding a "/" is used as
// a path; a bare name is looked up through PATH. The arguments reach the program as given, after
// the program name as argv[0]. Standard input reads /dev/null, standard error goes to /dev/null,
// and the child inherits no descriptor of ours beyond those three. Fails only when the program
// cannot be started (or its exit cannot be collected).
// The program runs in a process group of its own. When it has not ended and closed standard
// output by the deadline, or writes more than `max_output` bytes, the whole group is killed, the
// program reaped and the run fails ("run {program}: timed out after {N} ms", "run {program}:
// output over {N} bytes").
Result<ProcessResult> run_process(const std::string& program, const std::vector<std::string>& args,
                                  const ProcessLimits& limits = {});

}  // namespace korvane::util
