/*
 * Builds the positioned Node tree the record readers work on, and converts between it and any-JSON
 * values. parse_tree feeds the text to nlohmann's SAX parser through CountingIter, whose shared
 * counter tells TreeBuilder how many bytes were read at each callback, so nodes and keys from text
 * get end offsets for error positions. TreeBuilder keeps a stack of pointers to the open
 * containers and places each finished value in the innermost one; on a syntax error it turns
 * nlohmann's exception text into this reader's own messages. tree_from_any and any_from_tree
 * convert to and from parsed values, while position_suffix and describe format parts of the error
 * messages.
 */
#include "config/json_tree.hpp"

#include <cmath>
#include <iterator>

#include <fmt/format.h>

namespace korvane::config::detail {
namespace {

// Hands the text to nlohmann's lexer one byte at a time and counts how far it has read, so the
// SAX callbacks below know where each token ended.
struct CountingIter {
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  // Both iterators of one parse share the builder's counter; equality compares only p, so the
  // parse ends when p reaches the end pointer.
  const char* p = nullptr;
  size_t* consumed = nullptr;

  reference operator*() const { return *p; }
  CountingIter& operator++() {
    ++p;
    ++*consumed;
    return *this;
  }
  CountingIter operator++(int) {
    CountingIter old = *this;
    ++*this;
    return old;
  }
  bool operator==(const CountingIter& o) const { return p == o.p; }
  bool operator!=(const CountingIter& o) const { return p != o.p; }
};

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

class TreeBuilder {
 public:
  using json = nlohmann::json;

  TreeBuilder(std::string_view text, Node& root, ReadError& err) : text_(text), root_(root), err_(err) {}

  // Bytes the lexer has taken so far, advanced by CountingIter; each callback reads it as the end
  // offset of what it reports.
  size_t consumed = 0;

  bool null() { return scalar(Node{}); }
  bool boolean(bool v) {
    Node n;
    n.kind = Node::Kind::Bool;
    n.b = v;
    return scalar(std::move(n));
  }
  bool number_integer(json::number_integer_t v) {
    Node n;
    if (v == 0) {
      // "-0" is a negative number, not the integer zero.
      n.kind = Node::Kind::Float;
      n.d = -0.0;
    } else {
      n.kind = Node::Kind::Signed;
      n.i = v;
    }
    return number(std::move(n));
  }
  bool number_unsigned(json::number_unsigned_t v) {
    Node n;
    n.kind = Node::Kind::Unsigned;
    n.u = v;
    return number(std::move(n));
  }
  bool number_float(json::number_float_t v, const std::string& /*raw*/) {
    Node n;
    n.kind = Node::Kind::Float;
    n.d = v;
    return number(std::move(n));
  }
  bool string(std::string& v) {
    Node n;
    n.kind = Node::Kind::String;
    n.s = std::move(v);
    return scalar(std::move(n));
  }
  // Only text is parsed here, so a binary value is refused as "expected value".
  bool binary(json::binary_t& /*unused*/) { return fail("expected value", consumed); }

  bool start_object(size_t /*unused*/) { return open(Node::Kind::Object); }
  bool start_array(size_t /*unused*/) { return open(Node::Kind::Array); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }
  // Adds the member with an empty value that slot() fills next; its key_end is the count at this
  // callback, which is where duplicate-field errors point.
  bool key(std::string& k) {
    Node* top = stack_.back();
    top->members.push_back(Member{std::move(k), consumed, Node{}});
    return true;
  }

  // The lexer's own position has taken back its look-ahead byte, so it is the exact place.
  bool parse_error(size_t position, const std::string& last_token, const nlohmann::detail::exception& ex) {
    return fail(syntax_message(ex.what(), last_token, position), position);
  }

 private:
  bool fail(std::string message, size_t offset) {
    err_.message = std::move(message);
    err_.offset = offset;
    return false;
  }

  // The lexer reads one byte past a number to see where it ends; a number always ends in a digit.
  bool number(Node n) {
    // E.g. in "[12]" the lexer has also read "]" after 12, so consumed is 4 and the end steps back
    // to 3; at the very end of "12" the last byte read is a digit and the end stays 2.
    size_t end = consumed;
    if (end > 0 && end <= text_.size() && !is_digit(text_[end - 1])) --end;
    n.end = end;
    return place(std::move(n));
  }
  bool scalar(Node n) {
    n.end = consumed;
    return place(std::move(n));
  }

  // Puts a finished value where it belongs and returns the slot's address.
  Node* slot() {
    // Outside any container the value is the root; in an array a new item is appended; in an
    // object the value goes to the member key() just added.
    if (stack_.empty()) return &root_;
    Node* top = stack_.back();
    if (top->kind == Node::Kind::Array) {
      top->items.emplace_back();
      return &top->items.back();
    }
    return &top->members.back().value;
  }
  bool place(Node n) {
    *slot() = std::move(n);
    return true;
  }
  bool open(Node::Kind kind) {
    // The check counts the containers already open, so kMaxDepth nested levels are allowed and
    // opening one more fails at the current count.
    if (static_cast<int>(stack_.size()) >= kMaxDepth) return fail("recursion limit exceeded", consumed);
    Node* n = slot();
    n->kind = kind;
    // Only the innermost open container grows, so the addresses on the stack stay valid.
    stack_.push_back(n);
    return true;
  }
  bool close() {
    // A container's end is the count after its closing bracket.
    stack_.back()->end = consumed;
    stack_.pop_back();
    return true;
  }

  // Fragments of nlohmann's message are tested in a fixed order, so the specific texts are matched
  // before the general "while parsing object" and "while parsing array" checks near the end.
  std::string syntax_message(std::string_view what, const std::string& last_token, size_t at) const {
    auto has = [&](std::string_view s) { return what.find(s) != std::string_view::npos; };
    if (has("number overflow")) return "number out of range";
    if (has("; expected end of input")) return "trailing characters";
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("missing closing quote")) return "EOF while parsing a string";
    if (has("forbidden character after backslash") || has("must be followed by 4 hex digits")) {
      // A broken escape at the very end of the text is reported as an unfinished string, not as a
      // bad escape.
      return at >= text_.size() ? "EOF while parsing a string" : "invalid escape";
    }
    if (has("surrogate")) return "lone leading surrogate in hex escape";
    if (has("ill-formed UTF-8")) return "invalid unicode code point";
    if (has("unexpected end of input")) {
      // The lexer takes a NUL byte for the end of the input.
      if (at < text_.size()) return "expected value";
      // At the real end the message names the innermost container still open, e.g. "[1," gives
      // "EOF while parsing a list".
      if (stack_.empty()) return "EOF while parsing a value";
      return stack_.back()->kind == Node::Kind::Array ? "EOF while parsing a list" : "EOF while parsing an object";
    }
    if (has("while parsing object key")) return "key must be a string";
    if (has("while parsing object separator")) return "expected `:`";
    if (has("invalid number") || has("invalid literal")) {
      // E.g. "-x" is an invalid number, while "tru" is "expected value".
      if (!last_token.empty() && (last_token[0] == '-' || is_digit(last_token[0]))) return "invalid number";
      return "expected value";
    }
    // "01": the lexer ends a number at a leading zero and reads the rest as a second number.
    if (!last_token.empty() && is_digit(last_token[0]) && at >= last_token.size() + 1 &&
        text_[at - last_token.size() - 1] == '0') {
      return "invalid number";
    }
    if (has("while parsing object")) return "expected `,` or `}`";
    if (has("while parsing array")) return "expected `,` or `]`";
    return "expected value";
  }

  std::string_view text_;
  Node& root_;
  ReadError& err_;
  std::vector<Node*> stack_;
};

// Copies an already parsed value into a Node tree, with depth counting the containers above; keys
// get kNoPos, so errors located at a key carry no line and column.
bool tree_from_any_at(const AnyJson& v, Node& out, ReadError& err, int depth) {
  using T = AnyJson::value_t;
  switch (v.type()) {
    case T::null:
    // A discarded value reads as null.
    case T::discarded: out.kind = Node::Kind::Null; return true;
    case T::boolean:
      out.kind = Node::Kind::Bool;
      out.b = v.get<bool>();
      return true;
    case T::number_unsigned:
      out.kind = Node::Kind::Unsigned;
      out.u = v.get<uint64_t>();
      return true;
    case T::number_integer:
      // A value built in code may hold a non-negative integer in the signed slot.
      if (v.get<int64_t>() >= 0) {
        // Stored as Unsigned so read_unsigned accepts it, as it would the same number parsed from
        // text.
        out.kind = Node::Kind::Unsigned;
        out.u = static_cast<uint64_t>(v.get<int64_t>());
      } else {
        out.kind = Node::Kind::Signed;
        out.i = v.get<int64_t>();
      }
      return true;
    case T::number_float:
      out.kind = Node::Kind::Float;
      out.d = v.get<double>();
      return true;
    case T::string:
      out.kind = Node::Kind::String;
      out.s = v.get_ref<const std::string&>();
      return true;
    case T::binary: err.message = "invalid type: byte array, expected any valid JSON value"; return false;
    case T::array:
    case T::object:
      // The same depth limit as the text parser, checked before the container's contents are
      // entered.
      if (depth >= kMaxDepth) {
        err.message = "recursion limit exceeded";
        return false;
      }
      if (v.is_array()) {
        out.kind = Node::Kind::Array;
        out.items.resize(v.size());
        size_t k = 0;
        for (const auto& e : v) {
          if (!tree_from_any_at(e, out.items[k++], err, depth + 1)) return false;
        }
      } else {
        out.kind = Node::Kind::Object;
        out.members.reserve(v.size());
        for (auto it = v.begin(); it != v.end(); ++it) {
          out.members.push_back(Member{it.key(), kNoPos, Node{}});
          if (!tree_from_any_at(it.value(), out.members.back().value, err, depth + 1)) return false;
        }
      }
      return true;
  }
  return true;
}

std::string debug_quoted(std::string_view s) {
  std::string out = "\"";
  for (const char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          out += fmt::format("\\u{{{:x}}}", static_cast<unsigned>(c));
        } else {
          out += c;
        }
    }
  }
  out += '"';
  return out;
}

}  // namespace

bool parse_tree(std::string_view text, Node& out, ReadError& err) {
  out = Node{};
  // nlohmann skips a byte order mark; a JSON document has none.
  if (text.size() >= 1 && static_cast<unsigned char>(text[0]) == 0xEF) {
    err = ReadError{"expected value", 1};
    return false;
  }
  TreeBuilder builder(text, out, err);
  CountingIter first{text.data(), &builder.consumed};
  CountingIter last{text.data() + text.size(), &builder.consumed};
  const bool ok = nlohmann::json::sax_parse(first, last, &builder);
  if (!ok) {
    // A callback that stops the parse has already filled err; this covers a stop that left no
    // message.
    if (err.message.empty()) err = ReadError{"expected value", builder.consumed};
    return false;
  }
  // The lexer stops at a NUL byte as if the input ended there; whatever follows is not whitespace.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos) {
    // E.g. a NUL byte at index 4 after a complete value gives offset 5.
    err = ReadError{"trailing characters", nul + 1};
    return false;
  }
  return true;
}

bool tree_from_any(const AnyJson& value, Node& out, ReadError& err) {
  out = Node{};
  return tree_from_any_at(value, out, err, 0);
}

// Positions are dropped; a key repeated within one object fails with "duplicate field" at that
// key's offset, since the any-JSON object can hold each key only once.
bool any_from_tree(const Node& n, AnyJson& out, ReadError& err) {
  switch (n.kind) {
    case Node::Kind::Null: out = nullptr; return true;
    case Node::Kind::Bool: out = n.b; return true;
    case Node::Kind::Unsigned: out = n.u; return true;
    case Node::Kind::Signed: out = n.i; return true;
    case Node::Kind::Float: out = n.d; return true;
    case Node::Kind::String: out = n.s; return true;
    case Node::Kind::Array:
      out = AnyJson::array();
      out.get_ref<AnyJson::array_t&>().reserve(n.items.size());
      for (const Node& e : n.items) {
        AnyJson v;
        if (!any_from_tree(e, v, err)) return false;
        out.push_back(std::move(v));
      }
      return true;
    case Node::Kind::Object:
      out = AnyJson::object();
      for (const Member& m : n.members) {
        AnyJson v;
        if (!any_from_tree(m.value, v, err)) return false;
        auto [it, inserted] = out.emplace(m.key, std::move(v));
        if (!inserted) {
          err = ReadError{fmt::format("duplicate field `{}`", m.key), m.key_end};
          return false;
        }
      }
      return true;
  }
  return true;
}

std::string position_suffix(std::string_view text, size_t offset) {
  if (offset == kNoPos) return {};
  if (offset > text.size()) offset = text.size();
  size_t line = 1;
  size_t line_start = 0;
  for (size_t k = 0; k < offset; ++k) {
    if (text[k] == '\n') {
      ++line;
      line_start = k + 1;
    }
  }
  return fmt::format(" at line {} column {}", line, offset - line_start);
}

std::string describe(const Node& n) {
  switch (n.kind) {
    case Node::Kind::Null: return "null";
    case Node::Kind::Bool: return fmt::format("boolean `{}`", n.b);
    case Node::Kind::Unsigned: return fmt::format("integer `{}`", n.u);
    case Node::Kind::Signed: return fmt::format("integer `{}`", n.i);
    case Node::Kind::Float: {
      std::string f = fmt::format("{}", n.d);
      // Formatting may drop the fraction, e.g. 3.0 prints as "3" and is shown as "3.0"; infinities
      // and NaN keep their text unchanged.
      if (f.find_first_of(".eE") == std::string::npos && std::isfinite(n.d)) f += ".0";
      return fmt::format("floating point `{}`", f);
    }
    case Node::Kind::String: return "string " + debug_quoted(n.s);
    case Node::Kind::Array: return "sequence";
    case Node::Kind::Object: return "map";
  }
  return "value";
}

}  // namespace korvane::config::detail
