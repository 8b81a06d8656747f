#include "platform/folder_picker.h"

#include <gtk/gtk.h>

#include <future>
#include <memory>

#include "platform/glib_ptr.h"
#include "runtime/environment.h"

namespace velmir {
namespace {

using Picked = std::optional<std::string>;

struct Request {
  std::string title;
  std::promise<Picked> reply;
};

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  // The reference show() made the dialog with ends with its answer.
  GObjectPtr<GtkNativeDialog> owned(dialog);
  std::unique_ptr<Request> request(static_cast<Request*>(data));
  Picked answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    if (GCharPtr name{gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(dialog))}) answer = std::string(name.get());
  }
  request->reply.set_value(std::move(answer));
}

gboolean show(gpointer data) {
  auto* request = static_cast<Request*>(data);
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(request->title.c_str(), nullptr,
                                                             GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER, nullptr, nullptr);
  gtk_file_chooser_set_create_folders(GTK_FILE_CHOOSER(dialog), TRUE);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), request);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

Result<std::optional<std::string>> GtkFolderPicker::pick_folder(const std::string& title) {
  // End-to-end tests answer the picker through the environment instead of typing into the dialog.
  if (automation_) {
    if (auto seam = get_environment_variable("VELMIR_TEST_PICK_FOLDER")) {
      if (seam->empty()) return Picked{};
      return Picked{*seam};
    }
  }
  if (g_main_context_is_owner(g_main_context_default())) {
    return make_error("the folder picker cannot wait on the main thread");
  }
  auto* request = new Request{title, {}};
  auto answer = request->reply.get_future();
  g_idle_add_full(G_PRIORITY_DEFAULT, show, request, nullptr);
  // The dialog stays open as long as the user likes. A request dropped unanswered (the loop has
  // ended) breaks the promise rather than leaving the worker waiting.
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    return make_error(std::string("the folder picker closed without an answer: ") + e.what());
  }
}

}  // namespace velmir
