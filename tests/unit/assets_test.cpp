// The embedded front end: hashing and encoding against known vectors, the lookup over a store made
// here, and the store compiled into the program.
#include "web/assets.h"

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "base/base64.h"
#include "base/sha256.h"

namespace velmir {
namespace {

// Each of the 32 digest bytes becomes two lowercase hex digits, high nibble first, so the result
// is always 64 characters long. For example, byte 0xa5 gives kDigits[10] = 'a' and then kDigits[5]
// = '5'. Lowercase digits are needed because the expected digests below are written in lowercase.
std::string hex(const std::array<std::uint8_t, 32>& digest) {
  static const char* kDigits = "0123456789abcdef";
  std::string out;
  for (auto b : digest) out += {kDigits[b >> 4], kDigits[b & 15]};
  return out;
}

// The repeated-'a' lengths 55, 56, 63, 64 and 119 sit on either side of the 64-byte block edge.
// The million-byte input runs the compression loop through many blocks, and the last case feeds in
// multi-byte UTF-8.
TEST(Sha256, KnownVectors) {
  struct Case {
    std::string input;
    const char* digest;
  } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // Around the block boundary the length field moves into a second padding block.
      {std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
      {std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
      {std::string(63, 'a'), "7d3e74a05d7db15bce4ad9ec0658ea98e3f06eeecf16b4c6fff2da457ddc2f34"},
      {std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
      {std::string(119, 'a'), "31eba51c313a5c08226adf18d4a359cfdfd8d2e816b13f4af952f7ea6584dcfb"},
      {std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      {"Velmir 桌面", "8c72e04cf6915a1655a06eacf668bd5a7163fd956d1650444b6b1eb88c0526d9"},
  };
  // Only the input length is streamed on failure, because printing the million-byte input would
  // flood the log.
  for (const auto& c : cases) EXPECT_EQ(hex(sha256(c.input)), c.digest) << "length " << c.input.size();
}

// Each extra input byte cycles the padding. One leftover byte gives two '=', two give one, and
// three give none. "foob" starts the cycle again after a full group.
TEST(Base64, KnownVectors) {
  struct Case {
    std::string input;
    const char* encoded;
  } cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xff\xfe\x00\x3e\x3f", 5), "//4APj8="},  // high bytes, a NUL, the last two letters
  };
  for (const auto& c : cases) EXPECT_EQ(base64_encode(c.input), c.encoded) << c.input;
}

// The source is the base64 of the raw 32-byte digest, not of its hex text. It is wrapped in single
// quotes with a sha256- prefix, the form a policy's script-src list accepts.
TEST(ScriptHash, IsQuotedSha256InBase64) {
  EXPECT_EQ(script_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
  EXPECT_EQ(script_hash_source("abc"), "'sha256-ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0='");
}

// The buffer is sized to the encoder's worst case plus slack, so compression cannot run out of
// room. The size is passed in as the capacity and comes back as the bytes written, which the
// resize then keeps. Quality 11 and window 22 are Brotli's own parameters. EXPECT rather than
// ASSERT is used because the helper returns a value.
std::vector<unsigned char> brotli(const std::string& text) {
  std::vector<unsigned char> out(BrotliEncoderMaxCompressedSize(text.size()) + 16);
  std::size_t size = out.size();
  EXPECT_TRUE(BrotliEncoderCompress(11, 22, BROTLI_MODE_GENERIC, text.size(),
                                    reinterpret_cast<const std::uint8_t*>(text.data()), &size, out.data()));
  out.resize(size);
  return out;
}

TEST(AssetLookup, FindsOnlyExactPathsAndRefusesDamagedData) {
  const std::string page = "<!doctype html><title>Velmir</title>";
  // The long run of 'x' makes the compressed form smaller than the text, and the UTF-8 tail must
  // come back byte for byte.
  const std::string script = std::string(5000, 'x') + "console.log('桌面')";
  auto page_z = brotli(page);
  auto script_z = brotli(script);
  auto cut = script_z;
  // Halving the compressed bytes leaves a stream that cannot finish decoding.
  cut.resize(cut.size() / 2);
  // Each entry pairs a compressed buffer and its length with the expected decompressed length. The
  // wrong-size entry claims one byte fewer than its data really expands to.
  const AssetEntry entries[] = {
      {"/index.html", page_z.data(), page_z.size(), page.size()},
      {"/assets/index-AbC_1-x9.js", script_z.data(), script_z.size(), script.size()},
      {"/assets/truncated.js", cut.data(), cut.size(), script.size()},
      {"/assets/wrong-size.js", script_z.data(), script_z.size(), script.size() - 1},
  };
  // Only the entries are filled in; both hash lists stay empty.
  AssetStore store{entries, {}, {}};

  EXPECT_EQ(asset_lookup(store, "/index.html"), page);
  EXPECT_EQ(asset_lookup(store, "/assets/index-AbC_1-x9.js"), script);
  // Lookup does no normalising. Case, leading or trailing slashes, dot segments and a query string
  // all miss. The damaged entries give nullopt rather than partial text.
  for (const char* missing : {"/", "", "index.html", "/INDEX.HTML", "/index.html/", "/assets/", "/../index.html",
                              "/assets/index-AbC_1-x9.js?x", "/assets/truncated.js", "/assets/wrong-size.js"}) {
    EXPECT_EQ(asset_lookup(store, missing), std::nullopt) << missing;
  }
}

TEST(AssetServing, MimeTypesAndPolicy) {
  EXPECT_EQ(asset_mime_type("/index.html"), "text/html; charset=utf-8");
  EXPECT_EQ(asset_mime_type("/assets/index-a.js"), "text/javascript; charset=utf-8");
  EXPECT_EQ(asset_mime_type("/assets/index-a.css"), "text/css; charset=utf-8");
  // Only a real ".js" ending counts; "-js" falls back to the generic binary type.
  EXPECT_EQ(asset_mime_type("/assets/index-js"), "application/octet-stream");

  const std::string_view hashes[] = {"'sha256-abc='"};
  AssetStore store{{}, hashes, {}};
  const std::string policy = content_security_policy(store);
  EXPECT_EQ(policy,
            "default-src 'none'; script-src 'self' 'sha256-abc='; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data:; font-src 'self' data:; connect-src 'self'; frame-src 'none'; object-src 'none'; "
            "base-uri 'none'; form-action 'none'");
  // Nothing lets the page turn text into code, whatever else the policy comes to say.
  for (std::string_view loophole : {"unsafe-eval", "wasm-unsafe-eval", "unsafe-hashes"}) {
    EXPECT_EQ(policy.find(loophole), std::string::npos) << loophole;
  }
  // The check is limited to the script-src directive, up to its semicolon. style-src does carry
  // 'unsafe-inline', so searching the whole policy would fail.
  auto scripts = policy.substr(policy.find("script-src"));
  EXPECT_EQ(scripts.substr(0, scripts.find(';')).find("unsafe-inline"), std::string::npos);
}

#ifdef VELMIR_HAVE_EMBEDDED_ASSETS
TEST(EmbeddedAssets, HoldsEveryFileOfTheBuildWithTheScriptHash) {
  const AssetStore& store = embedded_assets();
  EXPECT_TRUE(store.page_hashes.empty());
  ASSERT_EQ(store.script_hashes.size(), 1u);

  std::string js_path, css_path;
  std::vector<std::string> chunks;  // loaded by the script on first use
  for (const auto& e : store.entries) {
    // The one-argument lookup reads the store compiled into the program.
    auto bytes = asset_lookup(e.path);
    ASSERT_TRUE(bytes) << e.path;
    EXPECT_EQ(bytes->size(), e.original_size) << e.path;
    // Every embedded file must actually shrink when compressed.
    EXPECT_LT(e.size, e.original_size) << e.path;
    // The index- script and stylesheet are the page's entry files. Any other .js under /assets/ is
    // counted as a chunk.
    if (e.path.starts_with("/assets/index-") && e.path.ends_with(".js")) js_path = e.path;
    else if (e.path.starts_with("/assets/index-") && e.path.ends_with(".css")) css_path = e.path;
    else if (e.path.starts_with("/assets/") && e.path.ends_with(".js")) chunks.emplace_back(e.path);
  }
  ASSERT_FALSE(js_path.empty());
  ASSERT_FALSE(css_path.empty());
  // The store holds /index.html, the entry script, the stylesheet and the chunks, and nothing
  // else. A second index- script would overwrite js_path and break this count.
  EXPECT_EQ(store.entries.size(), 3 + chunks.size());
  // Only the script the page names is admitted by its hash; the chunks load as the page's own.
  EXPECT_EQ(script_hash_source(*asset_lookup(js_path)), store.script_hashes[0]);

  // The page names exactly the script and stylesheet the store carries, and a script names each chunk.
  auto page = asset_lookup("/index.html");
  ASSERT_TRUE(page);
  // The page refers to its files relative to itself, as "./assets/...".
  EXPECT_NE(page->find("." + js_path), std::string::npos);
  EXPECT_NE(page->find("." + css_path), std::string::npos);
  std::string scripts = *asset_lookup(js_path);
  for (const auto& c : chunks) scripts += *asset_lookup(c);
  // substr(8) drops "/assets/". Each chunk must therefore be named as "./file" by the entry script
  // or by another chunk.
  for (const auto& c : chunks) EXPECT_NE(scripts.find("./" + c.substr(8)), std::string::npos) << c;
  EXPECT_EQ(asset_lookup("/"), std::nullopt);
  EXPECT_EQ(asset_lookup("/favicon.ico"), std::nullopt);

  // Every file the front-end build made is in the store.
  const std::filesystem::path dist = VELMIR_BINARY_DIR "/ui-dist/assets";
  // The directory is checked only when the front-end output exists at test time; otherwise the
  // check is skipped.
  if (std::filesystem::is_directory(dist)) {
    for (const auto& f : std::filesystem::directory_iterator(dist)) {
      EXPECT_TRUE(asset_lookup("/assets/" + f.path().filename().string())) << f.path();
    }
  }
}
#endif

}  // namespace
}  // namespace velmir
