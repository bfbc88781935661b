// Calls every host command and a few refused or malformed ones through the real bridge, then
// prints one report line on the console for the driver.
(function () {
  var results = {};
  var bridge = window.__HOST_BRIDGE__;

  function settle(p) {
    return Promise.resolve(p).then(
      function (value) {
        return { ok: true, value: value === undefined ? null : value };
      },
      function (error) {
        return { ok: false, error: typeof error === 'string' ? error : String(error) };
      },
    );
  }
  function call(name, cmd, args) {
    return settle(bridge.invoke(cmd, args)).then(function (r) {
      results[name] = r;
    });
  }
  function pngHeader(w, h) {
    var sig = [137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13, 73, 72, 68, 82];
    var out = sig.slice();
    [w, h].forEach(function (v) {
      out.push((v >>> 24) & 255, (v >>> 16) & 255, (v >>> 8) & 255, v & 255);
    });
    return out.concat([8, 6, 0, 0, 0, 0, 0, 0, 0]);
  }
  function report() {
    console.log('wendro-report ' + JSON.stringify(results));
    // The driver then types into the first field and copies it into the second with the keys.
    var from = document.getElementById('copy-from');
    var into = document.getElementById('paste-into');
    into.addEventListener('input', function () {
      console.log('wendro-pasted ' + into.value);
    });
    from.focus();
  }

  results.inlineScriptRan = window.__inlineScriptRan === true;
  results.bridgeShape = {
    bridge: typeof bridge,
    invoke: bridge && typeof bridge.invoke,
    registerCallback: bridge && typeof bridge.registerCallback,
    windowLabel: bridge && bridge.windowLabel,
    unregisterListener: window.__HOST_EVENTS__ && typeof window.__HOST_EVENTS__.unregisterListener,
  };
  if (!bridge) {
    report();
    return;
  }

  var cyclic = {};
  cyclic.self = cyclic;
  var eventSeen = new Promise(function (resolve) {
    var handle = bridge.registerCallback(resolve, false);
    results.callbackHandle = handle;
    bridge
      .invoke('event.listen', { event: 'checks:ping', target: { kind: 'Any' }, handler: handle })
      .then(function (id) {
        results.listenId = id;
        return bridge.invoke('event.emit', { event: 'checks:ping', payload: { n: 1 } });
      });
  });

  var png = fetch('/pixel.png')
    .then(function (r) {
      return r.arrayBuffer();
    })
    .then(function (b) {
      return Array.from(new Uint8Array(b));
    });

  Promise.resolve()
    .then(function () {
      return call('version', 'app.version', {});
    })
    .then(function () {
      return call('pending1', 'take_pending_path', {});
    })
    .then(function () {
      return call('pending2', 'take_pending_path', {});
    })
    .then(function () {
      return call('secretGetBefore', 'secret_get', {});
    })
    .then(function () {
      return call('secretSet', 'secret_set', { value: 'tok-desktop-1' });
    })
    .then(function () {
      return call('secretGet', 'secret_get', {});
    })
    .then(function () {
      return call('secretClear', 'secret_set', { value: '' });
    })
    .then(function () {
      return call('secretClearAgain', 'secret_set', { value: '' });
    })
    .then(function () {
      return call('secretGetAfter', 'secret_get', {});
    })
    .then(function () {
      return call('copyShort', 'copy_image', { png: new Array(23).fill(1) });
    })
    .then(function () {
      return call('copyHuge', 'copy_image', { png: pngHeader(5000, 5000) });
    })
    .then(function () {
      return call('copyJunk', 'copy_image', { png: pngHeader(2, 2).concat([1, 2, 3, 4, 5]) });
    })
    .then(function () {
      return png.then(function (bytes) {
        return call('copyGood', 'copy_image', { png: bytes });
      });
    })
    .then(function () {
      return call('windowTheme', 'window.theme', { label: 'main' });
    })
    .then(function () {
      // Keeps the window as the theme file made it, so the driver's screenshot shows that.
      var dark = results.windowTheme.value === 'dark';
      return call('setTheme', 'set_theme', { pref: dark ? 'dark' : 'light', dark: dark });
    })
    .then(function () {
      return call('innerSize', 'window.innerSize', { label: 'main' });
    })
    .then(function () {
      return call('title', 'window.title', { label: 'main' });
    })
    .then(function () {
      return call('openFile', 'opener.openUrl', { url: 'file:///etc/passwd' });
    })
    .then(function () {
      return call('createWindow', 'window.create', { label: 'other' });
    })
    .then(function () {
      return call('unknown', 'shell.execute', { program: 'sh' });
    })
    .then(function () {
      return call('wrongType', 'secret_set', { value: 5 });
    })
    .then(function () {
      return call('cyclic', 'secret_set', cyclic);
    })
    .then(function () {
      // The raw channel without the bridge's token.
      var raw = window.webkit.messageHandlers.wendroBridge;
      return settle(raw.postMessage(JSON.stringify({ cmd: 'app.version', args: {} }))).then(
        function (r) {
          results.rawWithoutToken = r;
        },
      );
    })
    .then(function () {
      return Promise.race([
        eventSeen,
        new Promise(function (resolve) {
          setTimeout(function () {
            resolve('timeout');
          }, 5000);
        }),
      ]).then(function (message) {
        results.event = message;
      });
    })
    .then(report, function (e) {
      results.crash = String(e);
      report();
    });
})();
