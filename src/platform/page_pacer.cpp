#include "platform/page_pacer.h"

namespace pixorra::platform {

void PagePacer::before_read(std::function<void()> read) {
  if (!pinging_ && since_ping_ < budget_) {
    read();
    return;
  }
  waiting_.push_back(std::move(read));
  if (pinging_) return;
  pinging_ = true;
  since_ping_ = 0;
  ping_([this] { answered(); });
}

void PagePacer::answered() {
  pinging_ = false;
  // Each stream has at most one read waiting, of at most 8 KiB.
  auto ready = std::move(waiting_);
  waiting_.clear();
  for (auto& read : ready) read();
}

}  // namespace pixorra::platform

namespace {

using pixorra::platform::PagePacer;

struct PixorraPacedStream {
  GFilterInputStream parent;
  std::shared_ptr<PagePacer>* pacer;
};

struct PixorraPacedStreamClass {
  GFilterInputStreamClass parent;
};

G_DEFINE_TYPE(PixorraPacedStream, pixorra_paced_stream, G_TYPE_FILTER_INPUT_STREAM)

void base_read_done(GObject* base, GAsyncResult* result, gpointer data) {
  GTask* task = G_TASK(data);
  GError* error = nullptr;
  gssize got = g_input_stream_read_finish(G_INPUT_STREAM(base), result, &error);
  if (got < 0) {
    g_task_return_error(task, error);
  } else {
    auto* self = reinterpret_cast<PixorraPacedStream*>(g_task_get_source_object(task));
    (*self->pacer)->sent(static_cast<std::size_t>(got));
    g_task_return_int(task, got);
  }
  g_object_unref(task);
}

void paced_read_async(GInputStream* stream, void* buffer, gsize count, int priority, GCancellable* cancellable,
                      GAsyncReadyCallback callback, gpointer data) {
  auto* self = reinterpret_cast<PixorraPacedStream*>(stream);
  GTask* task = g_task_new(stream, cancellable, callback, data);
  g_task_set_priority(task, priority);
  (*self->pacer)->before_read([task, buffer, count, priority] {
    GInputStream* base = g_filter_input_stream_get_base_stream(G_FILTER_INPUT_STREAM(g_task_get_source_object(task)));
    g_input_stream_read_async(base, buffer, count, priority, g_task_get_cancellable(task), base_read_done, task);
  });
}

gssize paced_read_finish(GInputStream*, GAsyncResult* result, GError** error) {
  return g_task_propagate_int(G_TASK(result), error);
}

void paced_finalize(GObject* object) {
  delete reinterpret_cast<PixorraPacedStream*>(object)->pacer;
  G_OBJECT_CLASS(pixorra_paced_stream_parent_class)->finalize(object);
}

void pixorra_paced_stream_class_init(PixorraPacedStreamClass* type) {
  G_OBJECT_CLASS(type)->finalize = paced_finalize;
  auto* stream = G_INPUT_STREAM_CLASS(type);
  stream->read_async = paced_read_async;
  stream->read_finish = paced_read_finish;
}

void pixorra_paced_stream_init(PixorraPacedStream* self) {
  self->pacer = nullptr;
}

}  // namespace

namespace pixorra::platform {

GInputStream* paced_stream_new(GInputStream* base, std::shared_ptr<PagePacer> pacer) {
  auto* stream =
      static_cast<PixorraPacedStream*>(g_object_new(pixorra_paced_stream_get_type(), "base-stream", base, nullptr));
  stream->pacer = new std::shared_ptr<PagePacer>(std::move(pacer));
  return G_INPUT_STREAM(stream);
}

}  // namespace pixorra::platform
