// Packs the front-end build (index.html, its script and stylesheet, and the chunks the script loads on
// first use) into a C++ source: each file Brotli-compressed, plus the SHA-256 source of the script for
// the content security policy (the chunks load as the page's own, 'self').
//
//   pack_assets DIST_DIR OUTPUT.cpp
#include <brotli/encode.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "web/assets.h"

namespace fs = std::filesystem;

namespace {

struct Packed {
  std::string path;  // "/index.html"
  std::string compressed;
  std::size_t original_size;
};

[[noreturn]] void fail(const std::string& text) {
  std::cerr << "pack_assets: " << text << "\n";
  std::exit(1);
}

std::string read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  if (!in) fail("cannot read " + p.string());
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::string compress(const std::string& bytes, const fs::path& from) {
  std::string out(BrotliEncoderMaxCompressedSize(bytes.size()) + 64, '\0');
  std::size_t size = out.size();
  if (!BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, bytes.size(),
                             reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                             reinterpret_cast<std::uint8_t*>(out.data()))) {
    fail("cannot compress " + from.string());
  }
  out.resize(size);
  return out;
}

// A file the front-end build names "<prefix>-<hash>.<ext>"; the prefix is letters ("index" for the
// script and stylesheet, the module's name for a chunk).
bool is_bundle_name(const std::string& name, const std::string& prefix, const std::string& ext) {
  const std::string head = prefix + "-";
  if (name.size() <= head.size() + ext.size() || name.rfind(head, 0) != 0) return false;
  if (name.compare(name.size() - ext.size(), ext.size(), ext) != 0) return false;
  for (std::size_t i = head.size(); i < name.size() - ext.size(); ++i) {
    char c = name[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '-' && c != '_') return false;
  }
  return true;
}

bool is_chunk_name(const std::string& name) {
  std::size_t dash = name.find('-');
  if (dash == 0 || dash == std::string::npos) return false;
  for (std::size_t i = 0; i < dash; ++i) {
    if (!std::isalpha(static_cast<unsigned char>(name[i]))) return false;
  }
  return name.compare(0, dash, "index") != 0 && is_bundle_name(name, name.substr(0, dash), ".js");
}

std::string c_string(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) fail("usage: pack_assets DIST_DIR OUTPUT.cpp");
  const fs::path dist = argv[1];
  const fs::path output = argv[2];
  if (!fs::is_regular_file(dist / "index.html")) fail("no index.html in " + dist.string());

  std::string js, css;
  std::vector<std::string> chunks;
  for (const auto& entry : fs::directory_iterator(dist)) {
    auto name = entry.path().filename().string();
    if (name == "index.html" || name == "assets") continue;
    fail("unexpected file in the front-end build: " + entry.path().string());
  }
  if (!fs::is_directory(dist / "assets")) fail("no assets folder in " + dist.string());
  for (const auto& entry : fs::directory_iterator(dist / "assets")) {
    auto name = entry.path().filename().string();
    if (entry.is_regular_file() && js.empty() && is_bundle_name(name, "index", ".js")) {
      js = name;
    } else if (entry.is_regular_file() && css.empty() && is_bundle_name(name, "index", ".css")) {
      css = name;
    } else if (entry.is_regular_file() && is_chunk_name(name)) {
      chunks.push_back(name);
    } else {
      fail("unexpected file in the front-end build: " + entry.path().string());
    }
  }
  if (js.empty() || css.empty()) fail("the front-end build lacks its script or style bundle");

  std::string page = read_all(dist / "index.html");
  for (const auto& name : {js, css}) {
    if (page.find("assets/" + name) == std::string::npos) fail("index.html does not refer to " + name);
  }
  // A chunk is loaded by the script or another chunk: one no script names is not part of this build.
  std::string scripts = read_all(dist / "assets" / js);
  std::sort(chunks.begin(), chunks.end());
  for (const auto& name : chunks) scripts += read_all(dist / "assets" / name);
  for (const auto& name : chunks) {
    if (scripts.find("./" + name) == std::string::npos) fail("no script loads " + name);
  }

  std::vector<Packed> files;
  std::string script_hash;
  std::vector<std::string> packed = {"index.html", "assets/" + css, "assets/" + js};
  for (const auto& name : chunks) packed.push_back("assets/" + name);
  for (const auto& rel : packed) {
    std::string bytes = read_all(dist / rel);
    if (rel == "assets/" + js) script_hash = velmir::script_hash_source(bytes);
    files.push_back({"/" + rel, compress(bytes, dist / rel), bytes.size()});
  }

  std::ostringstream src;
  src << "// Generated by pack_assets from the front-end build; do not edit.\n"
      << "#include \"web/assets.h\"\n\nnamespace velmir {\nnamespace {\n\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    src << "const unsigned char kFile" << i << "[] = {";
    const auto& bytes = files[i].compressed;
    for (std::size_t k = 0; k < bytes.size(); ++k) {
      if (k % 24 == 0) src << "\n ";
      src << ' ' << static_cast<unsigned>(static_cast<unsigned char>(bytes[k])) << ',';
    }
    src << "\n};\n\n";
  }
  src << "const AssetEntry kEntries[] = {\n";
  for (std::size_t i = 0; i < files.size(); ++i) {
    src << "    {" << c_string(files[i].path) << ", kFile" << i << ", " << files[i].compressed.size() << ", "
        << files[i].original_size << "},\n";
  }
  src << "};\n\nconst std::string_view kScriptHashes[] = {" << c_string(script_hash) << "};\n\n"
      << "const AssetStore kStore{kEntries, kScriptHashes, {}};\n\n}  // namespace\n\n"
      << "const AssetStore& embedded_assets() { return kStore; }\n\n"
      << "std::optional<std::string> asset_lookup(std::string_view path) { return asset_lookup(kStore, path); }\n\n"
      << "}  // namespace velmir\n";

  std::string text = src.str();
  std::error_code ec;
  fs::create_directories(output.parent_path(), ec);
  fs::path tmp = output;
  tmp += ".tmp";
  {
    std::ofstream out(tmp, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out) fail("cannot write " + tmp.string());
  }
  fs::rename(tmp, output, ec);
  if (ec) fail("cannot write " + output.string() + ": " + ec.message());
  return 0;
}
