// A module with the web views' entry that calls a function of ours the loading program does not
// have, as a module built from other sources than the program would.
namespace korvane::shell::gtk {
class WebViews;
struct WebHost;
}  // namespace korvane::shell::gtk

extern "C" int korvane_function_no_program_has();

extern "C" __attribute__((visibility("default"))) korvane::shell::gtk::WebViews* korvane_web_views_new(
    const korvane::shell::gtk::WebHost&) {
  return reinterpret_cast<korvane::shell::gtk::WebViews*>(korvane_function_no_program_has());
}
