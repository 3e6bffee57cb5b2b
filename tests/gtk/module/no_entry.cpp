// A loadable module that lacks the web views' entry, as a module of another program would.
extern "C" __attribute__((visibility("default"))) int korvane_something_else() {
  return 1;
}
