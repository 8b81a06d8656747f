#include "platform/script_channel.h"

#include <malloc.h>

#include <cstdio>

#include "base/json/util.h"
#include "base/mutex.h"
#include "core/args.h"
#include "core/command_handler.h"
#include "core/logging.h"
#include "platform/glib_ptr.h"
#include "runtime/environment.h"
#include "web/page_api_script.h"
#include "web/page_rules.h"

namespace velmir {
namespace {

constexpr size_t kLargeAnswer = 1u << 20;
constexpr guint kTrimDelayMs = 500;

using ReplyPtr = GlibPtr<WebKitScriptMessageReply, webkit_script_message_reply_unref>;
using ContextPtr = GObjectPtr<JSCContext>;

ReplyPtr ref_reply(WebKitScriptMessageReply* reply) { return ReplyPtr(webkit_script_message_reply_ref(reply)); }
ContextPtr ref_context(JSCContext* context) { return ContextPtr(JSC_CONTEXT(g_object_ref(context))); }

// One answer on its way back to the main thread, where it is released.
struct Delivery {
  ReplyPtr reply;
  ContextPtr context;
  bool ok;
  std::string text;  // JSON of the value, or the error text
};

// A large answer (a stored session's page, a piece of a long text) leaves buffers of its size freed in
// glibc's arenas, here and on the worker that wrote it, and glibc keeps such pages. A moment after the
// last one is sent (the worker has freed its copies by then; a series of pieces pays once), they go back
// to the system, so the core returns to its size at rest.
guint trim_source = 0;

gboolean trim_now(gpointer) {
  trim_source = 0;
  ::malloc_trim(0);
  return G_SOURCE_REMOVE;
}

void trim_soon() {
  if (trim_source) g_source_remove(trim_source);
  trim_source = g_timeout_add(kTrimDelayMs, trim_now, nullptr);
}

gboolean deliver(gpointer data) {
  auto* d = static_cast<Delivery*>(data);
  // Answers cross to the page as JSON text, which the page's API script parses: building the value here
  // and copying it into the page's process cost far more than the page's own parse of the text.
  GObjectPtr<JSCValue> value(d->ok ? jsc_value_new_string(d->context.get(), d->text.c_str()) : nullptr);
  if (value) {
    webkit_script_message_reply_return_value(d->reply.get(), value.get());
  } else {
    webkit_script_message_reply_return_error_message(d->reply.get(), d->ok ? "invalid answer" : d->text.c_str());
  }
  if (d->text.size() >= kLargeAnswer) trim_soon();
  return G_SOURCE_REMOVE;
}

void release(gpointer data) { delete static_cast<Delivery*>(data); }

void send(ReplyPtr reply, ContextPtr context, bool ok, std::string text) {
  // The reply object may only be touched on the main thread.
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, deliver,
                             new Delivery{std::move(reply), std::move(context), ok, std::move(text)}, release);
}

// Holds the reply until the command answers; answers once, and if the answer is dropped unused the
// page still hears back instead of waiting forever.
class PendingReply {
 public:
  PendingReply(WebKitScriptMessageReply* reply, JSCContext* context)
      : reply_(ref_reply(reply)), context_(ref_context(context)) {}
  ~PendingReply() {
    if (reply_) send(std::move(reply_), std::move(context_), false, "the command ended without an answer");
  }
  void answer(CommandResult result) {
    ReplyPtr reply;
    {
      MutexLock lock(mu_);
      reply = std::move(reply_);
    }
    if (!reply) return;
    if (result) {
      send(std::move(reply), std::move(context_), true, answer_text(result.value()));
    } else {
      send(std::move(reply), std::move(context_), false, result.take_error());
    }
  }

 private:
  Mutex mu_;
  ReplyPtr reply_ VELMIR_GUARDED_BY(mu_);
  ContextPtr context_;  // goes with the one delivery, and is released on the main thread
};

// The property's text with its length: a NUL inside does not end it. Empty when it is not a string.
std::string string_property(JSCValue* object, const char* name) {
  GObjectPtr<JSCValue> v(jsc_value_object_get_property(object, name));
  std::string out;
  if (v && jsc_value_is_string(v.get())) {
    if (GBytesPtr bytes{jsc_value_to_string_as_bytes(v.get())}) {
      gsize size = 0;
      const auto* data = static_cast<const char*>(g_bytes_get_data(bytes.get(), &size));
      if (data) out.assign(data, size);
    }
  }
  return out;
}

void reply_now(WebKitScriptMessageReply* reply, JSCContext* context, bool ok, std::string text) {
  send(ref_reply(reply), ref_context(context), ok, std::move(text));
}

}  // namespace

ScriptChannel::ScriptChannel(CommandHandler handler, DesktopOpener& desktop, FolderPicker& picker, std::string dev_url)
    : handler_(std::move(handler)), desktop_(desktop), picker_(picker), dev_url_(std::move(dev_url)) {}

void ScriptChannel::attach(WebKitUserContentManager* ucm, WebKitWebView* view, const std::string& script,
                           const std::string& token) {
  view_ = view;
  token_ = token;
  events_ = std::make_unique<WindowEvents>(view, token);
  collector_ = std::make_unique<WebCollector>(view);
  events_->on_flush([this](bool run_events, bool run_end) {
    if (run_end) collector_->note_run_end();
    else if (run_events) collector_->note_use();
  });
  pages_.emplace_back(*events_, events_->generation(), desktop_, picker_);

  GlibPtr<WebKitUserScript, webkit_user_script_unref> user_script(
      webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(ucm, user_script.get());
  std::string signal = std::string("script-message-with-reply-received::") + kScriptMessageHandler;
  g_signal_connect(ucm, signal.c_str(), G_CALLBACK(on_message), this);
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kScriptMessageHandler, nullptr);
}

void ScriptChannel::new_page() { pages_.emplace_back(*events_, events_->new_page(), desktop_, picker_); }

gboolean ScriptChannel::on_message(WebKitUserContentManager*, JSCValue* message, WebKitScriptMessageReply* reply,
                                   gpointer self) {
  static_cast<ScriptChannel*>(self)->handle(message, reply);
  return TRUE;
}

void ScriptChannel::handle(JSCValue* message, WebKitScriptMessageReply* reply) {
  JSCContext* context = jsc_value_get_context(message);
  const char* uri = webkit_web_view_get_uri(view_);
  if (!uri || !is_app_uri(uri, dev_url_)) {
    lib_log().warn("Refused a bridge call from a page outside the app");
    reply_now(reply, context, false, "calls are only accepted from the app's own page");
    return;
  }
  if (!jsc_value_is_object(message)) {
    reply_now(reply, context, false, "invalid bridge message");
    return;
  }
  // Only the script injected into the top frame holds the token: a message without it comes from a
  // frame the page made, or from page code that went around the page's API object.
  if (string_property(message, "token") != token_) {
    lib_log().warn("Refused a bridge call from outside the app's bridge (another frame, or page script)");
    reply_now(reply, context, false, "calls are only accepted from the app's own page");
    return;
  }
  std::string kind = string_property(message, "kind");
  if (kind == "ready") {
    if (get_environment_variable("VELMIR_REPORT_READY").value_or("") == "1") {
      std::fputs("velmir: page ready\n", stdout);
      std::fflush(stdout);
    }
    reply_now(reply, context, true, "null");
    return;
  }
  if (kind != "invoke") {
    reply_now(reply, context, false, "invalid bridge message");
    return;
  }
  CommandName decoded = decode_command_name(string_property(message, "cmd"));
  const std::string& name = decoded.name;
  std::string args_text = string_property(message, "args");
  auto args = parse_command_args(args_text);
  if (args.is_discarded()) {
    reply_now(reply, context, false, "invalid arguments for command " + printable_command_name(name));
    return;
  }
  auto pending = std::make_shared<PendingReply>(reply, context);
  Answer answer = [pending](CommandResult result) { pending->answer(std::move(result)); };
  if (!decoded.valid || !handler_(name, args, answer, pages_.back().services)) {
    pending->answer(make_error(command_not_found(name)));
  }
}

}  // namespace velmir
