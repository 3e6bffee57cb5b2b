#include "commands/commands.hpp"

namespace korvane::commands {

// Stand-in until the command handlers land: every name is unknown.
bool handle_invoke(shell::Invocation& /*invocation*/) {
  return false;
}

}  // namespace korvane::commands
