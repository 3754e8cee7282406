// The scroll keeper's page side, run in the keeper's script world of a
// top-level document of the view: from the start of a document that is to
// be brought back, with the restore call after it; in any other, from the
// reader's first input to it. It reports the document's place once the
// program has given it the document's number, and brings back the place it
// is asked to.
//
// What the engine allows (WebKitGTK 2.50.6), and so when the place is back:
// 1. It offers no way to hold the first paint of a document until a script
//    says so, short of hiding the view, which would show it blank.
// 2. It runs animation-frame callbacks at the start of each rendering
//    update, before layout and paint; ours, set at document start, come
//    before the page's own. So a document tall enough for the place by a
//    frame is scrolled before that frame is painted. One not yet tall
//    enough goes as far down as it can, and further each frame.
// 3. While a parser-blocking script is pending it runs no frame of the new
//    document at all and keeps the old one on screen; the program's call at
//    commit scrolls what has been parsed by then, and while the restore is
//    on, each piece the parser adds takes it further (a mutation observer,
//    which the engine runs without a frame).
// 4. Our world shares the page's DOM, and with it the names that the page's
//    markup puts on window, on document and on forms (an id, a name, a form
//    control). So the keeper is kept under a symbol, which no markup can
//    name, and reads the DOM only through the getters and methods of its
//    own world's prototypes, taken before any page element can shadow them.
//
// The program's calls: restore(place, href), startReporting(number, place)
// and place(), where a place is {x, y, panes: [{id, steps, x, y}]} and a pane's
// id is '' when its steps count from the root element.
// Its messages: {kind: 'place', serial, x, y, panes, leaving} and
// {kind: 'settled', serial}.
(() => {
  'use strict';
  const kKey = Symbol.for('autorefresh.scrollKeeper');
  if (globalThis[kKey]) return;

  const getter = (proto, name) => Object.getOwnPropertyDescriptor(proto, name).get;
  const call = Function.prototype.call.bind(Function.prototype.call);
  const idOf = getter(Element.prototype, 'id');
  const parentOf = getter(Node.prototype, 'parentElement');
  const childrenOf = getter(Element.prototype, 'children');
  const leftOf = getter(Element.prototype, 'scrollLeft');
  const topOf = getter(Element.prototype, 'scrollTop');
  const scrollElement = Element.prototype.scrollTo;
  const rootOf = getter(Document.prototype, 'documentElement');
  const readyStateOf = getter(Document.prototype, 'readyState');
  const byId = Document.prototype.getElementById;
  const listen = EventTarget.prototype.addEventListener;
  const Observer = MutationObserver;
  const observe = Observer.prototype.observe;
  const unobserve = Observer.prototype.disconnect;
  const indexOf = Array.prototype.indexOf;
  const doc = document;
  const on = (type, handler, options) => call(listen, window, type, handler, options);

  const handler = window.webkit.messageHandlers.scrollKeeper;
  const kMaxPanes = 16;
  const kMaxId = 256;  // a longer id is passed over for the element chain
  const kMaxDepth = 64;  // a pane deeper below an id or the root is not kept
  const kAfterLoadMs = 3000;
  const kLongestMs = 60000;
  const started = performance.now();
  let serial = null;  // the program's number for the document, once told
  let restoring = null;
  let baked = null;  // the place the restore call asked for
  let owed = null;  // where restoring gave up short of the place, if it did
  const panes = new Map();  // path key: {id, steps, x, y}

  // An inner pane is found again by its id, or by the chain of element
  // positions from its nearest ancestor with an id (or the root).
  function pathOf(element) {
    const steps = [];
    for (let e = element; e; e = call(parentOf, e)) {
      const id = call(idOf, e);
      if (id && id.length <= kMaxId && call(byId, doc, id) === e) {
        return {id, steps: steps.reverse()};
      }
      const parent = call(parentOf, e);
      if (!parent) {
        return e === call(rootOf, doc) ? {id: '', steps: steps.reverse()} : null;
      }
      if (steps.length === kMaxDepth) return null;
      steps.push(call(indexOf, call(childrenOf, parent), e));
    }
    return null;
  }
  function find(id, steps) {
    let e = id === '' ? call(rootOf, doc) : call(byId, doc, id);
    for (const step of steps) {
      if (!e) return null;
      e = call(childrenOf, e)[step];
    }
    return e || null;
  }

  // The place to report, or null while there is none of the reader's.
  function current() {
    if (serial === null || (restoring && restoring.main)) return null;
    // Left short of the place, the document still owes it: nobody has
    // moved it since, so the place stays the one to bring back next time.
    if (owed && window.scrollX === owed.x && window.scrollY === owed.y) return null;
    owed = null;
    const list = [...panes.values()];
    // Panes still on their way back belong to the place too.
    for (const p of restoring ? restoring.panes : []) {
      if (!panes.has(JSON.stringify([p.id, p.steps])) && list.length < kMaxPanes) {
        list.push({id: p.id, steps: p.steps, x: p.x, y: p.y});
      }
    }
    return {x: window.scrollX, y: window.scrollY, panes: list};
  }
  // `leaving`: sent as the document goes, which can be after the engine has
  // told the program that the next one has come.
  function report(leaving = false) {
    const place = current();
    if (place) handler.postMessage({kind: 'place', serial, ...place, leaving});
  }
  // However many scroll events a frame brings, it brings one report: the
  // first goes at once, and any after it in the same or later frames wait
  // for the next frame, until a frame has brought none.
  let throttled = false;
  let reportDue = false;
  function flush() {
    if (reportDue) {
      reportDue = false;
      report();
      requestAnimationFrame(flush);
    } else {
      throttled = false;
    }
  }
  function reportInFrame() {
    if (throttled) {
      reportDue = true;
      return;
    }
    throttled = true;
    report();
    requestAnimationFrame(flush);
  }

  on('scroll', (event) => {
    const target = event.target;
    if (target instanceof Element) {
      const path = pathOf(target);
      if (path) {
        const key = JSON.stringify([path.id, path.steps]);
        const x = call(leftOf, target);
        const y = call(topOf, target);
        if (x || y) {
          if (panes.has(key) || panes.size < kMaxPanes) {
            panes.set(key, {id: path.id, steps: path.steps, x, y});
          }
        } else {
          panes.delete(key);
        }
      }
    }
    reportInFrame();
  }, {capture: true, passive: true});
  // The place at the moment the document goes: a scroll made just before
  // the next one commits has had no frame to fire its event in.
  on('pagehide', () => report(true), {capture: true});

  // The program waits for the restore to end: told once for each time it
  // gave the document a place, as soon as it has the number to tell.
  let untold = false;
  function tellSettled() {
    if (serial === null || restoring || !untold) return;
    untold = false;
    handler.postMessage({kind: 'settled', serial});
  }
  // The document growing while no frame runs (3.): each piece it gets
  // moves the restore on.
  let growth = null;
  function end() {
    restoring = null;
    if (growth) call(unobserve, growth);
    growth = null;
    report();
    tellSettled();
  }

  // Main document first, exactly; the panes once it is done.
  function step() {
    const r = restoring;
    if (!r) return;
    const now = performance.now();
    // The engine keeps the mode on the history entry, which a load of the
    // same address takes over: a page that asked for it as late as its
    // load event is seen asking from the start of the next document.
    if (history.scrollRestoration === 'manual') {
      end();
      return;
    }
    if ((r.loadedAt !== null && now - r.loadedAt > kAfterLoadMs) ||
        now - started > kLongestMs) {
      if (r.main) owed = {x: window.scrollX, y: window.scrollY};
      end();
      return;
    }
    if (r.main) {
      if (window.scrollX !== r.lastX || window.scrollY !== r.lastY) {
        r.main = false;  // the page has scrolled itself
      } else {
        window.scrollTo({left: r.x, top: r.y, behavior: 'instant'});
        r.lastX = window.scrollX;
        r.lastY = window.scrollY;
        if (r.lastX === r.x && r.lastY === r.y) r.main = false;
      }
      if (r.main) return;
    }
    r.panes = r.panes.filter((p) => {
      const e = find(p.id, p.steps);
      if (!e) return true;
      const left = call(leftOf, e);
      const top = call(topOf, e);
      const moved = p.lastX === null ? left || top : left !== p.lastX || top !== p.lastY;
      if (moved) return false;  // the page has placed it itself
      call(scrollElement, e, {left: p.x, top: p.y, behavior: 'instant'});
      p.lastX = call(leftOf, e);
      p.lastY = call(topOf, e);
      return p.lastX !== p.x || p.lastY !== p.y;
    });
    if (!r.panes.length) end();
  }
  let looping = false;
  function frame() {
    step();
    looping = restoring !== null;
    if (looping) requestAnimationFrame(frame);
  }

  function byUser(event) {
    if (event.isTrusted && restoring) end();
  }
  let listening = false;
  function panesOf(place) {
    const list = Array.isArray(place.panes) ? place.panes : [];
    return list.map((p) => ({id: String(p.id), steps: Array.from(p.steps, Number),
                             x: p.x, y: p.y, lastX: null, lastY: null}));
  }
  function begin(place) {
    baked = {x: place.x, y: place.y};
    if (restoring) {
      // A newer place for the restore already on: where the main document
      // was last put stays, so that a move the page made since still counts
      // as the page's own.
      restoring.x = place.x;
      restoring.y = place.y;
      restoring.panes = panesOf(place);
    } else {
      restoring = {
        x: place.x, y: place.y, main: true, lastX: window.scrollX, lastY: window.scrollY,
        loadedAt: call(readyStateOf, doc) === 'complete' ? performance.now() : null,
        panes: panesOf(place),
      };
    }
    if (!listening) {
      listening = true;
      for (const type of ['wheel', 'mousedown', 'keydown', 'touchstart']) {
        on(type, byUser, {capture: true, passive: true});
      }
      on('load', () => {
        if (restoring) restoring.loadedAt = performance.now();
        step();
      }, {once: true});
    }
    step();
    if (restoring && !looping) {
      looping = true;
      requestAnimationFrame(frame);
    }
    if (restoring && !growth) {
      growth = new Observer(step);
      call(observe, growth, doc, {childList: true, subtree: true});
    }
  }

  Object.defineProperty(globalThis, kKey, {value: Object.freeze({
    restore(place, href) {
      if (location.hash || window.opener || location.href.split('#')[0] !== href) {
        return;
      }
      begin(place);
    },
    // From the program once it has seen the document commit in its view,
    // with the document's number; with a place, one that the reader reached
    // after the restore call was made.
    startReporting(number, place) {
      serial = number;
      if (place) {
        untold = true;
        if (baked && (restoring || (window.scrollX === baked.x && window.scrollY === baked.y))) {
          begin(place);
        }
      }
      report();
      tellSettled();
    },
    // Asked while a load is on its way: once it is, the engine
    // (WebKitGTK 2.50.6) runs no rendering update of this document, so no
    // scroll event tells of a move made since.
    place: current,
  })});
})();
