/*
 * Supplies, as a string, a page script that replaces window.Notification with a constructor that
 * forwards to the host's notification operations over the bridge global.
 */
#include "core/notification_script.h"

namespace wendro {

// Without the bridge the script returns early and the page keeps its own Notification. Options
// that are not an object are dropped, and the title always overrides any title inside them.
// requestPermission stores a 'prompt' or 'prompt-with-rationale' answer as 'default' but resolves
// with the raw answer. If the call fails, it resolves with the cached permission.
std::string_view notification_forwarder_script() {
  return R"JS((() => {
  const bridge = window.__HOST_BRIDGE__;
  if (!bridge) return;
  const call = (cmd, args) => bridge.invoke(cmd, args, {});
  let permission = 'default';
  const fromResult = (r) => (r === 'prompt' || r === 'prompt-with-rationale' ? 'default' : r);

  function Notification(title, options) {
    if (!new.target) throw new TypeError("Notification must be called with 'new'");
    const opts =
      options !== null && typeof options === 'object'
        ? Object.assign({}, options, { title: String(title) })
        : { title: String(title) };
    call('notification.notify', { options: Object.freeze(opts) }).catch(() => {});
  }
  Object.defineProperty(Notification, 'permission', { get: () => permission, enumerable: true });
  Object.defineProperty(Notification, 'requestPermission', {
    value: () =>
      call('notification.requestPermission', {}).then(
        (r) => {
          permission = fromResult(r);
          return r;
        },
        () => permission,
      ),
  });
  Object.defineProperty(window, 'Notification', {
    value: Notification,
    writable: true,
    configurable: true,
  });
  window.addEventListener('load', () => {
    call('notification.isPermissionGranted', {}).then(
      (granted) => {
        if (granted === true) permission = 'granted';
        else if (granted === false) permission = 'denied';
      },
      () => {},
    );
  });
})();
)JS";
}

}  // namespace wendro
