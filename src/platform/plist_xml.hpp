#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace korvane::platform::xml {

// One item of the top-level dictionary. Texts point into the document or into the arena.
struct TopLevelItem {
  std::string_view key;
  std::string_view text;  // the value when it is a string
  bool is_string = false;
};

// Reads the top-level dictionary of an XML property list without building a tree: the whole
// document is checked, nested values are walked and skipped. Handles the XML declaration, a
// DOCTYPE without an internal subset, comments, CDATA sections, the predefined and numeric
// character references, and whitespace between elements.
//
// Answers false where the document is malformed or goes beyond that plain form (another root
// type, attributes on values, carriage returns or control characters in text, references the
// full parser reads in its own way, a "CF$UID" key, ...): the caller then hands the bytes to the
// full parser, which decides. A true answer gives the same texts the full parser gives.
//
// Decoded texts are written to `arena`, which is reserved to the document's size so that views
// into it stay valid; `items` receives the items in document order (a later duplicate key wins).
bool read_top_level(std::string_view doc, std::string& arena, std::vector<TopLevelItem>& items);

}  // namespace korvane::platform::xml
