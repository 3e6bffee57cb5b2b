#include "platform/plist_xml.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <utility>

namespace korvane::platform::xml {
namespace {

// Deeper documents are left to the full parser rather than walked recursively here.
constexpr int kMaxDepth = 64;

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Bytes that stand for themselves in character data. Carriage returns are left out because XML
// folds line ends while the full parser keeps them; other control characters are not XML text.
constexpr std::array<bool, 256> plain_table() {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = c >= 0x20 || c == '\t' || c == '\n';
  t['<'] = false;
  t['&'] = false;
  return t;
}
constexpr std::array<bool, 256> kPlain = plain_table();

bool is_plain(char c) {
  return kPlain[static_cast<unsigned char>(c)];
}

void append_utf8(std::string& out, uint32_t v) {
  if (v < 0x80) {
    out += static_cast<char>(v);
  } else if (v < 0x800) {
    out += static_cast<char>(0xC0 | (v >> 6));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else if (v < 0x10000) {
    out += static_cast<char>(0xE0 | (v >> 12));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (v >> 18));
    out += static_cast<char>(0x80 | ((v >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((v >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (v & 0x3F));
  }
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

class Reader {
 public:
  Reader(std::string_view doc, std::string& arena, std::vector<TopLevelItem>& items)
      : begin_(doc.data()), p_(doc.data()), end_(doc.data() + doc.size()), arena_(arena), items_(items) {}

  bool document() {
    if (starts("<?xml") && p_ + 5 < end_ && (is_space(p_[5]) || p_[5] == '?')) {
      if (!declaration()) return false;
    }
    if (!misc()) return false;
    if (starts("<!DOCTYPE")) {
      if (!doctype() || !misc()) return false;
    }
    if (!plist_start() || !misc()) return false;
    if (take("<dict/>")) {
      // an empty root dictionary
    } else if (!take("<dict>") || !dict(1, true)) {
      return false;
    }
    if (!misc() || !take("</plist>") || !misc()) return false;
    if (p_ != end_) return false;
    // A lone "CF$UID" key is how the XML form spells a UID; the full parser knows the rules.
    for (const auto& item : items_) {
      if (item.key == "CF$UID") return false;
    }
    return true;
  }

 private:
  [[nodiscard]] bool starts(std::string_view s) const {
    return static_cast<size_t>(end_ - p_) >= s.size() && std::memcmp(p_, s.data(), s.size()) == 0;
  }
  bool take(std::string_view s) {
    if (!starts(s)) return false;
    p_ += s.size();
    return true;
  }

  // Finds `s` at or after the cursor; null when absent.
  [[nodiscard]] const char* find(std::string_view s) const {
    const char* at = p_;
    while (static_cast<size_t>(end_ - at) >= s.size()) {
      at = static_cast<const char*>(std::memchr(at, s[0], static_cast<size_t>(end_ - at) - s.size() + 1));
      if (!at) return nullptr;
      if (std::memcmp(at, s.data(), s.size()) == 0) return at;
      ++at;
    }
    return nullptr;
  }

  // Whitespace and comments between markup.
  bool misc() {
    for (;;) {
      while (p_ < end_ && is_space(*p_)) ++p_;
      if (!starts("<!--")) return true;
      if (!comment()) return false;
    }
  }

  // At "<!--". XML allows no "--" inside a comment; such a comment is not ours to judge.
  bool comment() {
    p_ += 4;
    const char* dashes = find("--");
    if (!dashes || dashes + 2 >= end_ || dashes[2] != '>') return false;
    p_ = dashes + 3;
    return true;
  }

  // At "<?xml": pseudo-attributes up to "?>", with no "?>" inside quotes.
  bool declaration() {
    p_ += 5;
    const char* close = find("?>");
    if (!close) return false;
    int quotes = 0;
    for (const char* c = p_; c < close; ++c) {
      if (*c == '"') ++quotes;
      if (*c == '<' || *c == '>' || *c == '\'') return false;
    }
    if (quotes % 2 != 0) return false;
    p_ = close + 2;
    return true;
  }

  // At "<!DOCTYPE": an external identifier at most. An internal subset can declare entities.
  bool doctype() {
    p_ += 9;
    if (p_ >= end_ || !is_space(*p_)) return false;
    while (p_ < end_ && *p_ != '>') {
      if (*p_ == '"') {
        const char* q = static_cast<const char*>(std::memchr(p_ + 1, '"', static_cast<size_t>(end_ - p_ - 1)));
        if (!q) return false;
        p_ = q + 1;
        continue;
      }
      if (*p_ == '[' || *p_ == '<' || *p_ == '\'') return false;
      ++p_;
    }
    if (p_ >= end_) return false;
    ++p_;
    return true;
  }

  // "<plist>" or "<plist" with plain attributes, not empty.
  bool plist_start() {
    if (take("<plist>")) return true;
    if (!take("<plist") || p_ >= end_ || !is_space(*p_)) return false;
    int quotes = 0;
    while (p_ < end_ && *p_ != '>') {
      if (*p_ == '"') ++quotes;
      if (*p_ == '<' || *p_ == '\'' || *p_ == '&') return false;
      ++p_;
    }
    if (p_ >= end_ || quotes % 2 != 0 || p_[-1] == '/') return false;
    ++p_;
    return true;
  }

  // After "<dict>": key and value pairs up to "</dict>".
  bool dict(int depth, bool top) {
    if (depth > kMaxDepth) return false;
    for (;;) {
      if (!misc()) return false;
      if (take("</dict>")) return true;
      if (!take("<key>")) return false;
      TopLevelItem item;
      if (!text("</key>", item.key) || !misc()) return false;
      if (!value(depth, top ? &item : nullptr)) return false;
      if (top) items_.push_back(item);
    }
  }

  // After "<array>": values up to "</array>".
  bool array(int depth) {
    if (depth > kMaxDepth) return false;
    for (;;) {
      if (!misc()) return false;
      if (take("</array>")) return true;
      if (!value(depth, nullptr)) return false;
    }
  }

  // One value; a string's text goes to `item` when given.
  bool value(int depth, TopLevelItem* item) {
    if (p_ >= end_ || *p_ != '<') return false;
    if (take("<string>")) {
      std::string_view t;
      if (!text("</string>", t)) return false;
      if (item) {
        item->text = t;
        item->is_string = true;
      }
      return true;
    }
    if (take("<string/>")) {
      if (item) item->is_string = true;
      return true;
    }
    if (take("<dict>")) return dict(depth + 1, false);
    if (take("<array>")) return array(depth + 1);
    if (take("<dict/>") || take("<array/>") || take("<true/>") || take("<false/>")) return true;
    if (take("<integer>")) return scalar("</integer>");
    if (take("<real>")) return scalar("</real>");
    if (take("<date>")) return scalar("</date>");
    if (take("<data>")) return scalar("</data>");
    return false;
  }

  // Number, date or base64 content: plain text only, whatever it says.
  bool scalar(std::string_view end_tag) {
    while (p_ < end_ && is_plain(*p_)) ++p_;
    return take(end_tag);
  }

  // Character data up to `end_tag`. A plain run is used where it lies; anything with references,
  // CDATA or comments is decoded into the arena.
  bool text(std::string_view end_tag, std::string_view& out) {
    const char* start = p_;
    while (p_ < end_ && is_plain(*p_)) ++p_;
    if (starts(end_tag)) {
      out = std::string_view(start, static_cast<size_t>(p_ - start));
      p_ += end_tag.size();
      return true;
    }
    // Nothing decoded is longer than its source, so within the document's size the arena never
    // moves and earlier views stay good.
    if (arena_.capacity() < static_cast<size_t>(end_ - begin_)) arena_.reserve(static_cast<size_t>(end_ - begin_));
    const char* const base = arena_.data();
    const size_t from = arena_.size();
    arena_.append(start, static_cast<size_t>(p_ - start));
    for (;;) {
      while (p_ < end_ && is_plain(*p_)) arena_ += *p_++;
      if (p_ >= end_) return false;
      if (*p_ == '&') {
        if (!reference()) return false;
      } else if (starts(end_tag)) {
        p_ += end_tag.size();
        break;
      } else if (starts("<!--")) {
        if (!comment()) return false;
      } else if (take("<![CDATA[")) {
        const char* close = find("]]>");
        if (!close) return false;
        for (const char* c = p_; c < close; ++c) {
          if (!is_plain(*c) && *c != '<' && *c != '&') return false;
        }
        arena_.append(p_, static_cast<size_t>(close - p_));
        p_ = close + 3;
      } else {
        return false;
      }
    }
    if (arena_.data() != base) return false;  // cannot happen by the bound above; views would dangle
    out = std::string_view(arena_.data() + from, arena_.size() - from);
    return true;
  }

  // At '&': the five predefined entities and character references of XML characters.
  bool reference() {
    const size_t room = std::min<size_t>(static_cast<size_t>(end_ - p_ - 1), 10);
    const char* semi = static_cast<const char*>(std::memchr(p_ + 1, ';', room));
    if (!semi) return false;
    const std::string_view name(p_ + 1, static_cast<size_t>(semi - p_ - 1));
    p_ = semi + 1;
    constexpr std::array<std::pair<std::string_view, char>, 5> kPredefined = {
        {{"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}}};
    for (const auto& [entity, c] : kPredefined) {
      if (name == entity) {
        arena_ += c;
        return true;
      }
    }
    // "#" and up to seven decimal digits, or "#x" and up to six hex digits.
    if (name.size() < 2 || name.size() > 8 || name[0] != '#') return false;
    uint32_t v = 0;
    if (name[1] == 'x') {
      if (name.size() < 3) return false;
      for (char c : name.substr(2)) {
        const int d = hex_digit(c);
        if (d < 0) return false;
        v = v * 16 + static_cast<uint32_t>(d);
      }
    } else {
      for (char c : name.substr(1)) {
        if (c < '0' || c > '9') return false;
        v = v * 10 + static_cast<uint32_t>(c - '0');
      }
    }
    const bool xml_char = v == '\t' || v == '\n' || (v >= 0x20 && v < 0xD800) || (v >= 0xE000 && v < 0xFFFE) ||
                          (v >= 0x10000 && v <= 0x10FFFF);
    if (!xml_char) return false;
    append_utf8(arena_, v);
    return true;
  }

  const char* begin_;
  const char* p_;
  const char* end_;
  std::string& arena_;
  std::vector<TopLevelItem>& items_;
};

}  // namespace

bool read_top_level(std::string_view doc, std::string& arena, std::vector<TopLevelItem>& items) {
  items.clear();
  arena.clear();
  Reader reader(doc, arena, items);
  if (reader.document()) return true;
  items.clear();
  return false;
}

}  // namespace korvane::platform::xml
