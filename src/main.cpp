#include "lib/run.h"

int main() {
  velmir::run();
  return 0;
}
