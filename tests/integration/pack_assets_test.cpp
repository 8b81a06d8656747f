// The packer of the front-end build, run as the build runs it: it takes the page, its script and
// stylesheet and the chunks the script loads, and refuses a build with anything it would not serve.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>

#include "support/test_support.h"

#ifndef VELMIR_PACK_ASSETS_BINARY
#define VELMIR_PACK_ASSETS_BINARY ""
#endif

namespace velmir {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

struct Packed {
  int status;
  std::string source;  // the C++ it wrote
  std::string error;
};

Packed pack(const TempDir& dir) {
  const std::string command = std::string("'") + VELMIR_PACK_ASSETS_BINARY + "' '" + (dir / "dist").string() + "' '" +
                              (dir / "out.cpp").string() + "' 2>'" + (dir / "err").string() + "'";
  int status = std::system(command.c_str());
  Packed out{WIFEXITED(status) ? WEXITSTATUS(status) : -1, "", read_file(dir / "err")};
  if (std::filesystem::exists(dir / "out.cpp")) out.source = read_file(dir / "out.cpp");
  return out;
}

// A build as Vite makes it: the page names the script and stylesheet, the script loads one chunk.
void write_build(const TempDir& dir) {
  write_file(dir / "dist/index.html",
             "<script type=\"module\" src=\"./assets/index-Ab_1.js\"></script>"
             "<link rel=\"stylesheet\" href=\"./assets/index-Cd-2.css\">");
  write_file(dir / "dist/assets/index-Ab_1.js", "import('./markdown-Ef3.js');");
  write_file(dir / "dist/assets/index-Cd-2.css", "body{}");
  write_file(dir / "dist/assets/markdown-Ef3.js", "export const md = 1;");
}

TEST(PackAssets, PacksThePageItsScriptStylesheetAndChunks) {
  if (std::string(VELMIR_PACK_ASSETS_BINARY).empty()) GTEST_SKIP() << "built without the window";
  TempDir dir;
  write_build(dir);
  auto out = pack(dir);
  ASSERT_EQ(out.status, 0) << out.error;
  for (const char* path :
       {"\"/index.html\"", "\"/assets/index-Ab_1.js\"", "\"/assets/index-Cd-2.css\"", "\"/assets/markdown-Ef3.js\""}) {
    EXPECT_NE(out.source.find(path), std::string::npos) << path;
  }
  // One script hash, the entry's: the chunks load as the page's own.
  EXPECT_NE(out.source.find("kScriptHashes[] = {\"'sha256-"), std::string::npos);
  EXPECT_EQ(out.source.find("\"'sha256-", out.source.find("kScriptHashes") + 30), std::string::npos);
}

TEST(PackAssets, RefusesABuildWithAFileItWouldNotServe) {
  if (std::string(VELMIR_PACK_ASSETS_BINARY).empty()) GTEST_SKIP() << "built without the window";
  struct Case {
    const char* name;
    const char* file;     // added to a good build
    const char* message;  // in the error
  } cases[] = {
      {"a chunk no script loads", "assets/Orphan-Gh4.js", "no script loads Orphan-Gh4.js"},
      {"a source map", "assets/index-Ab_1.js.map", "unexpected file"},
      {"a chunk named like a path", "assets/-Gh4.js", "unexpected file"},
      {"a second script", "assets/index-Zz9.js", "unexpected file"},
      {"a file beside the page", "favicon.ico", "unexpected file"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    write_build(dir);
    write_file(dir / "dist" / c.file, "x");
    auto out = pack(dir);
    EXPECT_EQ(out.status, 1) << c.name;
    EXPECT_NE(out.error.find(c.message), std::string::npos) << c.name << ": " << out.error;
    EXPECT_FALSE(std::filesystem::exists(dir / "out.cpp")) << c.name;
  }
}

}  // namespace
}  // namespace velmir
