#include "http/client.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "http/curl_error.h"

namespace pixorra::http {
namespace {

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistDeleter>;

struct MimeDeleter {
  void operator()(curl_mime* mime) const { curl_mime_free(mime); }
};
using Mime = std::unique_ptr<curl_mime, MimeDeleter>;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Url = std::unique_ptr<CURLU, UrlDeleter>;

bool append(Slist& list, const std::string& line) {
  curl_slist* head = curl_slist_append(list.get(), line.c_str());
  if (!head) return false;
  (void)list.release();  // the same list, now one line longer
  list.reset(head);
  return true;
}

// Idle handles kept for their open connections; more than this are closed.
constexpr std::size_t kMaxIdleHandles = 16;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

size_t write_body(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// Keeps the headers of the last response only (redirects and 100-continue
// answers start a new list).
size_t write_header(char* data, size_t size, size_t count, void* target) {
  auto& headers = *static_cast<std::vector<std::pair<std::string, std::string>>*>(target);
  std::string_view line(data, size * count);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    headers.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  return size * count;
}

// Failures that happen while the body is read, after the status line arrived.
bool is_body_failure(CURLcode code) {
  return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_BAD_CONTENT_ENCODING ||
         code == CURLE_WRITE_ERROR || code == CURLE_HTTP2_STREAM || code == CURLE_OPERATION_TIMEDOUT;
}

Result<Mime> build_mime(CURL* handle, const std::vector<MultipartPart>& parts) {
  Mime mime(curl_mime_init(handle));
  if (!mime) return fail(AppError::http("could not build the multipart body"));
  for (const auto& part : parts) {
    curl_mimepart* p = curl_mime_addpart(mime.get());
    if (!p || curl_mime_name(p, part.name.c_str()) != CURLE_OK ||
        curl_mime_data(p, part.data.data(), part.data.size()) != CURLE_OK ||
        (part.file_name && curl_mime_filename(p, part.file_name->c_str()) != CURLE_OK) ||
        (part.content_type && curl_mime_type(p, part.content_type->c_str()) != CURLE_OK))
      return fail(AppError::http("could not build the multipart body"));
  }
  return mime;
}

}  // namespace

struct Client::Pool {
  std::mutex mutex;
  std::vector<EasyHandle> idle;

  EasyHandle take() {
    {
      std::lock_guard lock(mutex);
      if (!idle.empty()) {
        EasyHandle handle = std::move(idle.back());
        idle.pop_back();
        curl_easy_reset(handle.get());
        return handle;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  void give_back(EasyHandle handle) {
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
  }
};

Client::Client(ClientOptions options) : options_(options), pool_(std::make_unique<Pool>()) {
  global_init_once();
}

Client::~Client() = default;

Result<Response> Client::send(const Request& request) const {
  EasyHandle handle = pool_->take();
  if (!handle) return fail(AppError::http("libcurl could not create a transfer"));
  CURL* h = handle.get();

  Response response;
  char error_buffer[CURL_ERROR_SIZE] = {};
  Slist headers;
  for (const auto& header : request.headers()) {
    if (!append(headers, header.name + ": " + header.value))
      return fail(AppError::http("could not build the request headers"));
  }
  // A large body would otherwise wait for "100 Continue" first, and libcurl
  // would label a body without a type of ours as a form.
  bool typed = std::ranges::any_of(request.headers(),
                                   [](const Header& h) { return strcasecmp(h.name.c_str(), "Content-Type") == 0; });
  if (!append(headers, "Expect:") || (!typed && !request.multipart_parts() && !append(headers, "Content-Type:")))
    return fail(AppError::http("could not build the request headers"));

  curl_easy_setopt(h, CURLOPT_URL, request.url().c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl also speaks file://, ftp:// and more: only the web, redirects included.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, 10L);
  if (options_.connect_timeout) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options_.connect_timeout->count()));
  }
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, write_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &response.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, write_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &response.headers);

  Mime mime;
  if (request.multipart_parts()) {
    mime = TRY(build_mime(h, *request.multipart_parts()));
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else if (request.method() != Method::Get) {
    const std::string& body = request.body_bytes();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }
  switch (request.method()) {
    case Method::Get: curl_easy_setopt(h, CURLOPT_HTTPGET, 1L); break;
    case Method::Post: break;
    case Method::Put: curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case Method::Delete: curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  // The handle must not keep pointers into this call's buffers.
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, nullptr);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, nullptr);
  curl_easy_setopt(h, CURLOPT_MIMEPOST, nullptr);
  pool_->give_back(std::move(handle));

  response.status = status;
  if (code != CURLE_OK) {
    bool error_answer = status >= 100 && !(status >= 200 && status <= 399);
    if (!(error_answer && is_body_failure(code))) return fail(curl_error(code, error_buffer, request.url()));
    response.body.clear();
  }
  return response;
}

Result<std::string> Client::download(std::string_view url) const {
  Url parsed(curl_url());
  std::string text(url);
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK)
    return fail(AppError::http("invalid URL for download: " + text));
  char* scheme = nullptr;
  std::string scheme_text;
  if (curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK && scheme) scheme_text = scheme;
  curl_free(scheme);
  if (strcasecmp(scheme_text.c_str(), "http") != 0 && strcasecmp(scheme_text.c_str(), "https") != 0)
    return fail(AppError::http("refused to download from a " + scheme_text + " address: only http and https"));

  Response response = TRY(send(Request::get(text)));
  if (!response.success())
    return fail(AppError::http("HTTP status " + std::to_string(response.status) + " for url (" + text + ")"));
  return std::move(response.body);
}

}  // namespace pixorra::http
