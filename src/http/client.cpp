#include "http/client.h"

#include <curl/curl.h>
#include <strings.h>

#include <algorithm>
#include <mutex>
#include <vector>

#include "http/curl_error.h"
#include "http/service_origins.h"

namespace pixorra::http {
namespace {

using Clock = std::chrono::steady_clock;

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
// A call follows at most this many redirects, as libcurl would.
constexpr int kMaxRedirects = 10;
// Where a download may go, for the refusals.
constexpr const char kOutsideOnly[] = "only https addresses outside this machine and its network, or the service's own";
// Response headers are held in memory too; no real answer comes near this.
constexpr std::uint64_t kMaxHeaderBytes = 1 << 20;

void global_init_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

using Headers = std::vector<std::pair<std::string, std::string>>;

// One transfer's state, shared with libcurl's callbacks. The callbacks never
// throw: an allocation that fails inside one ends the transfer instead.
struct Transfer {
  enum class Stop { None, Stalled, TooLarge, HeadersTooLarge, OutOfMemory, SinkRefused };

  CURL* handle = nullptr;
  std::chrono::milliseconds stall{0};
  std::uint64_t max_bytes = 0;     // of a body streamed to the sink, or held without one
  std::uint64_t max_held = 0;      // of a body held beside a sink
  std::string* body = nullptr;     // the body, held whole; none: dropped unless streamed
  const BodySink* sink = nullptr;  // a 2xx body, streamed
  Headers* headers = nullptr;

  Stop stop = Stop::None;
  bool first_piece = true;
  bool to_sink = false;
  std::uint64_t limit = 0;  // of the body of the answer being read
  std::uint64_t received = 0;
  std::uint64_t header_bytes = 0;
  bool connected = false;
  curl_off_t moved_down = 0, moved_up = 0;
  Clock::time_point last_moved = Clock::now();

  size_t end(Stop reason) {
    stop = reason;
    return 0;  // fewer bytes than offered: libcurl ends the transfer
  }
};

bool is_success(long status) {
  return status >= 200 && status <= 299;
}

size_t on_body(char* data, size_t size, size_t count, void* target) noexcept {
  auto& t = *static_cast<Transfer*>(target);
  const size_t length = size * count;
  if (t.first_piece) {
    t.first_piece = false;
    long status = 0;
    curl_easy_getinfo(t.handle, CURLINFO_RESPONSE_CODE, &status);
    t.to_sink = t.sink && is_success(status);
    t.limit = t.sink && t.body && !t.to_sink ? t.max_held : t.max_bytes;
    curl_off_t announced = -1;
    curl_easy_getinfo(t.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &announced);
    if (announced > 0 && static_cast<std::uint64_t>(announced) > t.limit) return t.end(Transfer::Stop::TooLarge);
  }
  if (length > t.limit - t.received) return t.end(Transfer::Stop::TooLarge);
  t.received += length;
  if (t.to_sink) {
    if (!(*t.sink)(std::string_view(data, length))) return t.end(Transfer::Stop::SinkRefused);
    return length;
  }
  if (!t.body) return length;  // a body that is not the download is dropped
  try {
    t.body->append(data, length);
  } catch (...) {
    return t.end(Transfer::Stop::OutOfMemory);
  }
  return length;
}

// Keeps the headers of the last response only (redirects and 100-continue
// answers start a new list).
size_t on_header(char* data, size_t size, size_t count, void* target) noexcept {
  auto& t = *static_cast<Transfer*>(target);
  const size_t length = size * count;
  t.header_bytes += length;
  if (t.header_bytes > kMaxHeaderBytes) return t.end(Transfer::Stop::HeadersTooLarge);
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  try {
    if (line.starts_with("HTTP/")) {
      t.headers->clear();
      t.first_piece = true;  // the body of this response is still to come
    } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
      std::string_view value = line.substr(colon + 1);
      while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
      t.headers->emplace_back(std::string(line.substr(0, colon)), std::string(value));
    }
  } catch (...) {
    return t.end(Transfer::Stop::OutOfMemory);
  }
  return length;
}

// Called once the connection is up (TLS included), just before the request goes out.
int on_connected(void* target, char*, char*, int, int) noexcept {
  auto& t = *static_cast<Transfer*>(target);
  t.connected = true;
  t.last_moved = Clock::now();
  return CURL_PREREQFUNC_OK;
}

// The stall limit: from the connection on, a time without a byte either way.
int on_progress(void* target, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) noexcept {
  auto& t = *static_cast<Transfer*>(target);
  const auto now = Clock::now();
  if (!t.connected || down != t.moved_down || up != t.moved_up) {
    t.moved_down = down;
    t.moved_up = up;
    t.last_moved = now;
    return 0;
  }
  if (now - t.last_moved < t.stall) return 0;
  t.stop = Transfer::Stop::Stalled;
  return 1;
}

// Failures that happen while the body is read, after the status line arrived.
bool is_body_failure(CURLcode code) {
  return code == CURLE_PARTIAL_FILE || code == CURLE_RECV_ERROR || code == CURLE_BAD_CONTENT_ENCODING ||
         code == CURLE_WRITE_ERROR || code == CURLE_HTTP2_STREAM || code == CURLE_OPERATION_TIMEDOUT ||
         code == CURLE_ABORTED_BY_CALLBACK;
}

std::string describe_duration(std::chrono::milliseconds duration) {
  if (duration.count() % 1000 == 0) return std::to_string(duration.count() / 1000) + " s";
  return std::to_string(duration.count()) + " ms";
}

std::string describe_size(std::uint64_t bytes) {
  if (bytes % (1 << 20) == 0) return std::to_string(bytes >> 20) + " MiB";
  return std::to_string(bytes) + " bytes";
}

AppError transfer_error(CURLcode code, const char* error_buffer, const Transfer& t, std::string_view url) {
  switch (t.stop) {
    case Transfer::Stop::Stalled:
      return curl_error(code, "the transfer stalled: no data for " + describe_duration(t.stall), url);
    case Transfer::Stop::TooLarge:
      return curl_error(code, "the answer is larger than the limit of " + describe_size(t.limit), url);
    case Transfer::Stop::HeadersTooLarge:
      return curl_error(code, "the answer's headers are larger than " + describe_size(kMaxHeaderBytes), url);
    case Transfer::Stop::OutOfMemory: return curl_error(code, "out of memory while reading the answer", url);
    case Transfer::Stop::SinkRefused: return curl_error(code, "the downloaded data could not be kept", url);
    case Transfer::Stop::None: break;
  }
  return curl_error(code, error_buffer, url);
}

// What every transfer shares: web schemes only, the limits, the callbacks.
void configure(CURL* h, Transfer& t, const TimeLimits& limits, char* error_buffer) {
  t.handle = h;
  t.stall = limits.stall;
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_buffer);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  // libcurl also speaks file://, ftp:// and more: only the web, redirects included.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect.count()));
  curl_easy_setopt(h, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(h, CURLOPT_XFERINFOFUNCTION, on_progress);
  curl_easy_setopt(h, CURLOPT_XFERINFODATA, &t);
  curl_easy_setopt(h, CURLOPT_PREREQFUNCTION, on_connected);
  curl_easy_setopt(h, CURLOPT_PREREQDATA, &t);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &t);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &t);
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

bool is_redirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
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
        return handle;
      }
    }
    return EasyHandle(curl_easy_init());
  }

  // The handle must not keep pointers into the finished call's buffers; its
  // open connections stay for the next call.
  void give_back(EasyHandle handle) {
    curl_easy_reset(handle.get());
    std::lock_guard lock(mutex);
    if (idle.size() < kMaxIdleHandles) idle.push_back(std::move(handle));
  }
};

Client::Client(ClientOptions options) : options_(options), pool_(std::make_unique<Pool>()) {
  global_init_once();
}

Client::~Client() = default;

Result<Response> Client::send(const Request& request) const {
  return exchange(request, nullptr);
}

Result<Response> Client::send(const Request& request, const BodySink& sink) const {
  return exchange(request, &sink);
}

Result<Response> Client::exchange(const Request& request, const BodySink* sink) const {
  // Redirects are followed here, hop by hop, so that each target is judged
  // before anything is sent to it: the request (its credentials, the user's
  // words) may move within its origin, never to another one.
  std::string url = request.url();
  Method method = request.method();
  for (int hop = 0;; ++hop) {
    std::string location;
    auto response = TRY(perform(request, url, method, sink, location));
    if (!is_redirect(response.status) || location.empty()) return response;
    if (!same_origin(location, url)) {
      return fail(AppError::http("refused to follow the redirect of a " + std::string(method_name(method)) +
                                 " from url (" + url + ") to " + location + ": another origin"));
    }
    if (hop == kMaxRedirects) return fail(AppError::http("too many redirects for url (" + request.url() + ")"));
    // As browsers and libcurl do: only 307 and 308 repeat the method and body.
    if (response.status != 307 && response.status != 308) method = Method::Get;
    url = std::move(location);
  }
}

Result<Response> Client::perform(const Request& request, const std::string& url, Method method, const BodySink* sink,
                                 std::string& location) const {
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

  Transfer transfer;
  transfer.max_bytes = request.answer_cap().value_or(options_.max_answer_bytes);
  transfer.max_held = options_.max_answer_bytes;
  transfer.body = &response.body;
  transfer.sink = sink;
  transfer.headers = &response.headers;
  configure(h, transfer, request.limits().value_or(options_.limits), error_buffer);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  // libcurl sends a request once more on a fresh connection when a reused one
  // dies before any answer byte. Harmless for a GET; for a POST the first one
  // may have been done and billed, so a POST never rides a reused connection.
  if (!request.repeatable()) curl_easy_setopt(h, CURLOPT_FRESH_CONNECT, 1L);
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());

  Mime mime;
  if (method == Method::Get) {
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);
  } else if (request.multipart_parts()) {
    mime = TRY(build_mime(h, *request.multipart_parts()));
    curl_easy_setopt(h, CURLOPT_MIMEPOST, mime.get());
  } else {
    const std::string& body = request.body_bytes();
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.data());
  }
  switch (method) {
    case Method::Get:
    case Method::Post: break;
    case Method::Put: curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "PUT"); break;
    case Method::Delete: curl_easy_setopt(h, CURLOPT_CUSTOMREQUEST, "DELETE"); break;
  }

  CURLcode code = curl_easy_perform(h);
  long status = 0;
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
  char* next = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &next) == CURLE_OK && next) location = next;
  pool_->give_back(std::move(handle));

  response.status = status;
  if (code != CURLE_OK) {
    bool error_answer = status >= 100 && !(status >= 200 && status <= 399);
    if (!(error_answer && is_body_failure(code))) return fail(transfer_error(code, error_buffer, transfer, url));
    response.body.clear();
  }
  return response;
}

Result<void> Client::download(std::string_view url, const DownloadOptions& options, const BodySink& sink) const {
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
  // The address comes from a service's answer: judged as a redirect target is.
  if (!may_follow_redirect(text, options.trusted_origin)) {
    return fail(AppError::http("refused to download from url (" + text + "): " + kOutsideOnly));
  }

  // Redirects are followed here, one hop at a time, so that each target is
  // judged before anything is sent to it.
  std::string current = text;
  for (int hop = 0;; ++hop) {
    EasyHandle handle = pool_->take();
    if (!handle) return fail(AppError::http("libcurl could not create a transfer"));
    CURL* h = handle.get();
    char error_buffer[CURL_ERROR_SIZE] = {};
    Headers headers;
    Transfer transfer;
    transfer.max_bytes = options.max_bytes;
    transfer.sink = &sink;
    transfer.headers = &headers;
    configure(h, transfer, options.limits, error_buffer);
    curl_easy_setopt(h, CURLOPT_URL, current.c_str());
    curl_easy_setopt(h, CURLOPT_HTTPGET, 1L);

    CURLcode code = curl_easy_perform(h);
    long status = 0;
    curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &status);
    char* location = nullptr;
    std::string next;
    if (curl_easy_getinfo(h, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) next = location;
    pool_->give_back(std::move(handle));

    if (code != CURLE_OK) return fail(transfer_error(code, error_buffer, transfer, current));
    if (is_success(status)) return {};
    if (!is_redirect(status) || next.empty())
      return fail(AppError::http("HTTP status " + std::to_string(status) + " for url (" + current + ")"));
    if (hop == kMaxRedirects) return fail(AppError::http("too many redirects for url (" + text + ")"));
    if (!may_follow_redirect(next, options.trusted_origin)) {
      return fail(
          AppError::http("refused to follow the redirect from url (" + current + ") to " + next + ": " + kOutsideOnly));
    }
    current = std::move(next);
  }
}

}  // namespace pixorra::http
