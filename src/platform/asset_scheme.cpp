/*
 * Answers requests on the velmir scheme from the embedded asset store. serve is registered as the
 * scheme handler with the AppContext as its data. It looks up the request path and finishes the
 * request with the asset and its MIME type, or with a plain-text 404. Every response, the 404
 * included, carries the context's content security policy, nosniff and no-cache, in headers that
 * repeat the content type.
 */
#include "platform/asset_scheme.h"

#include <libsoup/soup.h>

#include <string>

#include "base/text.h"
#include "core/logging.h"
#include "platform/glib_ptr.h"
#include "web/page_rules.h"

namespace velmir {
namespace {

// The bytes are moved to the heap and owned by the GBytes, whose free function deletes the string,
// so the stream reads them after respond returns without a copy; the wrapper drops its reference
// once the stream has taken one.
GObjectPtr<GInputStream> stream_of(std::string bytes) {
  auto* heap = new std::string(std::move(bytes));
  GBytesPtr data(g_bytes_new_with_free_func(
      heap->data(), heap->size(), [](gpointer p) { delete static_cast<std::string*>(p); }, heap));
  return GObjectPtr<GInputStream>(g_memory_input_stream_new_from_bytes(data.get()));
}

void respond(WebKitURISchemeRequest* request, int status, const char* reason, std::string_view mime, std::string body,
             const std::string& csp) {
  // The size is read before the body is moved into the stream.
  const auto size = static_cast<gint64>(body.size());
  GObjectPtr<GInputStream> stream = stream_of(std::move(body));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), size));
  webkit_uri_scheme_response_set_status(response.get(), static_cast<guint>(status), reason);
  std::string content_type(mime);
  webkit_uri_scheme_response_set_content_type(response.get(), content_type.c_str());
  // Setting headers drops the content type given above, so it goes into the headers as well. The
  // response takes the headers over.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", content_type.c_str());
  soup_message_headers_replace(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_replace(headers, "Content-Security-Policy", csp.c_str());
  soup_message_headers_replace(headers, "Cache-Control", "no-cache");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const AppContext*>(data);
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const char* path = webkit_uri_scheme_request_get_path(request);
  std::string_view text = uri ? uri : "";
  std::optional<std::string> body;
  // Only URIs that start with kAppOrigin are looked up; another host under the scheme, or a
  // missing path, gets the 404.
  if (text.starts_with(kAppOrigin) && path) body = asset_lookup(*context.assets, path);
  if (!body) {
    lib_log().debug("No embedded asset for {}", quoted_form(text));
    respond(request, 404, "Not Found", "text/plain; charset=utf-8", "Not Found", context.content_security_policy);
    return;
  }
  // The MIME type comes from the request path, not from the content.
  respond(request, 200, "OK", asset_mime_type(path), std::move(*body), context.content_security_policy);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const AppContext& context) {
  // The context goes in as user data with no destroy function, which is why it must outlive the
  // web context; the const_cast only fits the gpointer parameter, since serve only reads it.
  webkit_web_context_register_uri_scheme(web_context, "velmir", serve, const_cast<AppContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, "velmir");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "velmir");
}

}  // namespace velmir
