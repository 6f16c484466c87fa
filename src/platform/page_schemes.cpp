#include "platform/page_schemes.h"

#include <gio/gunixinputstream.h>
#include <libsoup/soup.h>

#include "platform/app_config.h"
#include "platform/glib_handles.h"
#include "platform/mime_types.h"
#include "platform/percent.h"
#include "storage/file_io.h"

namespace pixorra::platform {
namespace {

void finish_empty(WebKitURISchemeRequest* request, int status, const char* reason) {
  GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Finishes with `content` through the pacer; the response takes `headers` over.
void finish_stream(WebKitURISchemeRequest* request, GInputStream* content, std::size_t size,
                   std::string_view content_type, SoupMessageHeaders* headers,
                   const std::shared_ptr<PagePacer>& pacer) {
  GObjectPtr<GInputStream> stream(paced_stream_new(content, pacer));
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(size)));
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, std::string_view content_type,
                  SoupMessageHeaders* headers, const std::shared_ptr<PagePacer>& pacer) {
  auto* copy = new std::string(std::move(bytes));
  std::size_t size = copy->size();
  GBytes* body = g_bytes_new_with_free_func(
      copy->data(), size, [](gpointer data) { delete static_cast<std::string*>(data); }, copy);
  GObjectPtr<GInputStream> content(g_memory_input_stream_new_from_bytes(body));
  g_bytes_unref(body);
  finish_stream(request, content.get(), size, content_type, headers, pacer);
}

}  // namespace

void PageSchemes::register_on(WebKitWebContext* web) {
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (auto scheme : {kPageScheme, kAssetScheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(
      web, std::string(kPageScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<PageSchemes*>(data)->serve_page(request); },
      this, nullptr);
  webkit_web_context_register_uri_scheme(
      web, std::string(kAssetScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) {
        static_cast<PageSchemes*>(data)->serve_local_file(request);
      },
      this, nullptr);
}

void PageSchemes::serve_page(WebKitURISchemeRequest* request) {
  const char* path = webkit_uri_scheme_request_get_path(request);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  if (auto kept = replies_->take(path)) {
    soup_message_headers_append(headers, "Cache-Control", "no-store");
    finish_bytes(request, std::move(*kept), "application/json", headers, pacer_);
    return;
  }
  auto asset = assets_.serve(path);
  if (!asset) {
    soup_message_headers_unref(headers);
    finish_empty(request, 404, "Not Found");
    return;
  }
  if (asset->content_type == "text/html") {
    soup_message_headers_append(headers, "Content-Security-Policy",
                                policy_with_script_hashes(policy_, asset->script_hash_sources).c_str());
  }
  finish_bytes(request, std::move(asset->bytes), asset->content_type, headers, pacer_);
}

void PageSchemes::serve_local_file(WebKitURISchemeRequest* request) {
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.starts_with('/')) path.remove_prefix(1);
  auto decoded = percent_decode(path);
  auto decision = decoded ? scope_.check(*decoded) : AssetScope::Decision{AssetScope::Verdict::Refused, {}};
  if (decision.verdict == AssetScope::Verdict::Refused) {
    finish_empty(request, 403, "Forbidden");
    return;
  }
  // Opened here, read elsewhere: a FIFO or device is never opened for reading,
  // and the stream's reads run on GIO's worker threads, never on the main loop.
  std::optional<storage::RegularFile> file;
  if (decision.verdict == AssetScope::Verdict::Allowed) {
    if (auto opened = storage::open_regular_file(decision.resolved)) file = std::move(*opened);
  }
  if (!file) {
    finish_empty(request, 404, "Not Found");
    return;
  }
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", std::string(kPageOrigin).c_str());
  GObjectPtr<GInputStream> content(g_unix_input_stream_new(file->fd.release(), TRUE));
  finish_stream(request, content.get(), file->size, content_type_for_path(decision.resolved.native()), headers, pacer_);
}

}  // namespace pixorra::platform
