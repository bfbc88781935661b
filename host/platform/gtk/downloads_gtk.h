// Downloads of one web view: the destination is chosen by the host before any byte is written,
// and the host hears how each one ended.
#pragma once

#include <webkit2/webkit2.h>

#include <functional>
#include <optional>
#include <string>

namespace wendro::gtk {

struct DownloadHandlers {
  // The file to write (already reserved), or nothing to cancel the download.
  std::function<std::optional<std::string>(const std::string& suggested_name,
                                           const std::string& url)>
      destination;
  std::function<void(bool ok)> finished;
};

// Only downloads started by `view` are handled; the handlers live as long as the view.
void attach_downloads(WebKitWebContext* context, WebKitWebView* view, DownloadHandlers handlers);

}  // namespace wendro::gtk
