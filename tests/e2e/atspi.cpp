/*
 * Reads one process's accessibility tree over AT-SPI into Tree snapshots and acts on the nodes
 * through their action and component interfaces. atspi_start must run first: it sets the file-wide
 * desktop root, and without it snapshot returns an empty tree; atspi_stop releases that root.
 * snapshot finds the desktop's applications with a matching process id, and walk copies each node
 * depth first into Tree::nodes, taking a reference on its handle that the Tree releases when
 * destroyed or move-assigned. wait_for_tree polls snapshots until a predicate holds, and activate,
 * focus and extents use the stored handles.
 */
#include "atspi.hpp"

#include <atspi/atspi.h>

#include <thread>

namespace korvane::e2e {

namespace {

// The desktop root set by atspi_start and released by atspi_stop; null means not started.
AtspiAccessible* desktop = nullptr;

// Copies a library-allocated string and frees it; null yields an empty string.
std::string take(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

// Stops past depth 200 or once more than 20000 nodes are collected, bounding deep or huge trees.
// Each query's error is cleared and ignored, leaving that field empty or false. The node goes in
// before its children, so the order is depth first.
void walk(AtspiAccessible* node, int depth, std::vector<Node>& out) {
  if (!node || depth > 200 || out.size() > 20000) return;
  GError* err = nullptr;
  Node n;
  n.role = take(atspi_accessible_get_role_name(node, &err));
  g_clear_error(&err);
  n.name = take(atspi_accessible_get_name(node, &err));
  g_clear_error(&err);
  n.description = take(atspi_accessible_get_description(node, &err));
  g_clear_error(&err);
  if (AtspiStateSet* states = atspi_accessible_get_state_set(node)) {
    n.enabled = atspi_state_set_contains(states, ATSPI_STATE_ENABLED);
    n.checked = atspi_state_set_contains(states, ATSPI_STATE_CHECKED);
    n.selected = atspi_state_set_contains(states, ATSPI_STATE_SELECTED);
    n.showing = atspi_state_set_contains(states, ATSPI_STATE_SHOWING);
    n.focused = atspi_state_set_contains(states, ATSPI_STATE_FOCUSED);
    g_object_unref(states);
  }
  if (AtspiText* text = atspi_accessible_get_text_iface(node)) {
    n.text = take(atspi_text_get_text(text, 0, -1, &err));
    g_clear_error(&err);
    g_object_unref(text);
  }
  // This reference belongs to the Tree, which is why the child reference taken below can be
  // dropped after the recursive walk.
  n.handle = g_object_ref(node);
  out.push_back(std::move(n));
  const gint count = atspi_accessible_get_child_count(node, &err);
  g_clear_error(&err);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* child = atspi_accessible_get_child_at_index(node, i, &err);
    g_clear_error(&err);
    if (!child) continue;
    walk(child, depth + 1, out);
    g_object_unref(child);
  }
}

}  // namespace

// Clearing the source leaves it with no handles, so its destructor cannot unref the moved ones a
// second time.
Tree::Tree(Tree&& o) noexcept : nodes(std::move(o.nodes)) {
  o.nodes.clear();
}
// The old handles are released before the new ones are taken over; the self check keeps a
// self-move from releasing references still in use.
Tree& Tree::operator=(Tree&& o) noexcept {
  if (this != &o) {
    for (auto& n : nodes) g_object_unref(n.handle);
    nodes = std::move(o.nodes);
    o.nodes.clear();
  }
  return *this;
}
Tree::~Tree() {
  for (auto& n : nodes) g_object_unref(n.handle);
}

// Exact matches are tried over the whole tree first, so "Software" finds a tab named "Software"
// even when "Software 3" comes earlier. The prefix match applies only to "page tab" and needs a
// space after the name, so "Soft" does not match "Software 3".
const Node* Tree::find(const std::string& role, const std::string& name) const {
  for (const auto& n : nodes)
    if (n.role == role && n.name == name) return &n;
  // A tab's name carries its badge after the label: "Software 3".
  for (const auto& n : nodes)
    if (n.role == role && role == "page tab" && n.name.rfind(name + " ", 0) == 0) return &n;
  return nullptr;
}

const Node* Tree::described(const std::string& name) const {
  for (const auto& n : nodes)
    if (n.name == name && !n.description.empty()) return &n;
  return nullptr;
}

std::vector<const Node*> Tree::all(const std::string& role) const {
  std::vector<const Node*> out;
  for (const auto& n : nodes)
    if (n.role == role) out.push_back(&n);
  return out;
}

bool Tree::shows(const std::string& needle) const {
  for (const auto& n : nodes)
    if (n.name.find(needle) != std::string::npos || n.text.find(needle) != std::string::npos) return true;
  return false;
}

std::string Tree::dump() const {
  std::string out;
  for (const auto& n : nodes) {
    // Nodes with neither name nor text are left out, keeping the dump to readable content.
    if (n.name.empty() && n.text.empty()) continue;
    out += "  [" + n.role + "] " + n.name;
    if (!n.text.empty() && n.text != n.name) out += " | " + n.text;
    if (!n.description.empty()) out += " {" + n.description + "}";
    if (n.checked) out += " (checked)";
    if (n.selected) out += " (selected)";
    if (n.focused) out += " (focused)";
    out += "\n";
  }
  return out;
}

bool atspi_start(std::string& error) {
  // atspi_init returns 0 on success and 1 when already initialised; both are accepted.
  if (atspi_init() > 1) {
    error = "atspi_init failed";
    return false;
  }
  desktop = atspi_get_desktop(0);
  if (!desktop) {
    error = "no accessibility desktop";
    return false;
  }
  return true;
}

void atspi_stop() {
  if (desktop) g_object_unref(desktop);
  desktop = nullptr;
  atspi_exit();
}

Tree snapshot(pid_t pid) {
  Tree tree;
  if (!desktop) return tree;
  GError* err = nullptr;
  const gint count = atspi_accessible_get_child_count(desktop, &err);
  g_clear_error(&err);
  for (gint i = 0; i < count; ++i) {
    AtspiAccessible* app = atspi_accessible_get_child_at_index(desktop, i, &err);
    g_clear_error(&err);
    if (!app) continue;
    const guint app_pid = atspi_accessible_get_process_id(app, &err);
    g_clear_error(&err);
    // Every matching application is walked into the same tree, one after another.
    if (app_pid == guint(pid)) {
      walk(app, 0, tree.nodes);
    }
    g_object_unref(app);
  }
  return tree;
}

Tree wait_for_tree(pid_t pid, std::chrono::milliseconds limit, const std::function<bool(const Tree&)>& pred,
                   bool& found) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    Tree tree = snapshot(pid);
    found = pred(tree);
    // The deadline is checked only after the predicate, so even a zero limit tests one snapshot; a
    // failed snapshot is destroyed on the next pass, releasing its references.
    if (found || std::chrono::steady_clock::now() > end) return tree;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

bool activate(const Node& node) {
  AtspiAction* action = atspi_accessible_get_action_iface(static_cast<AtspiAccessible*>(node.handle));
  if (!action) return false;
  GError* err = nullptr;
  const bool ok = atspi_action_do_action(action, 0, &err);
  g_clear_error(&err);
  g_object_unref(action);
  return ok;
}

bool focus(const Node& node) {
  AtspiComponent* component = atspi_accessible_get_component_iface(static_cast<AtspiAccessible*>(node.handle));
  if (!component) return false;
  GError* err = nullptr;
  const bool ok = atspi_component_grab_focus(component, &err);
  g_clear_error(&err);
  g_object_unref(component);
  return ok;
}

std::optional<Box> extents(const Node& node) {
  AtspiComponent* component = atspi_accessible_get_component_iface(static_cast<AtspiAccessible*>(node.handle));
  if (!component) return std::nullopt;
  GError* err = nullptr;
  AtspiRect* rect = atspi_component_get_extents(component, ATSPI_COORD_TYPE_WINDOW, &err);
  g_object_unref(component);
  if (!rect) {
    g_clear_error(&err);
    return std::nullopt;
  }
  const Box box{rect->x, rect->y, rect->width, rect->height};
  g_free(rect);
  // A zero-sized rectangle counts as no box.
  if (box.width <= 0 || box.height <= 0) return std::nullopt;
  return box;
}

}  // namespace korvane::e2e
