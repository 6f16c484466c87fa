#include "platform/start_failure_window.h"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <signal.h>

#include <cstdio>
#include <memory>
#include <string>

#include "json/json.h"
#include "platform/glib_handles.h"

namespace pixorra::platform {
namespace {

constexpr const char* kClose = "Close";

struct MainLoopUnref {
  void operator()(GMainLoop* loop) const { g_main_loop_unref(loop); }
};
struct ChannelUnref {
  void operator()(GIOChannel* channel) const { g_io_channel_unref(channel); }
};

struct Shown {
  std::unique_ptr<GMainLoop, MainLoopUnref> loop;
  GtkWidget* dialog = nullptr;
  GtkWidget* close = nullptr;
  const StartFailure* failure = nullptr;
  std::unique_ptr<GIOChannel, ChannelUnref> input;
  guint watch = 0;
};

gboolean quit(gpointer data) {
  g_main_loop_quit(static_cast<Shown*>(data)->loop.get());
  return G_SOURCE_CONTINUE;
}

// A line of standard input names the button to press; its end presses "Close".
gboolean on_input(GIOChannel* channel, GIOCondition, gpointer data) {
  auto& shown = *static_cast<Shown*>(data);
  gchar* read = nullptr;
  gsize length = 0;
  GIOStatus status = g_io_channel_read_line(channel, &read, &length, nullptr, nullptr);
  GCharPtr line(read);
  std::string label = line ? std::string(line.get(), length) : std::string();
  while (!label.empty() && (label.back() == '\n' || label.back() == '\r')) label.pop_back();
  if (status == G_IO_STATUS_AGAIN) return G_SOURCE_CONTINUE;
  if (status != G_IO_STATUS_NORMAL || label == kClose) {
    shown.watch = 0;
    gtk_button_clicked(GTK_BUTTON(shown.close));
    return G_SOURCE_REMOVE;
  }
  std::fprintf(stderr, "start failure window: no button reads %s\n", label.c_str());
  return G_SOURCE_CONTINUE;
}

// Once the window is on screen, a test reads what it says and answers on standard input.
gboolean on_mapped(GtkWidget*, GdkEvent*, gpointer data) {
  auto& shown = *static_cast<Shown*>(data);
  if (shown.input) return FALSE;
  json::Json record{{"title", shown.failure->title}, {"text", shown.failure->text}, {"buttons", {kClose}}};
  std::fprintf(stderr, "start failure window: %s\n", json::dump_compact(record).c_str());
  std::fflush(stderr);
  shown.input.reset(g_io_channel_unix_new(0));
  g_io_channel_set_encoding(shown.input.get(), nullptr, nullptr);
  shown.watch =
      g_io_add_watch(shown.input.get(), GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_NVAL), on_input, &shown);
  return FALSE;
}

}  // namespace

void show_start_failure(const StartFailure& failure, bool automation) {
  if (!gtk_init_check(nullptr, nullptr)) return;
  Shown shown;
  shown.failure = &failure;
  shown.loop.reset(g_main_loop_new(nullptr, FALSE));
  shown.dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_NONE, "%s",
                                        failure.title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(shown.dialog), "%s", failure.text.c_str());
  gtk_window_set_title(GTK_WINDOW(shown.dialog), "Pixorra");
  gtk_window_set_position(GTK_WINDOW(shown.dialog), GTK_WIN_POS_CENTER);
  shown.close = gtk_dialog_add_button(GTK_DIALOG(shown.dialog), kClose, GTK_RESPONSE_CLOSE);
  gtk_dialog_set_default_response(GTK_DIALOG(shown.dialog), GTK_RESPONSE_CLOSE);
  // Any answer, the window's close button included, ends it.
  g_signal_connect(shown.dialog, "response", G_CALLBACK(+[](GtkDialog*, gint, gpointer data) { quit(data); }), &shown);
  if (automation) g_signal_connect(shown.dialog, "map-event", G_CALLBACK(on_mapped), &shown);
  guint term = g_unix_signal_add(SIGTERM, quit, &shown);
  guint interrupt = g_unix_signal_add(SIGINT, quit, &shown);
  gtk_widget_show_all(shown.dialog);
  g_main_loop_run(shown.loop.get());

  g_source_remove(term);
  g_source_remove(interrupt);
  if (shown.watch != 0) g_source_remove(shown.watch);
  gtk_widget_destroy(shown.dialog);
  while (gtk_events_pending()) gtk_main_iteration();
}

}  // namespace pixorra::platform
