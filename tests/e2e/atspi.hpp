#pragma once
// The pages as assistive technology sees them: the accessibility tree of one process (its web
// content included) over AT-SPI, found by role and accessible name, used through the nodes'
// actions as a screen reader or a person with a switch would.
#include <sys/types.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvane::e2e {

// One node as read at one moment; `handle` keeps the live object for actions.
struct Node {
  std::string role;  // AT-SPI role name: "push button", "check box", "radio button", "page tab", ...
  std::string name;
  std::string description;  // WebKit gives aria-describedby here
  std::string text;         // the text interface's content, when the node has one
  bool enabled = false, checked = false, selected = false, showing = false, focused = false;
  void* handle = nullptr;  // AtspiAccessible*, owned by the snapshot
};

// Where a node lies on screen, in pixels of its top-level window.
struct Box {
  int x = 0, y = 0, width = 0, height = 0;
};

// A snapshot of a process's tree, depth first in document order.
class Tree {
 public:
  Tree() = default;
  Tree(Tree&&) noexcept;
  Tree& operator=(Tree&&) noexcept;
  Tree(const Tree&) = delete;
  Tree& operator=(const Tree&) = delete;
  ~Tree();

  std::vector<Node> nodes;

  // The first node of that role whose name is exactly `name` (for a tab: or `name` and its badge).
  const Node* find(const std::string& role, const std::string& name) const;
  // Every node of that role, in order.
  std::vector<const Node*> all(const std::string& role) const;
  // The first node of any role whose name is exactly `name` and that has a description.
  const Node* described(const std::string& name) const;
  // True when some node's name or text contains `needle`.
  bool shows(const std::string& needle) const;
  // Every name and text, one a line (for failure output).
  std::string dump() const;
};

// Connects to the accessibility bus of the session; false when there is none.
bool atspi_start(std::string& error);
void atspi_stop();

// The tree of the application with that pid (the web processes' content hangs below it).
Tree snapshot(pid_t pid);

// Polls snapshots until one satisfies `pred`, within `limit`; the last snapshot either way.
Tree wait_for_tree(pid_t pid, std::chrono::milliseconds limit, const std::function<bool(const Tree&)>& pred,
                   bool& found);

// The node's first action ("click", "press", "jump"...).
bool activate(const Node& node);
// Moves the keyboard focus to the node.
bool focus(const Node& node);
// The node's box relative to its window; nullopt when it has none.
std::optional<Box> extents(const Node& node);

}  // namespace korvane::e2e
