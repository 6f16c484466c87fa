#include "platform/application.h"

#include <gio/gunixinputstream.h>
#include <gtk/gtk.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <filesystem>

#include "platform/automation_seams.h"
#include "platform/bridge_script.h"
#include "platform/dialog_options.h"
#include "platform/large_replies.h"
#include "platform/main_thread.h"
#include "platform/media_server.h"
#include "platform/mime_types.h"
#include "platform/opener.h"
#include "platform/page_channel.h"
#include "platform/path_scope.h"
#include "platform/percent.h"
#include "storage/data_dir.h"
#include "storage/file_io.h"
#include "util/text.h"

namespace pixorra::platform {
namespace {

using commands::Reply;

template <typename T>
struct GObjectDeleter {
  void operator()(T* object) const {
    if (object != nullptr) g_object_unref(object);
  }
};
template <typename T>
using GObjectPtr = std::unique_ptr<T, GObjectDeleter<T>>;

struct GFreeDeleter {
  void operator()(void* p) const { g_free(p); }
};
using GString_ = std::unique_ptr<char, GFreeDeleter>;

std::filesystem::path cache_home() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  if (xdg != nullptr && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".cache";
}

void finish_empty(WebKitURISchemeRequest* request, int status, const char* reason) {
  GObjectPtr<GInputStream> empty(g_memory_input_stream_new());
  GObjectPtr<WebKitURISchemeResponse> response(webkit_uri_scheme_response_new(empty.get(), 0));
  webkit_uri_scheme_response_set_status(response.get(), status, reason);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

void finish_bytes(WebKitURISchemeRequest* request, std::string bytes, std::string_view content_type,
                  SoupMessageHeaders* headers) {
  auto* copy = new std::string(std::move(bytes));
  GBytes* body = g_bytes_new_with_free_func(
      copy->data(), copy->size(), [](gpointer data) { delete static_cast<std::string*>(data); }, copy);
  GObjectPtr<GInputStream> stream(g_memory_input_stream_new_from_bytes(body));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(g_bytes_get_size(body))));
  g_bytes_unref(body);
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  // The response takes the headers over.
  if (headers != nullptr) webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// Answers with the file's content read from `file` as WebKit asks for it: the
// stream's reads run on GIO's worker threads, never on the main loop.
void finish_file(WebKitURISchemeRequest* request, storage::RegularFile file, std::string_view content_type,
                 SoupMessageHeaders* headers) {
  GObjectPtr<GInputStream> stream(g_unix_input_stream_new(file.fd.release(), TRUE));
  GObjectPtr<WebKitURISchemeResponse> response(
      webkit_uri_scheme_response_new(stream.get(), static_cast<gint64>(file.size)));
  webkit_uri_scheme_response_set_content_type(response.get(), std::string(content_type).c_str());
  webkit_uri_scheme_response_set_status(response.get(), 200, "OK");
  webkit_uri_scheme_response_set_http_headers(response.get(), headers);
  webkit_uri_scheme_request_finish_with_response(request, response.get());
}

// G_CALLBACK for lambdas: a macro argument cannot hold their unparenthesised commas.
template <typename F>
GCallback as_callback(F* function) {
  return reinterpret_cast<GCallback>(function);
}

std::string file_name_text(const char* name) {
  return util::path_to_text(std::filesystem::path(name));
}

}  // namespace

// Everything that lives while the window is open.
struct Session {
  AppContext context;
  const commands::Dispatcher& dispatcher;
  std::shared_ptr<EventHub> events;
  std::shared_ptr<PageChannel> channel;
  bool automation;
  std::vector<std::string> plugins;

  std::optional<AssetScope> scope;
  std::unique_ptr<MediaServer> media;
  std::string policy;
  std::unique_ptr<IpcRouter> router;
  std::shared_ptr<const util::Opener> opener;
  std::shared_ptr<RecordingOpener> recorder;  // automation mode only
  AutomationSeams seams;
  // Shared with replies still on their way when the window closes.
  std::shared_ptr<LargeReplies> replies = std::make_shared<LargeReplies>();

  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  // Reloads after the web process died, within the current minute.
  gint64 crash_minute_start = 0;
  int crash_reloads = 0;

  Session(AppContext c, const commands::Dispatcher& d, std::shared_ptr<EventHub> e, bool a, std::vector<std::string> p)
      : context(std::move(c)),
        dispatcher(d),
        events(std::move(e)),
        channel(events->channel()),
        automation(a),
        plugins(std::move(p)) {}

  bool has_plugin(std::string_view name) const {
    return std::find(plugins.begin(), plugins.end(), name) != plugins.end();
  }

  bool page_is_ours() const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && origin_of(uri) == kPageOrigin;
  }

  // Hands a page's address to the opener.
  Result<void> open_url(const std::string& url) {
    TRY(check_open_url(url));
    auto launch = opener->open(url);
    if (!launch) return fail(AppError::io("cannot start xdg-open: " + launch.error().message()));
    return {};
  }

  void serve_page(WebKitURISchemeRequest* request) {
    const char* path = webkit_uri_scheme_request_get_path(request);
    if (auto kept = replies->take(path)) {
      SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
      soup_message_headers_append(headers, "Cache-Control", "no-store");
      finish_bytes(request, std::move(*kept), "application/json", headers);
      return;
    }
    auto asset = context.assets.serve(path);
    if (!asset) {
      finish_empty(request, 404, "Not Found");
      return;
    }
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    if (asset->content_type == "text/html") {
      soup_message_headers_append(headers, "Content-Security-Policy",
                                  policy_with_script_hashes(policy, asset->script_hash_sources).c_str());
    }
    finish_bytes(request, std::move(asset->bytes), asset->content_type, headers);
  }

  // asset://localhost/<percent-encoded absolute path>
  void serve_local_file(WebKitURISchemeRequest* request) {
    std::string_view path = webkit_uri_scheme_request_get_path(request);
    if (path.starts_with('/')) path.remove_prefix(1);
    auto decoded = percent_decode(path);
    auto decision = decoded ? scope->check(*decoded) : AssetScope::Decision{AssetScope::Verdict::Refused, {}};
    if (decision.verdict == AssetScope::Verdict::Refused) {
      finish_empty(request, 403, "Forbidden");
      return;
    }
    // Opened here, read elsewhere: a FIFO or device is never opened for reading.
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
    finish_file(request, std::move(*file), content_type_for_path(decision.resolved.native()), headers);
  }

  void add_dialog_operations() {
    for (bool save : {false, true}) {
      std::string key = save ? "plugin:dialog|save" : "plugin:dialog|open";
      router->add_plugin_operation(key, [this, save, key](const json::Json& args, Respond respond) {
        auto options =
            commands::read_argument<std::optional<DialogOptions>>(commands::Payload::from_json(args), key, "options");
        if (!options) {
          respond(Reply::rejection(options.error()));
          return;
        }
        if (automation) {
          const json::Json* given = json::find_last_member(args, "options");
          json::Json answer = seams.next_dialog_answer(save ? "save" : "open", given ? *given : json::Json::object());
          respond(Reply::success(json::dump_compact(answer)));
          return;
        }
        show_file_chooser(save, options->value_or(DialogOptions{}), std::move(respond));
      });
    }
  }

  void show_file_chooser(bool save, const DialogOptions& options, Respond respond) {
    bool directory = options.directory.value_or(false);
    bool multiple = !save && options.multiple.value_or(false);
    GtkFileChooserAction action = save        ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                              : GTK_FILE_CHOOSER_ACTION_OPEN;
    std::string title = options.title.value_or(save ? "Save File" : (directory ? "Open Folder" : "Open File"));
    GtkWidget* dialog =
        gtk_file_chooser_dialog_new(title.c_str(), GTK_WINDOW(window), action, "_Cancel", GTK_RESPONSE_CANCEL,
                                    save ? "_Save" : "_Open", GTK_RESPONSE_ACCEPT, nullptr);
    auto* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_window_set_modal(GTK_WINDOW(dialog), TRUE);
    gtk_file_chooser_set_select_multiple(chooser, multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    auto start = dialog_start(options.default_path);
    if (start.folder) gtk_file_chooser_set_current_folder(chooser, start.folder->c_str());
    if (start.name) {
      if (save) {
        gtk_file_chooser_set_current_name(chooser, start.name->c_str());
      } else if (start.folder) {
        gtk_file_chooser_set_filename(chooser, (std::filesystem::path(*start.folder) / *start.name).c_str());
      }
    }
    for (const auto& filter : options.filters.value_or(std::vector<DialogFilter>{})) {
      GtkFileFilter* file_filter = gtk_file_filter_new();
      gtk_file_filter_set_name(file_filter, filter.name.c_str());
      for (const auto& extension : filter.extensions) {
        gtk_file_filter_add_pattern(file_filter, case_insensitive_pattern(extension).c_str());
      }
      gtk_file_chooser_add_filter(chooser, file_filter);
    }
    auto* pending = new std::pair<Respond, bool>(std::move(respond), multiple);
    g_signal_connect_data(
        dialog, "response", as_callback(+[](GtkDialog* self, gint response, gpointer data) {
          auto* pending = static_cast<std::pair<Respond, bool>*>(data);
          json::Json answer = nullptr;
          if (response == GTK_RESPONSE_ACCEPT) {
            auto* chooser = GTK_FILE_CHOOSER(self);
            if (pending->second) {
              answer = json::Json::array();
              GSList* names = gtk_file_chooser_get_filenames(chooser);
              for (GSList* item = names; item != nullptr; item = item->next) {
                answer.push_back(file_name_text(static_cast<char*>(item->data)));
              }
              g_slist_free_full(names, g_free);
            } else if (GString_ name{gtk_file_chooser_get_filename(chooser)}) {
              answer = file_name_text(name.get());
            }
          }
          pending->first(Reply::success(json::dump_compact(answer)));
          gtk_widget_destroy(GTK_WIDGET(self));
        }),
        pending, [](gpointer data, GClosure*) { delete static_cast<std::pair<Respond, bool>*>(data); },
        GConnectFlags(0));
    gtk_widget_show(dialog);
  }

  void add_opener_operations() {
    router->add_plugin_operation("plugin:opener|open_url", [this](const json::Json& args, Respond respond) {
      auto url =
          commands::read_argument<std::string>(commands::Payload::from_json(args), "plugin:opener|open_url", "url");
      if (!url) {
        respond(Reply::rejection(url.error()));
        return;
      }
      auto opened = open_url(*url);
      respond(opened ? Reply::success("null") : Reply::failure(opened.error()));
    });
  }

  void add_event_operations() {
    router->add_plugin_operation("plugin:event|listen", [this](const json::Json& args, Respond respond) {
      auto event =
          commands::read_argument<std::string>(commands::Payload::from_json(args), "plugin:event|listen", "event");
      if (!event) {
        respond(Reply::rejection(event.error()));
        return;
      }
      respond(Reply::success(std::to_string(events->registry().listen(*event))));
    });
    router->add_plugin_operation("plugin:event|unlisten", [this](const json::Json& args, Respond respond) {
      auto payload = commands::Payload::from_json(args);
      auto event = commands::read_argument<std::string>(payload, "plugin:event|unlisten", "event");
      auto id = commands::read_argument<std::uint64_t>(payload, "plugin:event|unlisten", "eventId");
      if (!event || !id) {
        respond(Reply::rejection(!event ? event.error() : id.error()));
        return;
      }
      events->registry().unlisten(*event, *id);
      respond(Reply::success("null"));
    });
  }

  // The test seams; never added outside automation mode.
  void add_automation_operations() {
    // Closes the window as its close button does (a delete event, then the
    // window goes), after the answer.
    router->add_plugin_operation(
        "plugin:automation|close_window",
        [this](const json::Json&, Respond respond) {
          respond(Reply::success("null"));
          post_to_main([window = window] { gtk_window_close(GTK_WINDOW(window)); });
        },
        false);
    router->add_plugin_operation(
        "plugin:automation|queue_dialog_answer",
        [this](const json::Json& args, Respond respond) {
          const json::Json* answer = json::find_last_member(args, "answer");
          seams.queue_dialog_answer(answer != nullptr ? *answer : json::Json(nullptr));
          respond(Reply::success("null"));
        },
        false);
    router->add_plugin_operation(
        "plugin:automation|opened_urls",
        [this](const json::Json&, Respond respond) {
          respond(Reply::success(json::dump_compact(json::Json(recorder->opened()))));
        },
        false);
    router->add_plugin_operation(
        "plugin:automation|dialog_requests",
        [this](const json::Json&, Respond respond) {
          respond(Reply::success(json::dump_compact(seams.dialog_requests())));
        },
        false);
  }

  // A call from the page. The message value lives in a JavaScript context that
  // WebKit may drop once the call has been idle a while, so nothing of it is
  // kept: the text is read now and the answer goes back as a script.
  void on_message(JSCValue* value) {
    if (!jsc_value_is_string(value)) {
      g_warning("ignored a page message that is not JSON text");
      return;
    }
    GString_ text(jsc_value_to_string(value));
    auto request = parse_ipc_message(text.get());
    if (!request && !request.error().from) {
      g_warning("ignored a page message: %s", request.error().text.c_str());
      return;
    }
    CallAddress from = request ? request->from : *request.error().from;
    Respond respond = [channel = channel, replies = replies, from](Reply answer) {
      if (LargeReplies::needs_fetch(answer.json)) {
        bool ok = answer.ok;
        if (auto path = replies->keep(std::move(answer.json))) {
          channel->post(fetched_answer_delivery_script(from, ok, *path));
          return;
        }
        answer = Reply::rejection("the answer could not be handed to the page");
      }
      channel->post(answer_delivery_script(from, answer));
    };
    if (!request) {
      respond(Reply::rejection(request.error().text));
      return;
    }
    router->route(std::move(*request), page_is_ours(), std::move(respond));
  }

  // Only our own pages load in the window; new windows go to the opener.
  bool on_decide_policy(WebKitPolicyDecision* decision, WebKitPolicyDecisionType type) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return false;
    auto* action = webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
    const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
    std::string target = uri != nullptr ? uri : "";
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      (void)open_url(target);
      webkit_policy_decision_ignore(decision);
      return true;
    }
    if (origin_of(target) == kPageOrigin || target == "about:blank") return false;
    webkit_policy_decision_ignore(decision);
    return true;
  }

  void run_script(const std::string& script) {
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
};

Application::Application(bool automation)
    : automation_(automation),
      recorder_(automation ? std::make_shared<RecordingOpener>() : nullptr),
      opener_(recorder_ ? std::shared_ptr<const util::Opener>(recorder_) : system_opener()) {}

Application& Application::plugin(std::string name) {
  plugins_.push_back(std::move(name));
  return *this;
}

namespace {

void set_default_icon(const AssetTable& assets) {
  auto icon = assets.serve("/favicon.png");
  if (!icon || icon->key != "/favicon.png") return;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  auto* data = reinterpret_cast<const guchar*>(icon->bytes.data());
  if (gdk_pixbuf_loader_write(loader.get(), data, icon->bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
  }
}

WebKitWebContext* make_web_context(Session& session) {
  auto data_home = storage::user_data_home();
  std::filesystem::path app_dir = data_home ? *data_home / kIdentifier : cache_home() / kIdentifier;
  std::string data_dir = app_dir.string();
  std::string cache_dir = (cache_home() / kIdentifier).string();
  // A persistent data directory keeps the page's local storage between runs.
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager.get());
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web);
  for (auto scheme : {kPageScheme, kAssetScheme}) {
    std::string name(scheme);
    webkit_security_manager_register_uri_scheme_as_secure(security, name.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(security, name.c_str());
  }
  webkit_web_context_register_uri_scheme(
      web, std::string(kPageScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Session*>(data)->serve_page(request); },
      &session, nullptr);
  webkit_web_context_register_uri_scheme(
      web, std::string(kAssetScheme).c_str(),
      [](WebKitURISchemeRequest* request, gpointer data) { static_cast<Session*>(data)->serve_local_file(request); },
      &session, nullptr);
  if (session.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started",
                     as_callback(+[](WebKitWebContext*, WebKitAutomationSession* automation, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(kProductName).c_str());
                       webkit_application_info_set_version(info, 0, 2, 0);
                       webkit_automation_session_set_application_info(automation, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(automation, "create-web-view",
                                        as_callback(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          return static_cast<Session*>(data)->view;
                                        }),
                                        data);
                     }),
                     &session);
  }
  return web;
}

}  // namespace

Result<void> Application::run(AppContext context, const commands::Dispatcher& dispatcher,
                              std::shared_ptr<EventHub> events) {
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(AppError::other("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"));
  }
  Session session(std::move(context), dispatcher, std::move(events), automation_, plugins_);
  session.opener = opener_;
  session.recorder = recorder_;
  session.scope = TRY(AssetScope::for_current_user());
  session.media = TRY(MediaServer::start(*session.scope, std::string(kPageOrigin)));
  session.policy = content_security_policy(session.context.origins, session.media->origin());
  session.router =
      std::make_unique<IpcRouter>(dispatcher, *session.context.access, std::string(session.context.window.label));
  session.add_event_operations();
  if (session.has_plugin("opener")) session.add_opener_operations();
  if (session.has_plugin("dialog")) session.add_dialog_operations();
  if (automation_) session.add_automation_operations();

  GObjectPtr<WebKitWebContext> web(make_web_context(session));
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  session.content = content.get();
  std::string script = bridge_script(session.media->base_url());
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  // A plain handler: answers never travel as reply values (see on_message).
  webkit_user_content_manager_register_script_message_handler(content.get(), std::string(kMessageHandlerName).c_str());
  g_signal_connect(content.get(), ("script-message-received::" + std::string(kMessageHandlerName)).c_str(),
                   as_callback(+[](WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer data) {
                     static_cast<Session*>(data)->on_message(webkit_javascript_result_get_js_value(result));
                   }),
                   &session);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Scripted windows (window.open after an awaited call) reach the opener.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  session.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), "user-content-manager",
                                              content.get(), "settings", settings, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  g_signal_connect(session.view, "decide-policy",
                   as_callback(+[](WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) -> gboolean {
                     return static_cast<Session*>(data)->on_decide_policy(decision, type);
                   }),
                   &session);
  g_signal_connect(session.view, "create",
                   as_callback(+[](WebKitWebView*, WebKitNavigationAction* action, gpointer data) -> GtkWidget* {
                     const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
                     (void)static_cast<Session*>(data)->open_url(uri != nullptr ? uri : "");
                     return nullptr;
                   }),
                   &session);

  // A dead web process leaves a blank window: load the page again, unless it
  // keeps dying at once (then reloading would only spin).
  g_signal_connect(session.view, "web-process-terminated",
                   as_callback(+[](WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
                     if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
                     auto& self = *static_cast<Session*>(data);
                     gint64 now = g_get_monotonic_time();
                     if (now - self.crash_minute_start > 60 * G_USEC_PER_SEC) {
                       self.crash_minute_start = now;
                       self.crash_reloads = 0;
                     }
                     if (self.crash_reloads >= 3) {
                       std::fprintf(stderr, "The page's web process keeps ending; not loading it again\n");
                       return;
                     }
                     ++self.crash_reloads;
                     std::fprintf(stderr, "The page's web process ended; loading the page again\n");
                     webkit_web_view_reload(view);
                   }),
                   &session);

  const auto& config = session.context.window;
  set_default_icon(session.context.assets);
  session.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(session.window), std::string(config.title).c_str());
  gtk_window_set_default_size(GTK_WINDOW(session.window), config.width, config.height);
  GdkGeometry limits{};
  limits.min_width = config.min_width;
  limits.min_height = config.min_height;
  gtk_window_set_geometry_hints(GTK_WINDOW(session.window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_container_add(GTK_CONTAINER(session.window), GTK_WIDGET(session.view));
  g_signal_connect(session.window, "destroy", as_callback(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  // A WebDriver session ends by closing its browsing context.
  if (automation_) {
    g_signal_connect(session.view, "close", as_callback(+[](WebKitWebView*, gpointer data) {
                       gtk_widget_destroy(static_cast<Session*>(data)->window);
                     }),
                     &session);
  }

  session.channel->set_runner([&session](const std::string& script) { session.run_script(script); });
  std::string start = std::string(kPageOrigin) + "/" + std::string(config.page);
  webkit_web_view_load_uri(session.view, start.c_str());
  gtk_widget_show_all(session.window);
  gtk_main();
  session.channel->set_runner(nullptr);
  return {};
}

}  // namespace pixorra::platform
