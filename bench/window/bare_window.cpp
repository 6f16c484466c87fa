// The window benchmark's baseline: a bare WebKitGTK window of the same size
// loading the same page build from disk through a plain scheme handler, with
// the same probe and a bare echo handler for the round trip.
//   window_bench_bare <page build directory>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

#include "probe.h"

namespace fs = std::filesystem;

namespace {

// Only the last extension counts, dot included and case-sensitive: "app.js" gives text/javascript,
// while "app.js.map" and "LOGO.PNG" fall through to application/octet-stream.
const char* content_type(const fs::path& path) {
  std::string extension = path.extension().string();
  if (extension == ".html") return "text/html";
  if (extension == ".js") return "text/javascript";
  if (extension == ".css") return "text/css";
  if (extension == ".png") return "image/png";
  if (extension == ".svg") return "image/svg+xml";
  if (extension == ".woff2") return "font/woff2";
  return "application/octet-stream";
}

// Answers one page request. `data` is a borrowed pointer to the root folder held in main, so that
// path must outlive the web context. Both outcomes finish the request exactly once, with a stream
// or with an error.
void serve(WebKitURISchemeRequest* request, gpointer data) {
  const auto& root = *static_cast<const fs::path*>(data);
  std::string_view path = webkit_uri_scheme_request_get_path(request);
  if (path.empty() || path == "/") path = "/index.html";
  // relative_path() drops the leading slash, because joining an absolute path would discard
  // `root`: "/assets/a.js" becomes <root>/assets/a.js.
  fs::path file = root / fs::path(path).relative_path();
  std::error_code error;
  auto size = fs::file_size(file, error);
  GFile* handle = g_file_new_for_path(file.c_str());
  // A failed size lookup, ".." anywhere in the path (even "a..b.js") and a failed open all leave
  // the stream null and share the not-found answer below. The size is therefore passed on only
  // when the lookup succeeded.
  GFileInputStream* stream =
      error || path.find("..") != std::string_view::npos ? nullptr : g_file_read(handle, nullptr, nullptr);
  g_object_unref(handle);
  if (stream == nullptr) {
    GError* missing = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, missing);
    g_error_free(missing);
    return;
  }
  webkit_uri_scheme_request_finish(request, G_INPUT_STREAM(stream), static_cast<gint64>(size), content_type(file));
  g_object_unref(stream);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <page build directory>\n", argv[0]);
    return 2;
  }
  // Taken before gtk_init, which may remove options it knows from argv.
  static const fs::path root = argv[1];
  gtk_init(&argc, &argv);

  WebKitWebContext* web = webkit_web_context_get_default();
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  // Module scripts from a custom scheme need it secure and CORS-enabled.
  webkit_security_manager_register_uri_scheme_as_secure(security, "pixorra");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "pixorra");
  webkit_web_context_register_uri_scheme(web, "pixorra", serve, const_cast<fs::path*>(&root), nullptr);

  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_context(web));
  // Both calls add scripts that run at document start, so they must come before
  // webkit_web_view_load_uri.
  pixorra::bench::install_probe(view);
  pixorra::bench::install_echo(view);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1400, 900);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  webkit_web_view_load_uri(view, "pixorra://localhost/index.html");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
