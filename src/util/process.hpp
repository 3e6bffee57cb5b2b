#pragma once
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "util/error.hpp"

namespace korvane::util {

struct ProcessResult {
  // The exit code when the program ended by exiting; none when a signal ended it.
  std::optional<int> exit_code;
  // The signal that ended the program; none when it exited.
  std::optional<int> signal;
  // Everything the program wrote to standard output, as raw bytes.
  std::string output;

  [[nodiscard]] bool success() const { return exit_code == 0; }
};

// Environment variables that hold a secret of this program and are withheld from every program
// it starts (the enrolment key an installer may give).
inline constexpr const char* kWithheldEnvironment[] = {"KV_ENROLMENT_KEY"};

// This process's environment without the variables of kept_from_children(), as "NAME=value"
// entries. An entry too long for the kernel to start a program with (over 128 KiB, an over-long
// address in KORVANE_BACKEND, say) is left out rather than failing every start.
std::vector<std::string> child_environment();

// Sets a variable for this process and the libraries it loads when the user has not set it. A value
// set here is this process's own: the programs it starts see the variable only where the user had
// set it. Call at start-up, before any thread exists.
void set_own_default(const char* name, const char* value);
// The variables no program this process starts inherits: the withheld ones and those
// set_own_default set. For a launcher that copies the environment itself (the opener).
std::vector<std::string> kept_from_children();

// Moves the withheld variables out of the environment into this process's memory, so that no
// process started afterwards inherits them, including those a library starts with a copy of the
// whole environment (the web view's helpers). Call once at start-up, before any thread exists.
void withhold_environment();
// A withheld variable: the environment's value when it is set, else the one withhold_environment
// took out of it.
std::optional<std::string> withheld_variable(std::string_view name);

// This program's executable, with every link resolved, so that what lies beside it is found also
// when it was started through a link elsewhere. Fails ("/proc/self/exe: …") when it cannot be read.
Result<std::filesystem::path> own_executable();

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

// What cut a run short; the program's whole group was then killed and the program reaped.
enum class ProcessCut { none, deadline, output_bound };

struct ProcessRun {
  ProcessCut cut = ProcessCut::none;
  ProcessResult result;
};

// Why a run could not be carried out: the step that failed and the system's error number.
struct ProcessFault {
  enum class Step { start, poll, wait };
  Step step = Step::start;
  int err = 0;
};

// The run under run_process, for callers that word its failures themselves. With `input` the
// program reads those bytes on standard input through a pipe (one that stops reading early does
// not end the caller with SIGPIPE); without, it reads /dev/null.
tl::expected<ProcessRun, ProcessFault> run_process_detailed(const std::string& program,
                                                            const std::vector<std::string>& args,
                                                            const ProcessLimits& limits,
                                                            std::optional<std::string_view> input = std::nullopt);

}  // namespace korvane::util
