/*
 * Serves the front end compiled into the program. asset_lookup scans the store's entries for an
 * exact path and Brotli-decompresses that entry into a buffer sized from its recorded original
 * size. asset_mime_type maps a path's suffix to a Content-Type. content_security_policy joins the
 * store's script hashes, each in the form script_hash_source makes, into one policy header.
 */
#include "web/assets.h"

#include <brotli/decode.h>

#include "base/base64.h"
#include "base/sha256.h"

namespace velmir {

std::optional<std::string> asset_lookup(const AssetStore& store, std::string_view path) {
  for (const auto& e : store.entries) {
    if (e.path != path) continue;
    // The buffer is exactly original_size bytes, so output that would not fit fails the decode. A
    // shorter result fails the size check below. Either way a damaged entry yields nothing rather
    // than a cut-off file.
    std::string out(e.original_size, '\0');
    std::size_t out_size = out.size();
    auto rc = BrotliDecoderDecompress(e.size, e.data, &out_size, reinterpret_cast<std::uint8_t*>(out.data()));
    if (rc != BROTLI_DECODER_RESULT_SUCCESS || out_size != e.original_size) return std::nullopt;
    return out;
  }
  return std::nullopt;
}

std::string_view asset_mime_type(std::string_view path) {
  struct Kind {
    std::string_view ext, mime;
  };
  static constexpr Kind kKinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".woff2", "font/woff2"},
      {".json", "application/json"},
  };
  // Suffixes are compared in table order and case matters, so "/a.JS" falls through to
  // application/octet-stream.
  for (const auto& k : kKinds) {
    if (path.size() >= k.ext.size() && path.substr(path.size() - k.ext.size()) == k.ext) return k.mime;
  }
  return "application/octet-stream";
}

std::string content_security_policy(const AssetStore& store) {
  std::string scripts = "'self'";
  for (auto h : store.script_hashes) {
    scripts += ' ';
    scripts += h;
  }
  // The .vue templates are compiled to render functions when the page is built and the page carries
  // Vue's runtime without its compiler, so nothing needs 'unsafe-eval': text the agent prints cannot
  // become code.
  return "default-src 'none'; script-src " + scripts +
         "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; "
         "connect-src 'self'; frame-src 'none'; object-src 'none'; base-uri 'none'; form-action 'none'";
}

std::string script_hash_source(std::string_view bytes) {
  auto digest = sha256(bytes);
  auto b64 = base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
  return "'sha256-" + b64 + "'";
}

}  // namespace velmir
