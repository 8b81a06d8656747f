// Writes the command table's manifest and the page's answer types into a folder (the build target
// update-manifest points it at ui/src/contract/).
#include <filesystem>
#include <fstream>
#include <iostream>

#include "bridge/manifest.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: velmir-manifest FOLDER\n";
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  const auto manifest = velmir::command_manifest();
  std::ofstream(dir / "commands.json", std::ios::binary) << velmir::manifest_text();
  std::ofstream(dir / "answers.d.ts", std::ios::binary) << velmir::answer_types_text(manifest);
  std::cout << "wrote " << (dir / "commands.json").string() << " and answers.d.ts\n";
  return 0;
}
