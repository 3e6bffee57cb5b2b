#pragma once
// Internal to the config layer: the strict JSON reader's document tree. Every value remembers
// where it ended in the text, so that a record reader can name the line and column of a fault.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include "config/records.hpp"

namespace korvane::config::detail {

inline constexpr size_t kNoPos = std::numeric_limits<size_t>::max();
inline constexpr int kMaxDepth = 127;

struct Member;

struct Node {
  enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
  std::string s;
  std::vector<Node> items;
  std::vector<Member> members;  // in text order; repeated keys kept, the record reader judges them
  size_t end = kNoPos;          // byte offset just past the value in the text
};

struct Member {
  std::string key;
  size_t key_end = kNoPos;
  Node value;
};

// A reader fault: the message and, when read from text, the byte offset it belongs to.
struct ReadError {
  std::string message;
  size_t offset = kNoPos;
};

// Parses JSON text into a tree: only whitespace around the value, at most 127 levels of nesting,
// no byte order mark. Returns false and fills err on a syntax fault.
bool parse_tree(std::string_view text, Node& out, ReadError& err);

// Builds the tree of an already parsed value (without positions); returns false when it is
// nested deeper than 127 levels.
bool tree_from_any(const AnyJson& value, Node& out, ReadError& err);

// Builds the any-JSON value of a tree; returns false when a key occurs twice in one object.
bool any_from_tree(const Node& node, AnyJson& out, ReadError& err);

// Returns " at line L column C" for a byte offset in text; columns count bytes, and C is the
// 1-based column of the last byte read.
std::string position_suffix(std::string_view text, size_t offset);

// Returns how a value is named in an invalid-type message: "integer `5`", "string \"x\"",
// "map", ...
std::string describe(const Node& n);

}  // namespace korvane::config::detail
