#pragma once
#include "shell/bridge.hpp"

namespace korvane::commands {

// The program's own commands. False: no command of that name (the bridge answers so).
bool handle_invoke(shell::Invocation& invocation);

}  // namespace korvane::commands
