#include "framework/bridge_script.hpp"

#include <nlohmann/json.hpp>

namespace tavrin::framework {

std::string bridge_script(const AppNames& names, std::string_view label, std::string_view key) {
    const std::string l = nlohmann::json(label).dump();
    const std::string k = nlohmann::json(key).dump();
    const std::string global = nlohmann::json(names.bridge_global).dump();
    const std::string handler = nlohmann::json(names.bridge_handler).dump();
    // The answer always arrives as a resolved JSON text {ok, value|error}, so a rejection carries
    // the plain error string the page expects.
    return R"JS((() => {
  const global = )JS" +
           global + R"JS(;
  if (window[global]) return;
  const label = )JS" +
           l + R"JS(;
  const key = )JS" +
           k + R"JS(;
  const port = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers[)JS" +
           handler + R"JS(];
  const listeners = new Map();
  let next_id = 1;
  const invoke = (command, args) => {
    let message;
    try {
      message = JSON.stringify({ key, cmd: String(command), args: args === undefined ? {} : args });
    } catch (e) {
      return Promise.reject(String(e && e.message ? e.message : e));
    }
    if (!port) return Promise.reject('bridge unavailable');
    return port.postMessage(message).then(
      (answer) => {
        const a = JSON.parse(answer);
        if (a.ok) return a.value === undefined ? null : a.value;
        throw a.error;
      },
      (e) => {
        throw String(e && e.message ? e.message : e);
      },
    );
  };
  const listen = (event, handler) => {
    const id = next_id++;
    let set = listeners.get(event);
    if (!set) listeners.set(event, (set = new Map()));
    set.set(id, handler);
    return () => {
      const s = listeners.get(event);
      if (s) s.delete(id);
    };
  };
  const dispatch = (event, payload) => {
    const set = listeners.get(event);
    if (!set) return;
    for (const handler of Array.from(set.values())) {
      try {
        handler(payload);
      } catch (e) {
        console.error(e);
      }
    }
  };
  const ipc = {};
  Object.defineProperty(ipc, 'label', { value: label, enumerable: true });
  Object.defineProperty(ipc, 'invoke', { value: invoke, enumerable: true });
  Object.defineProperty(ipc, 'listen', { value: listen, enumerable: true });
  Object.defineProperty(ipc, '__dispatch', { value: dispatch });
  Object.freeze(ipc);
  Object.defineProperty(window, global, { value: ipc, enumerable: false, configurable: false, writable: false });
})();)JS";
}

std::string dispatch_script(const AppNames& names, std::string_view event, std::string_view payload_json) {
    const std::string object = "window[" + nlohmann::json(names.bridge_global).dump() + "]";
    return object + " && " + object + ".__dispatch(" + nlohmann::json(event).dump() + ", " +
           std::string(payload_json) + ");";
}

} // namespace tavrin::framework
