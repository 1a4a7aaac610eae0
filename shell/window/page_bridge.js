// Put on the page before any of its own scripts runs. window.__ONDIRA__ is
// the page's one door to the core: commands, events and the four window
// operations, all carried as JSON messages to the shell.
(() => {
  "use strict";
  if (window !== window.top || window.__ONDIRA__) return;
  const channel = window.webkit.messageHandlers.ondira;
  const post = (message) => channel.postMessage(JSON.stringify(message));
  const pending = new Map();
  const listeners = new Map();
  let nextCall = 1;

  const receive = (message) => {
    if (message.call !== undefined) {
      const call = pending.get(message.call);
      if (!call) return;
      pending.delete(message.call);
      if (message.ok) call.resolve(message.value);
      else call.reject(message.value);
    } else if (message.event !== undefined) {
      const set = listeners.get(message.event);
      if (!set) return;
      for (const callback of Array.from(set)) {
        try {
          callback(message.payload);
        } catch (error) {
          console.error(error);
        }
      }
    }
  };
  Object.defineProperty(window, "__ONDIRA_RECEIVE__", { value: receive });

  const invoke = (cmd, args) =>
    new Promise((resolve, reject) => {
      const call = nextCall++;
      pending.set(call, { resolve, reject });
      post({ kind: "invoke", call, cmd: String(cmd), args: args === undefined ? {} : args });
    });

  const listen = (event, callback) => {
    const name = String(event);
    if (!listeners.has(name)) listeners.set(name, new Set());
    const entry = (payload) => callback(payload);
    listeners.get(name).add(entry);
    return Promise.resolve(() => {
      const set = listeners.get(name);
      if (set) set.delete(entry);
    });
  };

  const windowOp = (op) => () => post({ kind: "window", op });
  const bridgeWindow = Object.freeze({
    minimize: windowOp("minimize"),
    toggleMaximize: windowOp("toggleMaximize"),
    close: windowOp("close"),
    startDragging: windowOp("startDragging"),
  });

  Object.defineProperty(window, "__ONDIRA__", {
    value: Object.freeze({ invoke, listen, window: bridgeWindow }),
  });

  // Drag regions: a press with the primary button arms a move, which starts
  // once the pointer moves, so plain clicks and double clicks still reach
  // the page; a double click maximises or restores.
  const INTERACTIVE =
    "button, input, textarea, select, option, a, label, summary, [contenteditable]:not([contenteditable=false])," +
    " [role=button], [role=link], [role=checkbox], [role=switch], [role=radio], [role=slider]," +
    " [role=menuitem], [role=tab], [role=option], [role=textbox], [role=combobox], [role=spinbutton]";
  const dragRegionOf = (target) => {
    if (!(target instanceof Element)) return null;
    const region = target.closest("[data-drag-region]");
    if (!region) return null;
    const interactive = target.closest(INTERACTIVE);
    if (interactive && region.contains(interactive)) return null;
    return region;
  };
  let armed = false;
  window.addEventListener(
    "mousedown",
    (e) => {
      armed = e.button === 0 && dragRegionOf(e.target) !== null;
    },
    true,
  );
  window.addEventListener(
    "mousemove",
    (e) => {
      if (!armed) return;
      armed = false;
      if (e.buttons & 1) bridgeWindow.startDragging();
    },
    true,
  );
  window.addEventListener("mouseup", () => (armed = false), true);
  window.addEventListener(
    "dblclick",
    (e) => {
      if (e.button === 0 && dragRegionOf(e.target) !== null) bridgeWindow.toggleMaximize();
    },
    true,
  );
})();
