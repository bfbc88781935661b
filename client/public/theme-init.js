// Paints the right theme before the first frame; it runs as a classic blocking script, first in
// the head, because the page's content policy allows no inline script.
(function () {
  var stored = null;
  try {
    stored = window.localStorage.getItem('wendro:theme');
  } catch {
    stored = null;
  }
  var dark;
  if (stored === 'dark') dark = true;
  else if (stored === 'light') dark = false;
  else {
    try {
      dark = window.matchMedia('(prefers-color-scheme: dark)').matches;
    } catch {
      dark = false;
    }
  }
  var theme = dark ? 'dark' : 'light';
  var colour = dark ? '#151413' : '#f4f1ea';
  var root = document.documentElement;
  root.setAttribute('data-theme', theme);
  root.style.colorScheme = theme;
  root.style.backgroundColor = colour;
  var meta = document.querySelector('meta[name="theme-color"]');
  if (meta) meta.setAttribute('content', colour);
})();
