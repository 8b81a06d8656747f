#pragma once
// A small blocking HTTP(S) client over one libcurl handle, reused for every request made through it
// (so one command's requests share connections). Not thread-safe: one client per command.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace velmir {

struct HttpLimits {
  std::chrono::milliseconds connect{0};  // 0: libcurl's default
  std::chrono::seconds read{0};          // longest wait for any data; 0: none
  std::string ca_file;                   // roots a TLS peer is checked against; empty: the system's
};

// Schemes a request that starts at `url` may be redirected to: an https request stays on https, so a
// hostile or hijacked redirect cannot move it to plain http; a plain http request (a local test source)
// may go to either.
const char* redirect_protocols(std::string_view url);

struct HttpFailure {
  enum class Kind { name_lookup, connect, io, status, too_large, other };
  Kind kind = Kind::other;
  std::string description;
  // Failures that another attempt at the same address may not meet again.
  bool transient() const { return kind == Kind::name_lookup || kind == Kind::connect || kind == Kind::io; }
};

struct HttpResponseHead {
  long status = 0;
  std::optional<std::string> content_length;  // the raw header value of the final response
};

// The value of a Content-Length header: unsigned decimal with an optional "+"; 0 when missing, malformed
// or beyond 64 bits.
uint64_t parse_content_length(const std::optional<std::string>& value);

class HttpClient {
 public:
  // headers: "Name: value" lines sent with every request.
  HttpClient(const std::vector<std::string>& headers, const HttpLimits& limits);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // A status of 400 or more is a failure.
  Result<HttpResponseHead, HttpFailure> head(const std::string& url);
  // A body longer than max_bytes (announced or received) is a failure of kind too_large; reading stops
  // there.
  Result<std::string, HttpFailure> get_text(const std::string& url, size_t max_bytes);

  struct StreamError {
    bool in_body = false;  // the response arrived (on_response ran) and its body then failed
    bool stopped = false;  // a callback asked to stop; failure is then meaningless
    HttpFailure failure;
  };
  // Streams a GET. on_response runs once when a response below 400 has arrived (also for an empty body),
  // on_piece for every piece of the body as received (at most 64 KiB). Either returns false to stop.
  Status<StreamError> get_stream(const std::string& url,
                                 const std::function<bool(const HttpResponseHead&)>& on_response,
                                 const std::function<bool(std::string_view)>& on_piece);

 private:
  struct Transfer;
  Status<StreamError> perform(const std::string& url, bool head_only, Transfer& t);

  void* curl_;
  void* header_list_;
};

}  // namespace velmir
