#include "platform/single_instance.h"

#include <gio/gio.h>

#include <cstdio>
#include <utility>

namespace pixorra::platform {

struct InstanceState {
  GApplication* app = nullptr;
  bool primary = true;
  // The start-up notification of the request being met (see before_emit).
  std::string startup_id;
  std::function<void(const std::string&)> show;

  ~InstanceState() {
    if (app != nullptr) g_object_unref(app);
  }
};

}  // namespace pixorra::platform

namespace {

using State = pixorra::platform::InstanceState;

// A GApplication that carries the desktop's start-up notification from a later
// start to the first one, as GtkApplication does (which needs a display before
// it can register; the check comes before that).
struct PixorraInstance {
  GApplication parent;
  State* state;
};

struct PixorraInstanceClass {
  GApplicationClass parent;
};

G_DEFINE_TYPE(PixorraInstance, pixorra_instance, G_TYPE_APPLICATION)

// Wayland's activation token first, else X11's start-up id.
constexpr std::pair<const char*, const char*> kStartupKeys[] = {{"activation-token", "XDG_ACTIVATION_TOKEN"},
                                                                {"desktop-startup-id", "DESKTOP_STARTUP_ID"}};

void add_platform_data(GApplication* app, GVariantBuilder* builder) {
  G_APPLICATION_CLASS(pixorra_instance_parent_class)->add_platform_data(app, builder);
  for (auto [key, variable] : kStartupKeys) {
    const char* value = g_getenv(variable);
    if (value != nullptr && *value != '\0' && g_utf8_validate(value, -1, nullptr)) {
      g_variant_builder_add(builder, "{sv}", key, g_variant_new_string(value));
    }
  }
}

void before_emit(GApplication* app, GVariant* platform_data) {
  G_APPLICATION_CLASS(pixorra_instance_parent_class)->before_emit(app, platform_data);
  State* state = reinterpret_cast<PixorraInstance*>(app)->state;
  state->startup_id.clear();
  for (auto [key, variable] : kStartupKeys) {
    const char* value = nullptr;
    if (g_variant_lookup(platform_data, key, "&s", &value)) {
      state->startup_id = value;
      break;
    }
  }
}

void pixorra_instance_class_init(PixorraInstanceClass* type) {
  auto* app = G_APPLICATION_CLASS(type);
  app->add_platform_data = add_platform_data;
  app->before_emit = before_emit;
}

void pixorra_instance_init(PixorraInstance* self) {
  self->state = nullptr;
}

void emit_activate(GApplication* app, gpointer) {
  State* state = reinterpret_cast<PixorraInstance*>(app)->state;
  if (state->show) state->show(state->startup_id);
}

}  // namespace

namespace pixorra::platform {

SingleInstance::SingleInstance(std::unique_ptr<InstanceState> state) : state_(std::move(state)) {}
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

SingleInstance SingleInstance::claim(std::string_view id) {
  auto state = std::make_unique<InstanceState>();
  std::string name(id);
  auto* instance = static_cast<PixorraInstance*>(g_object_new(
      pixorra_instance_get_type(), "application-id", name.c_str(), "flags", G_APPLICATION_DEFAULT_FLAGS, nullptr));
  instance->state = state.get();
  state->app = G_APPLICATION(instance);
  g_signal_connect(state->app, "activate", G_CALLBACK(emit_activate), nullptr);
  GError* error = nullptr;
  if (!g_application_register(state->app, nullptr, &error)) {
    // The bus is there but refused us: go on as the only one, as without a bus.
    std::fprintf(stderr, "could not register on the session bus: %s\n", error->message);
    g_error_free(error);
  } else {
    state->primary = !g_application_get_is_remote(state->app);
  }
  return SingleInstance(std::move(state));
}

bool SingleInstance::primary() const {
  return state_->primary;
}

Result<void> SingleInstance::activate_primary() {
  g_application_activate(state_->app);
  GDBusConnection* bus = g_application_get_dbus_connection(state_->app);
  GError* error = nullptr;
  if (bus != nullptr && !g_dbus_connection_flush_sync(bus, nullptr, &error)) {
    std::string text = error->message;
    g_error_free(error);
    return fail(AppError::io("cannot reach the running Pixorra: " + text));
  }
  return {};
}

void SingleInstance::on_activate(std::function<void(const std::string&)> show) {
  state_->show = std::move(show);
}

}  // namespace pixorra::platform
