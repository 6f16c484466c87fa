/*
 * Opens the application's one window on a web view, connects the page to the program and runs the
 * GTK main loop until the window is destroyed. Application collects plug-in names and start-up
 * messages beforehand; run then builds a Session, which holds what the window needs while it is
 * open. A call from the page goes through PageMessages to the IpcRouter, together with a judgement
 * of whether the current page is the program's own. Scripts for the page go the other way, through
 * the channel's runner. Automation mode swaps in recorded openers and prepared dialog answers.
 */
#include "platform/application.h"

#include <fmt/format.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "platform/automation_seams.h"
#include "platform/bridge_script.h"
#include "platform/file_chooser.h"
#include "platform/glib_handles.h"
#include "platform/large_replies.h"
#include "platform/main_thread.h"
#include "platform/media_server.h"
#include "platform/navigation_policy.h"
#include "platform/page_channel.h"
#include "platform/page_messages.h"
#include "platform/page_pacer.h"
#include "platform/page_pacing.h"
#include "platform/page_schemes.h"
#include "platform/path_scope.h"
#include "platform/plugin_operations.h"
#include "platform/reload_limit.h"
#include "storage/data_dir.h"

namespace pixorra::platform {
namespace {

// What a scheme response may send the page between two pings (see PagePacer).
constexpr std::size_t kPageBudget = 64 * 1024;

std::filesystem::path cache_home() {
  const char* xdg = std::getenv("XDG_CACHE_HOME");
  // Only an absolute path is accepted; an unset, empty or relative value falls through to HOME,
  // and without HOME the result is "/tmp/.cache".
  if (xdg != nullptr && *xdg == '/') return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/tmp") / ".cache";
}

}  // namespace

// Everything that lives while the window is open.
struct Session {
  AppContext context;
  std::shared_ptr<EventHub> events;
  std::shared_ptr<PageChannel> channel;
  bool automation;
  std::shared_ptr<const util::Opener> opener;
  std::shared_ptr<RecordingOpener> recorder;  // automation mode only

  // These stay empty until Application::run fills them, since starting the server can fail. The
  // order there matters: the schemes need the server's origin for the policy, and the messages
  // need the router.
  std::unique_ptr<MediaServer> media;
  std::unique_ptr<IpcRouter> router;
  AutomationSeams seams;
  // Shared with replies still on their way when the window closes.
  std::shared_ptr<LargeReplies> replies = std::make_shared<LargeReplies>();
  // Shared with the responses' streams and the media server, which may outlive the window.
  ViewRef view_ref = empty_view_ref();
  // The initialiser reads view_ref, so that member has to be declared above this one. The view
  // does not exist yet; run fills the reference in later.
  std::shared_ptr<PagePacer> pacer =
      std::make_shared<PagePacer>(kPageBudget, patient_ping(script_ask(view_ref), kPingPatience));
  std::unique_ptr<PageSchemes> schemes;
  std::unique_ptr<PageMessages> messages;
  StartupMessages startup{opener};

  // Both are null until run creates them. They are plain pointers: GTK owns the top-level window,
  // and the window holds the view as its child.
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  ReloadLimit reloads;

  // The channel is taken from the member `events`, not from the parameter, which has been moved
  // from by then. This works because `events` is declared, and so initialised, before `channel`.
  Session(AppContext c, std::shared_ptr<EventHub> e, bool a, std::shared_ptr<const util::Opener> o,
          std::shared_ptr<RecordingOpener> r)
      : context(std::move(c)),
        events(std::move(e)),
        channel(events->channel()),
        automation(a),
        opener(std::move(o)),
        recorder(std::move(r)) {}

  bool page_is_ours() const {
    const char* uri = webkit_web_view_get_uri(view);
    return uri != nullptr && origin_of(uri) == kPageOrigin;
  }

  // Hands a page's address to the opener.
  Result<void> open_url(const std::string& url) {
    // The check comes before the launch, and its error is returned as it is. Plug-in calls and the
    // navigation policy both pass through here, so neither reaches the opener unchecked.
    TRY(check_open_url(url));
    auto launch = opener->open(url);
    if (!launch) return fail(AppError::io("cannot start xdg-open: " + launch.error().message()));
    return {};
  }

  // Needs the router to exist. Event operations are added whatever the list says; of the listed
  // names only "opener" and "dialog" have an effect here.
  void add_plugin_operations(const std::vector<std::string>& plugins) {
    auto has = [&](std::string_view name) { return std::find(plugins.begin(), plugins.end(), name) != plugins.end(); };
    add_event_operations(*router, events->registry());
    if (has("opener")) add_opener_operations(*router, [this](const std::string& url) { return open_url(url); });
    if (has("dialog")) {
      add_dialog_operations(*router,
                            [this](bool save, const DialogOptions& options, const json::Json& given, Respond respond) {
                              // Automation answers at once from the prepared dialog answers, as no
                              // one is there to use a file chooser. Otherwise `respond` is handed
                              // on to the chooser.
                              if (automation) {
                                respond(commands::Reply::success(
                                    json::dump_compact(seams.next_dialog_answer(save ? "save" : "open", given))));
                                return;
                              }
                              show_file_chooser(GTK_WINDOW(window), save, options, std::move(respond));
                            });
    }
    if (automation) {
      // The recorder may be dereferenced because Application creates one exactly when automation
      // is on. The hooks refer to members of this session, so they must not be used after it ends.
      add_automation_operations(
          *router,
          AutomationHooks{
              .seams = seams,
              .recorder = *recorder,
              .close_window = [this] { post_to_main([window = window] { gtk_window_close(GTK_WINDOW(window)); }); },
              .shown_message = [this] { return startup.shown(); },
              .press_message_button = [this](const std::string& label) { return startup.press(label); },
          });
    }
  }

  void present(const std::string& startup_id) {
    // The startup id comes from the launcher and lets the window manager tie this request to the
    // user's action. It has to be set before presenting.
    if (!startup_id.empty()) gtk_window_set_startup_id(GTK_WINDOW(window), startup_id.c_str());
    gtk_window_present(GTK_WINDOW(window));
    if (automation) seams.note_window_presented();
  }

  void run_script(const std::string& script) {
    // The length is passed in bytes, so the script need not end at a null character. With no
    // callback given, the script's result and its errors are dropped.
    webkit_web_view_evaluate_javascript(view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr,
                                        nullptr, nullptr, nullptr);
  }
};

// In automation mode opener_ and recorder_ share one object, so addresses the page opens go to the
// recorder and not to the system's opener. recorder_ must therefore be initialised first.
Application::Application(bool automation)
    : automation_(automation),
      recorder_(automation ? std::make_shared<RecordingOpener>() : nullptr),
      opener_(recorder_ ? std::shared_ptr<const util::Opener>(recorder_) : system_opener()) {}

// Messages wait here until run shows them, in the order they were added; one added while the loop
// runs is not shown by that run.
Application& Application::tell_at_start(StartupMessage message) {
  messages_.push_back(std::move(message));
  return *this;
}

// Does nothing before the main loop is about to start or after it has ended, because session_ is
// set only for that span.
void Application::present(const std::string& startup_id) {
  if (session_ != nullptr) session_->present(startup_id);
}

// Has to be called before run, which reads the list once while it sets up the router.
Application& Application::plugin(std::string name) {
  plugins_.push_back(std::move(name));
  return *this;
}

namespace {

void set_default_icon(const AssetTable& assets) {
  auto icon = assets.serve("/favicon.png");
  // The key is compared because the table may answer with another asset than the one asked for,
  // which would not be the icon.
  if (!icon || icon->key != "/favicon.png") return;
  GObjectPtr<GdkPixbufLoader> loader(gdk_pixbuf_loader_new());
  auto* data = reinterpret_cast<const guchar*>(icon->bytes.data());
  // The picture is complete only after the loader has been closed, so it is fetched last. It
  // belongs to the loader; GTK takes its own reference when it becomes the default icon.
  if (gdk_pixbuf_loader_write(loader.get(), data, icon->bytes.size(), nullptr) &&
      gdk_pixbuf_loader_close(loader.get(), nullptr)) {
    if (GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get())) gtk_window_set_default_icon(pixbuf);
  } else {
    gdk_pixbuf_loader_close(loader.get(), nullptr);
  }
}

// The caller owns the returned context. The session's schemes must already exist, and they are
// registered here, before a view can load a page through them.
WebKitWebContext* make_web_context(Session& session) {
  auto data_home = storage::user_data_home();
  // Without a user data directory the page's storage goes under the cache directory, so the window
  // can still open.
  std::filesystem::path app_dir = data_home ? *data_home / kIdentifier : cache_home() / kIdentifier;
  std::string data_dir = app_dir.string();
  std::string cache_dir = (cache_home() / kIdentifier).string();
  // A persistent data directory keeps the page's local storage between runs.
  GObjectPtr<WebKitWebsiteDataManager> manager(webkit_website_data_manager_new(
      "base-data-directory", data_dir.c_str(), "base-cache-directory", cache_dir.c_str(), nullptr));
  WebKitWebContext* web = webkit_web_context_new_with_website_data_manager(manager.get());
  session.schemes->register_on(web);
  if (session.automation) {
    webkit_web_context_set_automation_allowed(web, TRUE);
    g_signal_connect(web, "automation-started",
                     as_callback(+[](WebKitWebContext*, WebKitAutomationSession* automation, gpointer data) {
                       WebKitApplicationInfo* info = webkit_application_info_new();
                       webkit_application_info_set_name(info, std::string(kProductName).c_str());
                       // These numbers repeat kVersion, "0.2.0", and have to be changed together
                       // with it.
                       webkit_application_info_set_version(info, 0, 2, 0);
                       webkit_automation_session_set_application_info(automation, info);
                       webkit_application_info_unref(info);
                       g_signal_connect(automation, "create-web-view",
                                        as_callback(+[](WebKitAutomationSession*, gpointer data) -> WebKitWebView* {
                                          // Automation gets the window's existing view instead of
                                          // a new one. The pointer is read when the signal
                                          // arrives, as the view is still null when this handler
                                          // is connected.
                                          return static_cast<Session*>(data)->view;
                                        }),
                                        data);
                     }),
                     &session);
  }
  return web;
}

// A dead web process leaves a blank window: load the page again, unless it
// keeps dying at once (then reloading would only spin).
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  // An end requested through WebKit's own API is deliberate, so it neither reloads the page nor
  // counts towards the limit.
  if (reason == WEBKIT_WEB_PROCESS_TERMINATED_BY_API) return;
  if (!static_cast<Session*>(data)->reloads.allow(std::chrono::steady_clock::now())) {
    std::fprintf(stderr, "The page's web process keeps ending; not loading it again\n");
    return;
  }
  std::fprintf(stderr, "The page's web process ended; loading the page again\n");
  webkit_web_view_reload(view);
}

}  // namespace

Result<void> Application::run(AppContext context, const commands::Dispatcher& dispatcher,
                              std::shared_ptr<EventHub> events) {
  // gtk_init would end the process when there is no display; this variant reports it, so the
  // caller gets an error.
  if (!gtk_init_check(nullptr, nullptr)) {
    return fail(AppError::other("cannot open the display (is DISPLAY or WAYLAND_DISPLAY set?)"));
  }
  // Lives in this stack frame while the main loop runs. The handlers and lambdas below keep its
  // address, so it must not be moved or copied.
  Session session(std::move(context), std::move(events), automation_, opener_, recorder_);
  // The media server and the asset scheme share this scope, so both judge local files by the same
  // rules.
  auto scope = TRY(AssetScope::for_current_user());
  session.media =
      TRY(MediaServer::start(scope, std::string(kPageOrigin), {}, pace_media(session.pacer, kPingPatience)));
  session.schemes =
      std::make_unique<PageSchemes>(session.context.assets, session.replies, session.pacer, scope,
                                    content_security_policy(session.context.origins, session.media->origin()));
  session.router =
      std::make_unique<IpcRouter>(dispatcher, *session.context.access, std::string(session.context.window.label));
  session.add_plugin_operations(plugins_);
  // The router and the page's origin are looked up for each message, so a page that has navigated
  // elsewhere is no longer treated as local.
  session.messages =
      std::make_unique<PageMessages>(session.channel, session.replies, [&session](IpcRequest request, Respond respond) {
        session.router->route(std::move(request), session.page_is_ours(), std::move(respond));
      });

  GObjectPtr<WebKitWebContext> web(make_web_context(session));
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  std::string script = bridge_script(session.media->base_url());
  // Injected at document start so that the bridge exists before the page's own scripts run, and
  // into the top frame alone, so embedded frames do not receive it.
  WebKitUserScript* user_script = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                         WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), user_script);
  webkit_user_script_unref(user_script);
  session.messages->attach(content.get());

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  // Scripted windows (window.open after an awaited call) reach the opener.
  webkit_settings_set_javascript_can_open_windows_automatically(settings, TRUE);
#ifndef NDEBUG
  webkit_settings_set_enable_developer_extras(settings, TRUE);
#endif
  // The context, the content manager and the automation flag can be set only while the view is
  // being created, so everything above has to be ready by now.
  session.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web.get(), "user-content-manager",
                                              content.get(), "settings", settings, "is-controlled-by-automation",
                                              automation_ ? TRUE : FALSE, nullptr));
  g_object_unref(settings);
  // A weak reference does not keep the view alive: holders that outlast the window find null
  // instead of a dangling pointer.
  g_weak_ref_set(session.view_ref.get(), session.view);
  // The result is dropped because a navigation, unlike a plug-in call, has no reply to carry an
  // error.
  apply_navigation_policy(session.view, [&session](const std::string& url) { (void)session.open_url(url); });
  g_signal_connect(session.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), &session);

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
  // Destroying the window is what lets gtk_main below return.
  g_signal_connect(session.window, "destroy", as_callback(+[](GtkWidget*, gpointer) { gtk_main_quit(); }), nullptr);
  // A WebDriver session ends by closing its browsing context.
  if (automation_) {
    // Closing the view destroys the window, whose "destroy" handler then ends the main loop.
    g_signal_connect(session.view, "close", as_callback(+[](WebKitWebView*, gpointer data) {
                       gtk_widget_destroy(static_cast<Session*>(data)->window);
                     }),
                     &session);
  }

  // Set before the page starts loading, so that scripts sent early already have a view to run in.
  session.channel->set_runner([&session](const std::string& script) { session.run_script(script); });
  std::string start = fmt::format("{}/{}", kPageOrigin, config.page);
  webkit_web_view_load_uri(session.view, start.c_str());
  gtk_widget_show_all(session.window);
  // Shown after the window, which is their parent. The list is cleared because a moved-from vector
  // is not promised to be empty.
  session.startup.show(GTK_WINDOW(session.window), std::move(messages_));
  messages_.clear();
  session_ = &session;
  gtk_main();
  session_ = nullptr;
  // The channel is shared and may outlive this session, while the runner refers to it, so the
  // runner is removed before the session goes away.
  session.channel->set_runner(nullptr);
  return {};
}

}  // namespace pixorra::platform
