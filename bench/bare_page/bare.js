// The least a page can do with a message: parse it. The benchmark's yardstick.
'use strict';
var bareCount = 0;
function event_to_js(text) {
  if (JSON.parse(text)) bareCount++;
}
document.addEventListener('DOMContentLoaded', function () {
  window.external.javascriptToNative(JSON.stringify({action: 'startup', params: {}}));
});
