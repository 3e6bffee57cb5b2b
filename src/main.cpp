#include "app/app.hpp"

int main() {
  korvane::app::run();
}
