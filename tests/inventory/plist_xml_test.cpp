/*
 * Tests the in-process reader of plain XML property lists against libplist. Three helpers ask the
 * same question three ways. `library_reads` asks libplist directly, `we_read` goes through
 * `Plist::parse`, and `ours_answers` reports whether `xml::read_top_level` accepts the document
 * alone. The first test expects all three to agree on every document the reader accepts, and the
 * second checks that decoded texts stay valid after a `Plist` is moved. The last test expects
 * documents the reader refuses to get exactly the library's answer through `Plist::parse`.
 */
#include "platform/plist_xml.hpp"

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <plist/plist.h>

#include "platform/plist.hpp"

namespace korvane::platform {
namespace {

using Value = std::optional<std::string>;

// What the library itself makes of a document: none when it refuses it, else the key's text.
std::optional<Value> library_reads(const std::string& doc, const std::string& key) {
  // `root` stays null when the library refuses the input. The return code is not checked; a null
  // root alone marks a refusal.
  plist_t root = nullptr;
  plist_from_memory(doc.data(), static_cast<uint32_t>(doc.size()), &root);
  // The outer nullopt means the library rejected the document. This differs from an engaged
  // optional holding nullopt, which means it parsed but gave no text for the key.
  if (!root) return std::nullopt;
  Value v;
  // A root that is not a dict, a missing key, or an item of another type all leave `v` empty. For
  // example, `<integer>2</integer>` under "a" returns an engaged optional holding nullopt.
  if (plist_get_node_type(root) == PLIST_DICT) {
    plist_t item = plist_dict_get_item(root, key.c_str());
    if (item && plist_get_node_type(item) == PLIST_STRING) {
      uint64_t n = 0;
      // The length comes from `n`, not from a terminator, so the copied text keeps every byte the
      // library reports.
      const char* s = plist_get_string_ptr(item, &n);
      v = std::string(s, static_cast<size_t>(n));
    }
  }
  // The item and its string pointer belong to `root`, so the text is copied into `v` before the
  // tree is freed.
  plist_free(root);
  return v;
}

// Has the same two-level shape as `library_reads`: the outer nullopt when `Plist::parse` fails,
// otherwise the key's text or nullopt. The two results can therefore be compared with `EXPECT_EQ`.
std::optional<Value> we_read(const std::string& doc, const std::string& key) {
  auto p = Plist::parse(doc);
  if (!p) return std::nullopt;
  return p->string_value(key);
}

// `arena` and `items` are scratch outputs and are discarded. Only the bool matters: whether the
// in-process reader took the document without the library.
bool ours_answers(const std::string& doc) {
  std::string arena;
  std::vector<xml::TopLevelItem> items;
  return xml::read_top_level(doc, arena, items);
}

// A standard header and trailer wrapped around a dict body. `doc("")` therefore gives a document
// whose root is an empty dict.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" \"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n<dict>\n";
const std::string kTail = "</dict>\n</plist>\n";

std::string doc(const std::string& body) {
  return kHead + body + kTail;
}

// One accepted document, with the text expected under key "a". Nullopt means the key is absent or
// its value is not a string.
struct Case {
  const char* what;
  std::string doc;
  Value a;  // the text under key "a"
};

// Every document here is in the plain form, so the in-process reader must accept it and give the
// library's text for "a".
TEST(PlistXml, ThePlainFormIsReadWithoutTheLibraryAndGivesItsTexts) {
  const std::vector<Case> cases = {
      {"plain", doc("\t<key>a</key>\n\t<string>Foo Bar</string>\n"), "Foo Bar"},
      {"predefined entities", doc("<key>a</key><string>&lt;a&gt; &amp; &quot;b&quot; &apos;c&apos;</string>"),
       "<a> & \"b\" 'c'"},
      {"a reference is not read twice", doc("<key>a</key><string>&amp;lt;</string>"), "&lt;"},
      {"character references", doc("<key>a</key><string>&#65;&#x42;&#xe9;&#8212;&#x1F600;</string>"),
       "AB\u00e9\u2014\U0001F600"},
      {"CDATA keeps markup as text", doc("<key>a</key><string>x<![CDATA[<b>&amp;</b>]]>y</string>"), "x<b>&amp;</b>y"},
      {"comments inside text drop out", doc("<key>a</key><string>x<!-- note -->y<!---->z</string>"), "xyz"},
      {"comments between items and before the root",
       "<?xml version=\"1.0\"?>\n<!-- top -->\n<plist version=\"1.0\"><!-- a --><dict><!-- b --><key>a</key>"
       "<!-- c --><string>v</string><!-- d --></dict><!-- e --></plist><!-- f -->\n",
       "v"},
      {"whitespace inside a value is kept", doc("<key>a</key><string>\n  two\tlines \n</string>"), "\n  two\tlines \n"},
      {"line ends between elements are any whitespace",
       "<plist>\r\n<dict>\r\n<key>a</key>\r\n<string>v</string>\r\n"
       "</dict>\r\n</plist>\r\n",
       "v"},
      {"a key written with a reference", doc("<key>&#97;</key><string>v</string>"), "v"},
      {"a key with a comment in it", doc("<key>a<!-- x --></key><string>v</string>"), "v"},
      {"a dict inside a dict does not answer for the top",
       doc("<key>d</key><dict><key>a</key><string>inner</string>"
           "<key>d</key><dict><key>a</key><string>deeper</string>"
           "</dict></dict><key>a</key><string>outer</string>"),
       "outer"},
      {"arrays of dicts are walked",
       doc("<key>l</key><array><dict><key>a</key><string>no</string></dict><array/>"
           "<string>x</string><integer>1</integer></array><key>a</key><string>yes</string>"),
       "yes"},
      {"the last of two equal keys counts", doc("<key>a</key><string>first</string><key>a</key><string>last</string>"),
       "last"},
      {"a later value of another shape hides the text",
       doc("<key>a</key><string>t</string><key>a</key><integer>2</integer>"), std::nullopt},
      {"values of other shapes",
       doc("<key>i</key><integer>-3</integer><key>r</key><real>1.5</real><key>d</key>"
           "<date>2024-01-02T03:04:05Z</date><key>b</key><data>AAEC\n</data><key>t</key><true/>"
           "<key>f</key><false/><key>a</key><dict/>"),
       std::nullopt},
      {"empty strings", doc("<key>e</key><string/><key>a</key><string></string>"), ""},
      {"raw bytes pass through as the library keeps them", doc("<key>a</key><string>Caf\xE9 > 1</string>"),
       "Caf\xE9 > 1"},
      {"an empty root dictionary", "<plist version=\"1.0\"><dict/></plist>", std::nullopt},
      {"no declaration, no doctype", "<plist><dict><key>a</key><string>v</string></dict></plist>", "v"},
  };
  // Each case makes three checks. The reader accepts the document, libplist agrees with the table,
  // and `Plist::parse` agrees with both.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_TRUE(ours_answers(c.doc)) << "went to the library";
    // This line checks the table itself against libplist. A wrong expectation fails here, so it
    // cannot hide a difference between the two readers.
    EXPECT_EQ(library_reads(c.doc, "a"), std::optional<Value>(c.a)) << "the expectation is not the library's";
    EXPECT_EQ(we_read(c.doc, "a"), std::optional<Value>(c.a));
  }
}

// Both texts are too long to be stored inline in a `std::string`, and "a" needs a character
// reference decoded. Reading them after two moves, the second into reallocated vector storage,
// catches a `Plist` whose stored texts do not follow it.
TEST(PlistXml, DecodedTextsSurviveMovingTheList) {
  auto p =
      Plist::parse(doc("<key>a</key><string>&#x1F600; &amp; more text than fits inline</string>"
                       "<key>b</key><string>plain text that is long enough</string>"));
  ASSERT_TRUE(p);
  std::vector<Plist> moved;
  moved.push_back(std::move(*p));
  moved.emplace_back(std::move(moved.front()));  // a second move, into storage that grew
  // Gives the decoded text: `&#x1F600;` becomes the emoji and `&amp;` becomes `&`.
  EXPECT_EQ(moved.back().string_value("a"), "\U0001F600 & more text than fits inline");
  EXPECT_EQ(moved.back().string_view_value("b"), "plain text that is long enough");
}

// Documents outside the plain form, malformed or not: the library decides, as before.
TEST(PlistXml, AnythingElseIsLeftToTheLibrary) {
  // Builds 100 nested empty arrays under key "n". The case list expects the in-process reader to
  // refuse this depth.
  std::string deep = "<key>n</key>";
  for (int i = 0; i < 100; ++i) deep += "<array>";
  for (int i = 0; i < 100; ++i) deep += "</array>";
  // Each entry is a label and a document. Only the in-process reader's refusal is tested, not
  // validity: some entries are well-formed XML that the library may still accept. The "NUL byte"
  // entry passes its length, 30, so that the embedded `\0` survives construction.
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"carriage return in text", doc("<key>a</key><string>x\r\ny</string>")},
      {"surrogate reference", doc("<key>a</key><string>&#xD800;</string>")},
      {"NUL reference", doc("<key>a</key><string>&#0;</string>")},
      {"control character reference", doc("<key>a</key><string>&#1;</string>")},
      {"reference too long", doc("<key>a</key><string>&#x0001F600;</string>")},
      {"upper-case hex marker", doc("<key>a</key><string>&#X41;</string>")},
      {"signed reference", doc("<key>a</key><string>&#+65;</string>")},
      {"entity name with a tail", doc("<key>a</key><string>&ampx;</string>")},
      {"unknown entity", doc("<key>a</key><string>&nbsp;</string>")},
      {"bare ampersand", doc("<key>a</key><string>a & b</string>")},
      {"ampersand at the end", doc("<key>a</key><string>a &</string>")},
      {"NUL byte", doc(std::string("<key>a</key><string>x\0y</string>", 30))},
      {"control byte", doc("<key>a</key><string>x\x01y</string>")},
      {"space in a tag", doc("<key >a</key ><string >x</string >")},
      {"attribute on a value", doc("<key>a</key><string id=\"1\">x</string>")},
      {"key where a value belongs", doc("<key>a</key><key>b</key>")},
      {"key without a value", doc("<key>a</key>")},
      {"value without a key", doc("<string>x</string>")},
      {"empty key", doc("<key/><string>x</string>")},
      {"uid", doc("<key>CF$UID</key><integer>3</integer>")},
      {"text between items", doc("zz<key>a</key><string>x</string>")},
      {"unknown element", doc("<key>a</key><string>x</string><foo/>")},
      {"element name with a tail", doc("<key>a</key><stringx>x</stringx>")},
      {"mismatched end", doc("<key>a</key><string>x</strin>")},
      {"crossed structures", kHead + "<key>a</key><array></dict></plist>"},
      {"no end of plist", "<plist><dict><key>a</key><string>x</string></dict>"},
      {"content after the end", doc("<key>a</key><string>x</string>") + "garbage"},
      {"second plist", doc("<key>a</key><string>x</string>") + "<plist><dict/></plist>"},
      {"no plist element", "<dict><key>a</key><string>x</string></dict>"},
      {"array root", "<plist><array><string>x</string></array></plist>"},
      {"string root", "<plist><string>x</string></plist>"},
      {"empty plist", "<plist/>"},
      {"internal subset with an entity",
       "<!DOCTYPE plist [<!ENTITY e \"v\">]><plist><dict><key>a</key><string>&e;</string></dict></plist>"},
      {"comment with two dashes inside", doc("<!-- a -- b --><key>a</key><string>x</string>")},
      {"unclosed comment", doc("<key>a</key><string>x<!-- y</string>")},
      {"unclosed CDATA", doc("<key>a</key><string><![CDATA[x</string>")},
      {"processing instruction inside", doc("<?pi x?><key>a</key><string>x</string>")},
      {"whitespace before the declaration", "  " + doc("<key>a</key><string>x</string>")},
      {"quoted end of declaration", "<?xml version=\"?>\"?><plist><dict><key>a</key><string>x</string></dict></plist>"},
      {"true with content", doc("<key>t</key><true>yes</true><key>a</key><string>x</string>")},
      {"empty integer", doc("<key>i</key><integer/><key>a</key><string>x</string>")},
      {"deep nesting", doc(deep + "<key>a</key><string>x</string>")},
      {"truncated", kHead + "<key>a</key><string>x</str"},
      {"empty", ""},
  };
  // The reader must refuse each document. `Plist::parse` must then give the same result as
  // libplist, whether a text, nullopt for the key, or a refusal of the whole document.
  for (const auto& [what, d] : cases) {
    SCOPED_TRACE(what);
    EXPECT_FALSE(ours_answers(d)) << "answered without the library";
    EXPECT_EQ(we_read(d, "a"), library_reads(d, "a"));
  }
}

}  // namespace
}  // namespace korvane::platform
