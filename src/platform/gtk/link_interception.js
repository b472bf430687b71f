// Injected at document start into every page of the main window. A link meant to leave the page
// (target "_blank", or Ctrl/Shift held) to an outside web, mail or phone address is handed to the
// system's URL opener instead of being followed inside the application window.
(function () {
  'use strict';
  const EXTERNAL = ['http:', 'https:', 'mailto:', 'tel:'];

  function nearestAnchor(event) {
    for (const node of event.composedPath()) {
      if (node && node.tagName === 'A') return node;
    }
    return null;
  }

  window.addEventListener('click', function (event) {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const anchor = nearestAnchor(event);
    if (!anchor || !anchor.href) return;
    if (!(anchor.target === '_blank' || event.ctrlKey || event.shiftKey)) return;
    let url;
    try {
      url = new URL(anchor.href, window.location.href);
    } catch (_) {
      return;
    }
    if (url.origin === window.location.origin || !EXTERNAL.includes(url.protocol)) return;
    const bridge = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.linkhaven;
    if (!bridge) return;
    event.preventDefault();
    bridge.postMessage(JSON.stringify({ cmd: 'plugin:opener|open_url', args: { url: url.href } })).catch(function () {});
  });
})();
