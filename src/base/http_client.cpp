/*
 * Wraps one reusable libcurl easy handle in a blocking HTTP(S) client for HEAD, size-capped text
 * GETs and streamed GETs. The constructor sets the options shared by all requests. perform() adds
 * the per-request URL, method and redirect schemes, then runs the transfer. A per-request Transfer
 * receives libcurl's header and body callbacks and records the latest header block. Before the
 * first body byte, or when the transfer ends without one, the Transfer reports the response head.
 * perform() sorts the outcome into success, a stop asked for by a callback, or an HttpFailure.
 */
#include "base/http_client.h"

#include <curl/curl.h>

#include <mutex>

namespace velmir {
namespace {

CURL* handle(void* p) { return static_cast<CURL*>(p); }

// Folds only ASCII A–Z; other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i] >= 'A' && a[i] <= 'Z' ? static_cast<char>(a[i] - 'A' + 'a') : a[i];
    char y = b[i] >= 'A' && b[i] <= 'Z' ? static_cast<char>(b[i] - 'A' + 'a') : b[i];
    if (x != y) return false;
  }
  return true;
}

// Trailing CR and LF are dropped as well as blanks, because libcurl hands each header line over
// with its line ending.
std::string_view trim_blanks(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// Timeouts count as io, so HttpFailure::transient() treats them as worth retrying;
// CURLE_HTTP_RETURNED_ERROR comes from CURLOPT_FAILONERROR.
HttpFailure::Kind kind_of(CURLcode code) {
  switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST: return HttpFailure::Kind::name_lookup;
    case CURLE_COULDNT_CONNECT:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION: return HttpFailure::Kind::connect;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT: return HttpFailure::Kind::io;
    case CURLE_HTTP_RETURNED_ERROR: return HttpFailure::Kind::status;
    default: return HttpFailure::Kind::other;
  }
}

}  // namespace

const char* redirect_protocols(std::string_view url) {
  // Schemes are case-insensitive: "HTTPS://" is https too.
  return url.size() >= 8 && iequals(url.substr(0, 8), "https://") ? "https" : "http,https";
}

uint64_t parse_content_length(const std::optional<std::string>& value) {
  if (!value) return 0;
  std::string_view v = *value;
  if (!v.empty() && v.front() == '+') v.remove_prefix(1);
  if (v.empty()) return 0;
  uint64_t n = 0;
  for (char c : v) {
    if (c < '0' || c > '9') return 0;
    uint64_t digit = static_cast<uint64_t>(c - '0');
    // Overflow guard before multiplying: with UINT64_MAX = 18446744073709551615, the 20-digit
    // value itself passes, since n = 1844674407370955161 is not above (UINT64_MAX - 5) / 10. Any
    // further digit fails the check and yields 0.
    if (n > (UINT64_MAX - digit) / 10) return 0;
    n = n * 10 + digit;
  }
  return n;
}

// Per-request state reached from libcurl through HEADERDATA/WRITEDATA. The callback pointers are
// borrowed and must outlive perform().
struct HttpClient::Transfer {
  CURL* curl = nullptr;
  const std::function<bool(const HttpResponseHead&)>* on_response = nullptr;
  const std::function<bool(std::string_view)>* on_piece = nullptr;
  // Of the latest header block: redirects and interim responses each start a new one.
  std::string status_line;
  std::optional<std::string> content_length;
  bool block_complete = false;
  bool response_started = false;
  bool stopped = false;

  // Reads the status of the response libcurl ended on and pairs it with that block's
  // Content-Length. Having no on_response counts as agreement to continue.
  bool start_response() {
    response_started = true;
    HttpResponseHead head;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &head.status);
    head.content_length = content_length;
    return !on_response || (*on_response)(head);
  }

  // Called once per header line, including each status line and the blank line closing a block. A
  // new "HTTP/" line forgets the previous block, so a redirect's Content-Length is never reported.
  // Returning n keeps the transfer going.
  static size_t on_header(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    std::string_view line = trim_blanks(std::string_view(data, n));
    if (line.starts_with("HTTP/")) {
      t->status_line = line;
      t->content_length.reset();
      t->block_complete = false;
    } else if (line.empty()) {
      t->block_complete = true;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      if (iequals(trim_blanks(line.substr(0, colon)), "content-length"))
        t->content_length = std::string(trim_blanks(line.substr(colon + 1)));
    }
    return n;
  }

  // The first body piece triggers start_response. Returning 0 instead of n makes libcurl abort
  // with a write error, and stopped marks that abort as the callbacks' choice.
  static size_t on_body(char* data, size_t size, size_t count, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t n = size * count;
    if (!t->response_started && !t->start_response()) {
      t->stopped = true;
      return 0;
    }
    if (t->on_piece && !(*t->on_piece)(std::string_view(data, n))) {
      t->stopped = true;
      return 0;
    }
    return n;
  }
};

HttpClient::HttpClient(const std::vector<std::string>& headers, const HttpLimits& limits)
    : curl_(nullptr), header_list_(nullptr) {
  static std::once_flag global_init;
  // curl_global_init is not thread-safe, so it runs once per process, before any handle is made.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* c = curl_easy_init();
  curl_ = c;
  // On failure curl_ stays null, and every later perform() reports it.
  if (!c) return;
  curl_slist* list = nullptr;
  // libcurl keeps only a pointer to this list, so it lives until the destructor frees it.
  for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
  header_list_ = list;
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list);
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  // A status of 400 or more ends the transfer with CURLE_HTTP_RETURNED_ERROR before any body
  // reaches on_body.
  curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  // Bounds the size of each body piece passed to on_piece.
  curl_easy_setopt(c, CURLOPT_BUFFERSIZE, 65536L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &Transfer::on_header);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &Transfer::on_body);
  if (!limits.ca_file.empty()) curl_easy_setopt(c, CURLOPT_CAINFO, limits.ca_file.c_str());
  if (limits.connect.count() > 0)
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  if (limits.read.count() > 0) {
    // Under one byte a second for the whole window means nothing arrived: a read that waited too long.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    // The transfer aborts when fewer than 1 byte per second arrives for limits.read seconds.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(limits.read.count()));
  }
}

HttpClient::~HttpClient() {
  if (curl_) curl_easy_cleanup(handle(curl_));
  if (header_list_) curl_slist_free_all(static_cast<curl_slist*>(header_list_));
}

Status<HttpClient::StreamError> HttpClient::perform(const std::string& url, bool head_only, Transfer& t) {
  CURL* c = handle(curl_);
  if (!c) return Err{StreamError{false, false, {HttpFailure::Kind::other, "the HTTP client could not be initialised"}}};
  t.curl = c;
  // Lives on this stack frame only, so the handle's pointer to it is cleared right after the
  // transfer.
  char errbuf[CURL_ERROR_SIZE] = {0};
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, redirect_protocols(url));
  // HTTPGET also undoes a NOBODY left on the reused handle by an earlier head().
  if (head_only) curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  else curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
  CURLcode code = curl_easy_perform(c);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);

  // When the body is empty or no body was requested, on_body never ran, so the head is reported
  // here and on_response still runs once.
  if (code == CURLE_OK) {
    if (!t.response_started && !t.start_response()) return Err{StreamError{true, true, {}}};
    return Unit{};
  }
  // A callback returned false; the failure stays empty.
  if (t.stopped) return Err{StreamError{t.response_started, true, {}}};

  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  // A success response whose headers all arrived counts as started even when its body failed before the
  // first byte.
  bool arrived = t.response_started ||
                 (t.block_complete && status >= 200 && status < 300 && code != CURLE_HTTP_RETURNED_ERROR);
  // Reports the head before the body error, so callers see on_response ran and in_body is true.
  if (arrived && !t.response_started && !t.start_response()) return Err{StreamError{true, true, {}}};

  HttpFailure failure{kind_of(code), {}};
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    std::string_view line = t.status_line;
    size_t space = line.find(' ');
    // For "HTTP/1.1 404 Not Found" this gives "404 Not Found". Without a space in the status line,
    // the numeric status is used.
    std::string reason = space == std::string_view::npos ? std::to_string(status) : std::string(line.substr(space + 1));
    failure.description = "HTTP status " + reason + " for url (" + url + ")";
  } else {
    failure.description = curl_easy_strerror(code);
    if (errbuf[0]) failure.description += std::string(": ") + errbuf;
  }
  return Err{StreamError{arrived, false, std::move(failure)}};
}

// With NOBODY set, on_body never runs, so the head comes from the start_response call after a
// successful transfer.
Result<HttpResponseHead, HttpFailure> HttpClient::head(const std::string& url) {
  HttpResponseHead head;
  std::function<bool(const HttpResponseHead&)> keep = [&](const HttpResponseHead& h) {
    head = h;
    return true;
  };
  Transfer t;
  t.on_response = &keep;
  auto done = perform(url, true, t);
  if (!done) return Err{done.take_error().failure};
  return head;
}

Result<std::string, HttpFailure> HttpClient::get_text(const std::string& url, size_t max_bytes) {
  std::string body;
  bool too_large = false;
  std::function<bool(const HttpResponseHead&)> check = [&](const HttpResponseHead& head) {
    // An announced length over the cap stops before any body arrives; a missing or malformed
    // length parses as 0 and passes.
    too_large = parse_content_length(head.content_length) > max_bytes;
    return !too_large;
  };
  std::function<bool(std::string_view)> append = [&](std::string_view piece) {
    // body.size() never exceeds max_bytes, so the subtraction cannot wrap. With max 10, body 6 and
    // a 5-byte piece, 5 > 4 stops the read.
    too_large = piece.size() > max_bytes - body.size();
    if (!too_large) body.append(piece);
    return !too_large;
  };
  Transfer t;
  t.on_response = &check;
  t.on_piece = &append;
  auto done = perform(url, false, t);
  // Checked before done, because a callback stop carries an empty failure.
  if (too_large)
    return Err{HttpFailure{HttpFailure::Kind::too_large,
                           "the answer is larger than the " + std::to_string(max_bytes) + " bytes it may have"}};
  if (!done) return Err{done.take_error().failure};
  return body;
}

Status<HttpClient::StreamError> HttpClient::get_stream(const std::string& url,
                                                       const std::function<bool(const HttpResponseHead&)>& on_response,
                                                       const std::function<bool(std::string_view)>& on_piece) {
  Transfer t;
  t.on_response = &on_response;
  t.on_piece = &on_piece;
  // The callbacks are referenced only for the duration of this call.
  return perform(url, false, t);
}

}  // namespace velmir
