// Runs at the start of every document, in every frame, before the page's
// own scripts: history.pushState() and history.replaceState() refuse an
// address longer than kMaxAddress characters (once made whole against the
// document's base) or a state object larger than about kMaxState bytes, with
// the error the engine gives for a state over its own quota. The engine keeps
// the view's last hundred history entries whole in the program's own process
// (see history_guard.h).
//
// The builtins used are taken now, before any page script can replace
// them, and the state is measured on a clone of it (taken once, so no
// getter of the page's can answer differently for the measure and for the
// engine), which is then what the engine stores.
(() => {
  'use strict';
  const kMaxAddress = 32 * 1024;
  const kMaxState = 128 * 1024;

  const apply = Reflect.apply;
  const clone = structuredClone;
  const toText = String;
  const Address = URL;
  const href = Object.getOwnPropertyDescriptor(URL.prototype, 'href').get;
  const baseOf = Object.getOwnPropertyDescriptor(Node.prototype, 'baseURI').get;
  const Refusal = DOMException;
  const keysOf = Object.keys;
  const SetOf = Set;
  const setHas = Set.prototype.has;
  const setAdd = Set.prototype.add;
  const setForEach = Set.prototype.forEach;
  const mapForEach = Map.prototype.forEach;
  const getter = (prototype, name) =>
      Object.getOwnPropertyDescriptor(prototype, name).get;
  const bufferLength = getter(ArrayBuffer.prototype, 'byteLength');
  const viewLength = getter(
      Object.getPrototypeOf(Uint8Array.prototype),
      'byteLength',
  );
  const dataViewLength = getter(DataView.prototype, 'byteLength');
  const mapSize = getter(Map.prototype, 'size');
  const setSize = getter(Set.prototype, 'size');
  const blobSize = getter(Blob.prototype, 'size');

  // `call(get, value)` if `value` has the internal slots `get` reads, else
  // undefined.
  const slot = (get, value) => {
    try {
      return apply(get, value, []);
    } catch (e) {
      return undefined;
    }
  };

  // About what the engine stores of `state`, a clone of the page's: more
  // than kMaxState once it is known to exceed it.
  const measure = (state) => {
    const seen = new SetOf();
    let size = 0;
    const visit = (value) => {
      if (size > kMaxState) return;
      if (typeof value === 'string') {
        size += 2 * value.length + 8;
        return;
      }
      if (value === null || typeof value !== 'object') {
        size += 8;
        return;
      }
      if (apply(setHas, seen, [value])) return;
      apply(setAdd, seen, [value]);
      size += 16;
      for (const get of [bufferLength, viewLength, dataViewLength, blobSize]) {
        const length = slot(get, value);
        if (length !== undefined) {
          size += get === blobSize ? 64 : length;
          return;
        }
      }
      if (slot(mapSize, value) !== undefined) {
        apply(mapForEach, value, [
          (item, key) => {
            visit(key);
            visit(item);
          },
        ]);
      } else if (slot(setSize, value) !== undefined) {
        apply(setForEach, value, [(item) => visit(item)]);
      }
      for (const key of keysOf(value)) {
        size += 2 * key.length;
        visit(value[key]);
      }
    };
    visit(state);
    return size;
  };

  const guard = (original) => function(state, unused, address) {
    const kept = clone(state);
    if (measure(kept) > kMaxState) {
      throw new Refusal(
          'The history state object is too large.', 'QuotaExceededError');
    }
    if (arguments.length < 3 || address === undefined || address === null) {
      return apply(original, this, [kept, unused]);
    }
    const text = toText(address);
    let whole = text;
    try {
      whole = apply(href, new Address(text, apply(baseOf, document, [])), []);
    } catch (e) {
      // Not an address: the engine's own refusal follows.
    }
    if (text.length > kMaxAddress || whole.length > kMaxAddress) {
      throw new Refusal(
          'The history address is too long.', 'QuotaExceededError');
    }
    return apply(original, this, [kept, unused, text]);
  };

  for (const name of ['pushState', 'replaceState']) {
    Object.defineProperty(History.prototype, name, {
      value: guard(History.prototype[name]),
      writable: false,
      configurable: false,
      enumerable: true,
    });
  }
})();
