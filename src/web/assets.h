#pragma once
// The front end compiled into the program: three Brotli-compressed files and the hash of the script
// bundle for the page's content security policy. The table is generated at build time.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velmir {

struct AssetEntry {
  std::string_view path;  // "/index.html", "/assets/index-<hash>.js"
  const unsigned char* data;
  std::size_t size;           // stored (compressed) bytes
  std::size_t original_size;  // bytes after decompression
};

struct PageHashes {
  std::string_view page;
  std::span<const std::string_view> hashes;
};

struct AssetStore {
  std::span<const AssetEntry> entries;
  std::span<const std::string_view> script_hashes;  // "'sha256-<base64>'"
  std::span<const PageHashes> page_hashes;          // per page; empty in this build
};

// The store compiled into the program, and lookup in it (both defined by the generated source).
const AssetStore& embedded_assets();
std::optional<std::string> asset_lookup(std::string_view path);

// The decompressed bytes of `path`, or nothing when the store holds no such path (or its bytes are
// damaged).
std::optional<std::string> asset_lookup(const AssetStore& store, std::string_view path);

// The Content-Type a served file gets, from its extension.
std::string_view asset_mime_type(std::string_view path);

// The policy sent with every served file: our own origin only, plus the bundle's hash.
std::string content_security_policy(const AssetStore& store);

// "'sha256-<base64>'" of the given bytes.
std::string script_hash_source(std::string_view bytes);

}  // namespace velmir
