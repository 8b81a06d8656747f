// Brotli bytes of the front end's script and styles, compressed the way the build packs them.
//
//   bench_bundle_size FILE...
// prints {"files":{name:bytes,...},"total":N}.
#include <brotli/encode.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

int main(int argc, char** argv) {
  nlohmann::json files = nlohmann::json::object();
  std::size_t total = 0;
  for (int i = 1; i < argc; ++i) {
    std::ifstream in(argv[i], std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "bench_bundle_size: cannot read %s\n", argv[i]);
      // An unreadable file ends the run with status 1 before any JSON is printed, so a partial
      // total is never reported.
      return 1;
    }
    std::ostringstream ss;
    ss << in.rdbuf();
    const std::string bytes = ss.str();
    // The buffer holds the encoder's worst-case size plus 64 spare bytes; size goes in as that
    // capacity and comes back as the compressed length.
    std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
    std::size_t size = out.size();
    // Quality 11 and a window of 2^22 bytes in generic mode, with the whole file compressed in one
    // call.
    if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(),
                               reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                               reinterpret_cast<std::uint8_t*>(out.data()))) {
      std::fprintf(stderr, "bench_bundle_size: cannot compress %s\n", argv[i]);
      return 1;
    }
    files[std::filesystem::path(argv[i]).filename().string()] = size;
    // The total is the sum of the compressed sizes, not of the input sizes.
    total += size;
  }
  std::printf("%s\n", nlohmann::json{{"files", files}, {"total", total}}.dump().c_str());
  return 0;
}
