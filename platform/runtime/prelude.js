// The script side of the runtime: what a script application expects to find
// in its global scope. The runtime evaluates this once, when it makes the
// context, and calls the function with the global object and the native half
// (script_runtime.cpp); the object it answers holds the hooks that native code
// calls back (events, timers, running an application).
//
// Everything here runs on the main thread, the only one the script sees.
(function (global, native) {
  'use strict';

  function report(error) {
    native.reportError(error);
  }

  // --- console --------------------------------------------------------------

  function describe(value) {
    if (typeof value === 'string') return value;
    if (value instanceof Error) return value.stack ? `${value}\n${value.stack}` : String(value);
    if (typeof value === 'function') return `[Function ${value.name || 'anonymous'}]`;
    if (typeof value === 'symbol' || typeof value === 'bigint') return String(value);
    if (value !== null && typeof value === 'object') {
      try {
        const text = JSON.stringify(value);
        if (text !== undefined) return text;
      } catch (e) {
        // A cycle or a throwing toJSON: fall back to the plain form.
      }
    }
    try {
      return String(value);
    } catch (e) {
      return Object.prototype.toString.call(value);
    }
  }

  function logger(level) {
    return (...args) => native.log(level, args.map(describe).join(' '));
  }

  global.console = {
    log: logger('log'),
    info: logger('info'),
    warn: logger('warn'),
    error: logger('error'),
    debug: logger('log'),
  };

  // --- the device's clock ---------------------------------------------------
  // The script sees the device's time, which a test may hold still or move:
  // Date.now() and new Date() ask the native clock instead of the host's.

  const HostDate = Date;
  function deviceNow() {
    return Math.floor(native.now());
  }
  function DeviceDate(...args) {
    if (new.target === undefined) return new HostDate(deviceNow()).toString();
    return Reflect.construct(HostDate, args.length === 0 ? [deviceNow()] : args, new.target);
  }
  Object.setPrototypeOf(DeviceDate, HostDate);
  Object.defineProperty(DeviceDate, 'prototype', {value: HostDate.prototype});
  Object.defineProperty(HostDate.prototype, 'constructor', {
    value: DeviceDate, writable: true, configurable: true,
  });
  Object.defineProperty(DeviceDate, 'now', {value: deviceNow, writable: true, configurable: true});
  Object.defineProperty(DeviceDate, 'name', {value: 'Date'});
  Object.defineProperty(DeviceDate, 'length', {value: 7});
  global.Date = DeviceDate;

  // --- timers and microtasks ------------------------------------------------
  // The native side sleeps and calls timerFired(id) on the main run loop;
  // what each timer runs is kept here. Clearing a timer withdraws its native
  // timer too, so a cleared long timer costs nothing until its deadline.

  const timers = new Map();
  let nextTimerId = 1;
  const kMaxDelay = 2147483647;

  function startTimer(callback, delay, args, repeats) {
    if (typeof callback !== 'function') {
      throw new TypeError(`${repeats ? 'setInterval' : 'setTimeout'}: the callback is not a function`);
    }
    let ms = Number(delay);
    if (!(ms > 0)) ms = 0;
    if (ms > kMaxDelay) ms = kMaxDelay;
    // An interval of 0 would never let the run loop breathe.
    if (repeats && ms < 1) ms = 1;
    const id = nextTimerId++;
    timers.set(id, {callback, args, ms, repeats});
    native.scheduleTimer(id, ms);
    return id;
  }

  function timerFired(id) {
    const timer = timers.get(id);
    if (!timer) return;
    if (timer.repeats) {
      native.scheduleTimer(id, timer.ms);
    } else {
      timers.delete(id);
    }
    try {
      timer.callback(...timer.args);
    } catch (e) {
      report(e);
    }
  }

  function clearTimer(id) {
    if (timers.delete(id)) native.cancelTimer(id);
  }

  global.setTimeout = (callback, delay, ...args) => startTimer(callback, delay, args, false);
  global.setInterval = (callback, delay, ...args) => startTimer(callback, delay, args, true);
  global.clearTimeout = clearTimer;
  global.clearInterval = clearTimer;

  const resolved = Promise.resolve();
  global.queueMicrotask = (callback) => {
    if (typeof callback !== 'function') {
      throw new TypeError('queueMicrotask: the callback is not a function');
    }
    resolved.then(() => {
      try {
        callback();
      } catch (e) {
        report(e);
      }
    });
  };

  // --- Platform -------------------------------------------------------------

  global.Platform = Object.freeze({
    OS: 'ios',
    Version: native.systemVersion,
    isPad: false,
    isTV: false,
    select: (choices) => ('ios' in choices ? choices.ios : choices.default),
  });

  // --- native modules -------------------------------------------------------
  // A module object is made at its first lookup; its methods are the module's
  // method table, each a thin call into native code that converts the
  // arguments there and answers a promise, undefined or a value.

  const modules = new Map();

  function makeModule(spec) {
    const module = {};
    spec.methods.forEach((name, index) => {
      const method = (...args) => native.callModule(spec.id, index, args);
      Object.defineProperty(method, 'name', {value: name});
      module[name] = method;
    });
    return Object.freeze(module);
  }

  function lookupModule(name) {
    if (typeof name !== 'string') return null;
    let module = modules.get(name);
    if (module === undefined) {
      const spec = native.moduleSpec(name);
      if (!spec) return null;
      module = makeModule(spec);
      modules.set(name, module);
    }
    return module;
  }

  global.NativeModules = new Proxy({}, {
    get: (target, name) => lookupModule(name) ?? undefined,
    has: (target, name) => lookupModule(name) !== null,
  });

  global.TurboModuleRegistry = Object.freeze({
    get: (name) => lookupModule(name),
    getEnforcing: (name) => {
      const module = lookupModule(name);
      if (module === null) {
        throw new Error(`TurboModuleRegistry.getEnforcing(...): '${name}' could not be found. ` +
                        'Verify that a module by this name is registered in the native binary.');
      }
      return module;
    },
  });

  // --- events ---------------------------------------------------------------
  // One registry of listeners per event name for the whole context, as native
  // code emits by name. Each listener remembers the module it was added
  // through, so that module's listener count goes down when it goes.

  const listeners = new Map();  // name -> Set of {listener, context, module}

  function tellModule(module, method, argument) {
    if (module && typeof module[method] === 'function') module[method](argument);
  }

  function removeEntry(name, entry) {
    const set = listeners.get(name);
    if (!set || !set.delete(entry)) return;
    if (set.size === 0) listeners.delete(name);
    tellModule(entry.module, 'removeListeners', 1);
  }

  class NativeEventEmitter {
    constructor(nativeModule) {
      this._module = nativeModule ?? null;
    }

    addListener(eventName, listener, context) {
      if (typeof listener !== 'function') {
        throw new TypeError('NativeEventEmitter.addListener: the listener is not a function');
      }
      const name = String(eventName);
      const entry = {listener, context, module: this._module};
      let set = listeners.get(name);
      if (!set) listeners.set(name, set = new Set());
      set.add(entry);
      tellModule(this._module, 'addListener', name);
      return {remove: () => removeEntry(name, entry)};
    }

    removeAllListeners(eventName) {
      const name = String(eventName);
      const set = listeners.get(name);
      if (!set) return;
      listeners.delete(name);
      const counts = new Map();
      for (const entry of set) counts.set(entry.module, (counts.get(entry.module) ?? 0) + 1);
      for (const [module, count] of counts) tellModule(module, 'removeListeners', count);
    }

    listenerCount(eventName) {
      return listeners.get(String(eventName))?.size ?? 0;
    }

    emit(eventName, ...args) {
      deliver(String(eventName), args);
    }
  }

  function deliver(name, args) {
    const set = listeners.get(name);
    if (!set) return;
    for (const entry of [...set]) {
      try {
        entry.listener.apply(entry.context, args);
      } catch (e) {
        report(e);
      }
    }
  }

  global.NativeEventEmitter = NativeEventEmitter;

  // --- applications ---------------------------------------------------------

  const applications = new Map();

  function isClass(fn) {
    return Function.prototype.toString.call(fn).startsWith('class');
  }

  global.AppRegistry = Object.freeze({
    registerComponent(name, factory) {
      if (typeof factory !== 'function') {
        throw new TypeError('AppRegistry.registerComponent: the factory is not a function');
      }
      applications.set(String(name), factory);
      return String(name);
    },
    getAppKeys: () => [...applications.keys()],
    runApplication(name, initialProperties) {
      const factory = applications.get(String(name));
      if (!factory) throw new Error(`No application registered as "${name}"`);
      const component = factory();
      if (typeof component !== 'function') return component;
      return isClass(component) ? new component(initialProperties) : component(initialProperties);
    },
  });

  return {
    emit: (name, body) => deliver(name, [body]),
    timerFired,
    hasApplication: (name) => applications.has(name),
    runApplication: (name, props) => {
      global.AppRegistry.runApplication(name, props);
    },
    unhandledRejection: (promise, reason) => native.reportError(reason, 'unhandled promise rejection'),
  };
})
