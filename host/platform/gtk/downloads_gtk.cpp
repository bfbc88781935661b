/*
 * Connects one web view's downloads to host callbacks. attach_downloads listens to the shared web
 * context's download-started signal and keeps an Attachment in the view's object data; destroying
 * the view frees it and disconnects it. For each download of that view, decide-destination asks
 * the host for a path and cancels when none comes back. failed sets a flag on the download, and
 * finished reads that flag to remove an empty reserved file and report the outcome.
 */
#include "platform/gtk/downloads_gtk.h"

#include <glib/gstdio.h>

namespace wendro::gtk {

namespace {

// Shared by every signal handler of one view's downloads. context and context_handler are kept so
// the deleter can disconnect from a context that also serves other views.
struct Attachment {
  WebKitWebView* view;
  DownloadHandlers handlers;
  gulong context_handler = 0;
  WebKitWebContext* context = nullptr;
};

// Object-data key that on_failed sets on a download. Its presence is the only record of failure
// that on_finished reads.
constexpr const char* kFailedKey = "wendro-download-failed";

// Every branch returns TRUE, which tells WebKit the destination is settled here. A path that
// g_filename_to_uri cannot convert is treated like no path and cancels the download.
gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer data) {
  auto* a = static_cast<Attachment*>(data);
  WebKitURIRequest* request = webkit_download_get_request(download);
  const char* uri = request != nullptr ? webkit_uri_request_get_uri(request) : nullptr;
  std::optional<std::string> path;
  if (a->handlers.destination) {
    path =
        a->handlers.destination(suggested != nullptr ? suggested : "", uri != nullptr ? uri : "");
  }
  gchar* file_uri = path ? g_filename_to_uri(path->c_str(), nullptr, nullptr) : nullptr;
  if (file_uri == nullptr) {
    webkit_download_cancel(download);
    return TRUE;
  }
  // The file exists already: it was created to reserve the name.
  webkit_download_set_allow_overwrite(download, TRUE);
  webkit_download_set_destination(download, file_uri);
  g_free(file_uri);
  return TRUE;
}

void on_failed(WebKitDownload* download, GError*, gpointer) {
  g_object_set_data(G_OBJECT(download), kFailedKey, GINT_TO_POINTER(1));
}

// The empty file made to reserve the name is ours to take back when nothing was written to it.
void remove_empty_reservation(WebKitDownload* download) {
  const char* destination = webkit_download_get_destination(download);
  if (destination == nullptr) {
    return;
  }
  gchar* path = g_filename_from_uri(destination, nullptr, nullptr);
  if (path == nullptr) {
    return;
  }
  GStatBuf st;
  // Only a regular file of size zero is deleted. lstat does not follow symlinks, so a link or a
  // file holding data is left alone.
  if (g_lstat(path, &st) == 0 && S_ISREG(st.st_mode) && st.st_size == 0) {
    g_unlink(path);
  }
  g_free(path);
}

void on_finished(WebKitDownload* download, gpointer data) {
  auto* a = static_cast<Attachment*>(data);
  // The failure flag decides both the cleanup and the ok value passed to the host.
  bool failed = g_object_get_data(G_OBJECT(download), kFailedKey) != nullptr;
  if (failed) {
    remove_empty_reservation(download);
  }
  if (a->handlers.finished) {
    a->handlers.finished(!failed);
  }
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer data) {
  auto* a = static_cast<Attachment*>(data);
  // The context is shared by all views, so downloads belonging to other views are ignored here and
  // left to their own attachments.
  if (webkit_download_get_web_view(download) != a->view) {
    return;
  }
  g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), a);
  g_signal_connect(download, "failed", G_CALLBACK(on_failed), a);
  g_signal_connect(download, "finished", G_CALLBACK(on_finished), a);
}

}  // namespace

void attach_downloads(WebKitWebContext* context, WebKitWebView* view, DownloadHandlers handlers) {
  auto* a = new Attachment{view, std::move(handlers)};
  a->context = context;
  a->context_handler =
      g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), a);
  // The view owns the Attachment. Destroying the view runs this deleter, which disconnects
  // download-started from the context before freeing, so later emissions do not receive the freed
  // pointer.
  g_object_set_data_full(G_OBJECT(view), "wendro-downloads", a, [](gpointer p) {
    auto* at = static_cast<Attachment*>(p);
    g_signal_handler_disconnect(at->context, at->context_handler);
    delete at;
  });
}

}  // namespace wendro::gtk
