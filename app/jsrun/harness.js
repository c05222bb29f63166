// The test harness that jsrun evaluates before a test file: test(), assert,
// and `device`, the simulator's controls.
(function () {
  'use strict';
  const native = TurboModuleRegistry.getEnforcing('JsRunDevice');
  const tests = [];
  // Generous: under a sanitizer on a loaded machine every durable write is slow.
  const TEST_TIME_LIMIT_MS = 120000;

  globalThis.test = function test(name, fn) {
    if (typeof name !== 'string' || typeof fn !== 'function') {
      throw new TypeError('test(name, fn) takes a string and a function');
    }
    tests.push({ name, fn });
  };

  function show(value) {
    try {
      return JSON.stringify(value);
    } catch (e) {
      return String(value);
    }
  }

  class AssertionError extends Error {}

  function fail(message, extra) {
    throw new AssertionError(extra ? message + ': ' + extra : message);
  }

  const assert = function assert(condition, message) {
    if (!condition) fail(message || 'assertion failed');
  };
  assert.ok = assert;
  assert.equal = function (actual, expected, message) {
    if (!Object.is(actual, expected)) {
      fail(message || 'not equal', 'got ' + show(actual) + ', expected ' + show(expected));
    }
  };
  assert.notEqual = function (actual, unexpected, message) {
    if (Object.is(actual, unexpected)) fail(message || 'equal', 'both ' + show(actual));
  };
  // Structural equality; object keys compare in order, as the native side keeps them.
  assert.deepEqual = function (actual, expected, message) {
    const a = show(actual);
    const b = show(expected);
    if (a !== b) fail(message || 'not deeply equal', 'got ' + a + ', expected ' + b);
  };
  assert.throws = function (fn, check, message) {
    try {
      fn();
    } catch (e) {
      if (check) check(e);
      return e;
    }
    fail(message || 'did not throw');
  };
  // Awaits a promise that must reject; `expected` lists fields the error must have.
  assert.rejects = async function (promise, expected, message) {
    let settled = false;
    try {
      await promise;
      settled = true;
    } catch (e) {
      for (const key of Object.keys(expected || {})) {
        if (!Object.is(e[key], expected[key])) {
          fail(message || 'rejected differently',
               key + ' is ' + show(e[key]) + ', expected ' + show(expected[key]));
        }
      }
      return e;
    }
    if (settled) fail(message || 'resolved instead of rejecting');
  };
  globalThis.assert = assert;

  globalThis.sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // Resolves once predicate() is true; fails after about timeoutMs of real
  // time (Date follows the device clock, which moves only when told).
  globalThis.waitFor = async function (predicate, what, timeoutMs = 5000) {
    for (let waited = 0; !(await predicate()); waited += 10) {
      if (waited >= timeoutMs) fail('timed out waiting for ' + (what || 'a condition'));
      await sleep(10);
    }
  };

  globalThis.device = {
    advance: (length) => native.advance(length),
    setPermission: (answer) => native.setPermission(answer),
    tap: (id) => native.tap(id),
    dismiss: (id) => native.dismiss(id),
    action: (id, actionId, text) => native.action(id, actionId, text === undefined ? null : text),
    push: (payload) => native.push(payload),
    state: () => native.state(),
    activate: () => native.activate(),
    resign: () => native.resign(),
    background: () => native.background(),
    setTimeZone: (zone) => native.setTimeZone(zone),
  };

  function withTimeLimit(promise, name) {
    let timer;
    const limit = new Promise((_, reject) => {
      timer = setTimeout(() => reject(new Error('took longer than ' +
          TEST_TIME_LIMIT_MS / 1000 + ' s')), TEST_TIME_LIMIT_MS);
    });
    return Promise.race([promise, limit]).finally(() => clearTimeout(timer));
  }

  globalThis.__jsrunRunAll = async function (file) {
    let passed = 0;
    let failed = 0;
    for (const { name, fn } of tests) {
      try {
        await withTimeLimit(Promise.resolve().then(fn), name);
        passed += 1;
        native.print('ok - ' + file + ': ' + name);
      } catch (e) {
        failed += 1;
        const why = e && e.message !== undefined ? e.message : String(e);
        native.print('not ok - ' + file + ': ' + name + ': ' + why);
      }
    }
    if (tests.length === 0) {
      failed += 1;
      native.print('not ok - ' + file + ': the file declares no test');
    }
    native.finish(passed, failed);
  };
})();
