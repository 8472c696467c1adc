// The test's hand in the page: loaded after the page's own script in a test
// profile's copy of the page, it asks the test's loopback relay for one
// command at a time, carries it out on the page's own controls and DOM, and
// posts the answer back. It keeps the last messages the page was sent, for
// a failing step to print. Never part of the shipped page.
(function () {
  'use strict';
  var relay = 'http://127.0.0.1:@PORT@';
  // The relay gives commands only to pages loaded since the program started.
  var loaded = Date.now();
  var kept = [];
  var pageHandler = window.event_to_js;
  window.event_to_js = function (text) {
    kept.push(String(text).slice(0, 600));
    if (kept.length > 30) kept.shift();
    return pageHandler(text);
  };

  function visible(node) {
    if (!node || !node.isConnected) return false;
    for (var n = node; n && n.nodeType === 1; n = n.parentElement) {
      if (n.hidden) return false;
    }
    var box = node.getBoundingClientRect();
    return box.width > 0 && box.height > 0;
  }
  function matches(command) {
    var all = Array.prototype.slice.call(document.querySelectorAll(command.selector));
    return all.filter(function (node) {
      if (command.text && node.textContent.indexOf(command.text) < 0) return false;
      return !command.visible || visible(node);
    });
  }
  function describe(node) {
    return {text: node.textContent, visible: visible(node),
      value: node.value === undefined ? null : String(node.value),
      attributes: Array.prototype.reduce.call(node.attributes, function (out, a) {
        out[a.name] = a.value;
        return out;
      }, {})};
  }

  var operations = {
    query: function (command) { return matches(command).map(describe); },
    click: function (command) {
      var found = matches(command);
      if (found.length === 0) throw new Error('nothing to click: ' + command.selector);
      found[0].click();
      return describe(found[0]);
    },
    fill: function (command) {
      var found = matches(command);
      if (found.length === 0) throw new Error('nothing to fill: ' + command.selector);
      found[0].value = command.value;
      found[0].dispatchEvent(new Event('input', {bubbles: true}));
      return describe(found[0]);
    },
    messages: function () { return kept.slice(); },
    ping: function () { return document.readyState; }
  };

  function answer(id, result) {
    result.id = id;
    return fetch(relay + '/result', {method: 'POST', body: JSON.stringify(result),
      credentials: 'omit', cache: 'no-store'});
  }
  function next() {
    var address = relay + '/next?loaded=' + loaded;
    fetch(address, {credentials: 'omit', cache: 'no-store'}).then(function (response) {
      if (response.status !== 200) return null;
      return response.json();
    }).then(function (command) {
      if (!command) return null;
      if (command.op === 'frame') {
        // Answered once the page has drawn two frames after the command.
        return new Promise(function (resolve) {
          window.requestAnimationFrame(function () { window.requestAnimationFrame(resolve); });
        }).then(function () { return answer(command.id, {ok: true, value: true}); });
      }
      var result;
      try {
        result = {ok: true, value: operations[command.op](command)};
      } catch (e) {
        result = {ok: false, error: String(e)};
      }
      return answer(command.id, result);
    }).then(next, function () { window.setTimeout(next, 200); });
  }
  next();
})();
