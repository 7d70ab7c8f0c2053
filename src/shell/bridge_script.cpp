/*
 * Supplies the JavaScript that gives the page its `__VANTORO__` object for calling the shell and
 * listening to events. Calls leave through the script message channel with the token in their
 * header, and events come back through `deliver` on `__VANTORO_INTERNALS__`. bridge_script fills
 * the token into a copy of the constant text.
 */
#include "shell/bridge_script.hpp"

namespace vantoro::shell {

namespace {

// A reply is one status character followed by JSON: `1{"a":2}` resolves to the object, and any
// other first character rejects with the parsed value. `listen` stores its handler before telling
// the shell, so an event arriving before the answer still finds it, and removes it again if the
// call fails. `deliver` walks a copy of the listeners, so handlers may add or remove some
// meanwhile; a handler's exception is rethrown from a timer, so the remaining handlers still run.
constexpr std::string_view kScript = R"JS((() => {
  'use strict';
  if (window.top !== window || location.protocol !== 'vantoro:' || location.host !== 'app') return;
  const handlers = window.webkit && window.webkit.messageHandlers;
  const channel = handlers && handlers.vantoro;
  if (!channel) return;
  const post = channel.postMessage.bind(channel);
  const TOKEN = '@TOKEN@';
  const stringify = JSON.stringify;
  const parse = JSON.parse;

  function invoke(cmd, args) {
    if (typeof cmd !== 'string') return Promise.reject('command name must be a string');
    // A small header, a line feed, then the argument object's JSON text (which
    // never holds a raw line feed), so the shell can hand the argument text on
    // without parsing it. The header is written by hand: serialising an object
    // would consult `toJSON` on Object.prototype, which a page script can
    // define to read the token. Only primitive strings are serialised (the
    // token is hex, the name a string), and those consult nothing.
    let text;
    try {
      text = '{"t":"' + TOKEN + '","c":' + stringify(cmd) + '}\n' +
        stringify(args === undefined || args === null ? {} : args);
    } catch (e) {
      return Promise.reject(String(e));
    }
    return post(text).then((reply) => {
      if (typeof reply !== 'string' || reply.length === 0) throw 'malformed answer from the shell';
      const value = parse(reply.slice(1));
      if (reply[0] === '1') return value;
      throw value;
    });
  }

  const listeners = new Map();
  let nextId = 1;

  function unlisten(event, id) {
    listeners.delete(id);
    return invoke('event.unlisten', { event, eventId: id });
  }

  async function listen(event, handler) {
    if (typeof event !== 'string' || typeof handler !== 'function') throw 'listen needs an event name and a function';
    const id = nextId++;
    listeners.set(id, { event, handler });
    try {
      await invoke('event.listen', { event, handler: id });
    } catch (e) {
      listeners.delete(id);
      throw e;
    }
    return () => unlisten(event, id);
  }

  function deliver(event, payloadText) {
    let payload;
    try {
      payload = parse(payloadText);
    } catch (e) {
      return false;
    }
    for (const [id, entry] of Array.from(listeners)) {
      if (entry.event !== event) continue;
      try {
        entry.handler({ event, id, payload });
      } catch (e) {
        setTimeout(() => { throw e; });
      }
    }
    return true;
  }

  function convertFileSrc(path) {
    return 'vantoro-asset://localhost/' + encodeURIComponent(String(path));
  }

  const api = Object.freeze({ isShell: true, invoke, listen, unlisten, convertFileSrc });
  Object.defineProperty(window, '__VANTORO__', { value: api, writable: false, configurable: false });
  Object.defineProperty(window, '__VANTORO_INTERNALS__', {
    value: Object.freeze({ deliver }), writable: false, configurable: false, enumerable: false,
  });
})();
)JS";

}  // namespace

// The token lands unescaped inside a quoted JavaScript string and later inside the JSON header, so
// a quote or backslash in it would break both; hex digits need no escaping.
std::string bridge_script(std::string_view token) {
  std::string out(kScript);
  auto pos = out.find("@TOKEN@");
  // The 7 is the length of "@TOKEN@" and must change with it. The script has to keep that marker,
  // because replace throws std::out_of_range when find has found nothing.
  out.replace(pos, 7, token);
  return out;
}

}  // namespace vantoro::shell
