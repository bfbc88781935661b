// Test page for the desktop host. Every event it hears is written to the console as one line,
// "wendro-test " followed by JSON, which the host mirrors to its standard output when asked.
// In-app paths under /test/ (sent as wendro://test/... deep links) make it act like the client:
// save a file, follow or open a link, raise a notification, report where it is.
(() => {
  const log = (record) => console.log('wendro-test ' + JSON.stringify(record));
  const bridge = window.__HOST_BRIDGE__;
  if (!bridge) {
    log({ error: 'no bridge' });
    return;
  }
  const invoke = (cmd, args = {}) => bridge.invoke(cmd, args, {});
  const listen = (event, fn) =>
    invoke('event.listen', {
      event,
      target: { kind: 'Any' },
      handler: bridge.registerCallback((message) => fn(message.payload), false),
    });

  function link(href, target) {
    const a = document.createElement('a');
    a.href = href;
    if (target) a.target = target;
    a.textContent = href;
    document.body.appendChild(a);
    return a;
  }

  const actions = {
    '/test/download': (q) => {
      const blob = new Blob([q.get('content') || 'contenido'], { type: 'application/octet-stream' });
      const a = link(URL.createObjectURL(blob));
      a.download = q.get('name') || '';
      a.click();
    },
    '/test/download-revoked': (q) => {
      // The file's data is gone before the save starts: the download fails.
      const href = URL.createObjectURL(new Blob(['x']));
      URL.revokeObjectURL(href);
      const a = link(href);
      a.download = q.get('name') || 'perdido.txt';
      a.click();
    },
    '/test/click': (q) => link(q.get('url'), q.get('target')).click(),
    '/test/navigate': (q) => {
      location.href = q.get('url');
    },
    '/test/window-open': (q) => {
      const url = q.get('blob') ? URL.createObjectURL(new Blob(['x'])) : q.get('url');
      log({ windowOpen: url, returned: window.open(url) === null ? null : 'window' });
    },
    '/test/notify': (q) => {
      const n = q.has('body')
        ? new Notification(q.get('title'), { body: q.get('body'), tag: 'c1' })
        : new Notification(q.get('title'));
      n.onclick = () => {};
      log({ notified: q.get('title'), close: typeof n.close });
    },
    '/test/permission': async () => {
      const result = await Notification.requestPermission();
      log({ requested: result, permission: Notification.permission });
    },
    '/test/report': () => log({ report: location.href, permission: Notification.permission }),
    '/test/mini': async () => {
      // The call mini-window: remember the geometry, then small, bottom right, on top.
      const label = 'main';
      const scale = await invoke('window.scaleFactor', { label });
      const inner = await invoke('window.innerSize', { label });
      const outer = await invoke('window.outerPosition', { label });
      await invoke('window.setMinSize', { label, value: { Logical: { width: 300, height: 220 } } });
      await invoke('window.setSize', { label, value: { Logical: { width: 400, height: 340 } } });
      const x = Math.max(0, screen.availWidth - 420);
      const y = Math.max(0, screen.availHeight - 380);
      await invoke('window.setPosition', { label, value: { Logical: { x, y } } });
      await invoke('window.setAlwaysOnTop', { label, value: true });
      await invoke('window.show', { label });
      await invoke('window.unminimize', { label });
      log({ mini: { scale, inner, outer } });
    },
    '/test/unmini': async (q) => {
      const label = 'main';
      const [w, h, x, y] = ['w', 'h', 'x', 'y'].map((k) => Number(q.get(k)));
      await invoke('window.setAlwaysOnTop', { label, value: false });
      await invoke('window.setMinSize', { label, value: { Logical: { width: 380, height: 560 } } });
      await invoke('window.setSize', { label, value: { Logical: { width: w, height: h } } });
      await invoke('window.setPosition', { label, value: { Logical: { x, y } } });
      await invoke('window.setFocus', { label });
      log({ unmini: true });
    },
    '/test/attention': () =>
      invoke('window.requestUserAttention', { label: 'main', value: { type: 'Informational' } }).then(
        () => log({ attention: true }),
      ),
    '/test/badge': (q) =>
      invoke('window.setBadgeCount', {
        label: 'main',
        value: q.has('count') ? Number(q.get('count')) : null,
      }).then(() => log({ badge: q.get('count') })),
  };

  function act(path) {
    const url = new URL(path, 'app://localhost');
    const action = actions[url.pathname];
    if (action) action(url.searchParams);
  }

  window.addEventListener('load', async () => {
    await listen('wendro:navigate', (path) => {
      invoke('take_pending_path');
      log({ navigate: path });
      act(path);
    });
    await listen('wendro:closed', () => log({ closed: true }));
    const pending = await invoke('take_pending_path');
    log({ ready: true, pending });
  });
})();
