/*
 * Program entry: passes the arguments to app::run, then returns 0.
 */
#include "app/app.hpp"

int main(int argc, char** argv) {
  korvane::app::run(argc, argv);
}
