// What crosses between the script and the module is what the script holds:
// refusals come before the method runs, and what comes back is what went in.
const Chimely = TurboModuleRegistry.getEnforcing('ChimelyApiModule');
const FOREGROUND = 'app.chimely.notification-event';
const BACKGROUND = 'app.chimely.notification-event-background';
const HOUR = 3600 * 1000;

const later = () => ({ type: 0, timestamp: Date.now() + HOUR, repeatFrequency: -1 });

async function listed(id) {
  return (await Chimely.getTriggerNotifications()).find((n) => n.notification.id === id);
}

function refusedWithTypeError(call, ...parts) {
  assert.throws(call, (e) => {
    assert(e instanceof TypeError, 'a TypeError: ' + e);
    for (const part of parts) assert(e.message.includes(part), e.message + ' names ' + part);
  });
}

// Before any listener: the trigger-created events wait in the module.
test('a proxy whose trap throws fails addListener and leaves the listeners uncounted', async () => {
  await Chimely.createTriggerNotification({ id: 'buffered', title: 'Buffered' }, later());
  const boom = new Error('boom');
  assert.throws(() => Chimely.addListener(new Proxy({}, { ownKeys() { throw boom; } })),
                (e) => assert.equal(e, boom));
  // Had the bad call counted as a listener, the module would have flushed the
  // waiting event to nobody by the time this round trip ends.
  await Chimely.getTriggerNotificationIds();
  const seen = [];
  const emitter = new NativeEventEmitter(Chimely);
  const subscriptions = [FOREGROUND, BACKGROUND].map((name) =>
    emitter.addListener(name, (event) => seen.push(event)));
  await waitFor(() => seen.some((e) => e.type === 7 && e.detail.notification.id === 'buffered'),
                'the buffered trigger-created event');
  subscriptions.forEach((s) => s.remove());
});

test('a number parameter refuses anything but a number, before the core runs', async () => {
  await Chimely.setBadgeCount(2);
  refusedWithTypeError(() => Chimely.setBadgeCount('7'), 'setBadgeCount', 'argument 1');
  refusedWithTypeError(() => Chimely.incrementBadgeCount(null), 'incrementBadgeCount');
  assert.equal(await Chimely.getBadgeCount(), 2);

  await Chimely.createTriggerNotification({ id: 'kept', title: 'Kept' }, later());
  refusedWithTypeError(() => Chimely.cancelAllNotificationsWithIds(['kept'], '1', null),
                       'cancelAllNotificationsWithIds', 'argument 2');
  assert.deepEqual(await Chimely.getTriggerNotificationIds(), ['buffered', 'kept']);
});

test('a stored notification comes back with its own keys, and only those', async () => {
  const extra = JSON.parse('{"__proto__":{"x":1},"k":2}');
  const inherited = Object.assign(Object.create({ title: 'from the prototype' }), { id: 'own' });
  await Chimely.createTriggerNotification({ id: 'proto', title: 'Proto', extra }, later());
  await Chimely.createTriggerNotification(inherited, later());

  const back = (await listed('proto')).notification.extra;
  assert.deepEqual(Object.keys(back), ['__proto__', 'k']);
  assert.equal(Object.getPrototypeOf(back), Object.prototype);
  assert.deepEqual(back.__proto__, { x: 1 });
  assert.equal('title' in (await listed('own')).notification, false);
});

test('what has no faithful native form is refused', () => {
  refusedWithTypeError(() => Chimely.isChannelCreated(new Uint8Array(1 << 20)),
                       'isChannelCreated', 'argument 1', 'a Uint8Array');
  refusedWithTypeError(
      () => Chimely.displayNotification({ id: 'u', data: { 'a\uD800': 1, 'a\uDC00': 2 } }),
      'displayNotification', 'argument 1', 'a key that is not well-formed UTF-16', 'at .data');
});

test('a proxied array is an array: stored as one, and a cancel by its ids cancels', async () => {
  const reactive = (value) => new Proxy(value, { get: (target, key) => Reflect.get(target, key) });
  const extra = { list: reactive([1, 2]), holes: [0, , 2] };
  Array.prototype[1] = 'polluted';
  try {
    await Chimely.createTriggerNotification({ id: 'proxied', title: 'Proxied', extra }, later());
  } finally {
    delete Array.prototype[1];
  }
  const back = (await listed('proxied')).notification.extra;
  assert.deepEqual(back, { list: [1, 2], holes: [0, null, 2] });
  assert(Array.isArray(back.list), 'the list comes back as an array');

  await Chimely.cancelTriggerNotificationsWithIds(reactive(['proxied']));
  assert.equal(await listed('proxied'), undefined);
});

test('what is stored is what the script sent, whatever a script redefines of the built-ins', async () => {
  const typedArrayPrototype = Object.getPrototypeOf(Int32Array.prototype);
  const length = Object.getOwnPropertyDescriptor(typedArrayPrototype, 'length');
  const extra = {
    numbers: Array.from({ length: 300 }, (_, i) => i + 0.5),
    strings: Array.from({ length: 3000 }, (_, i) => 'reminder ' + i),
  };
  Object.defineProperty(typedArrayPrototype, 'length', { get() { return 1 << 30; } });
  try {
    await Chimely.createTriggerNotification({ id: 'long', title: 'Long', extra }, later());
  } finally {
    Object.defineProperty(typedArrayPrototype, 'length', length);
  }
  assert.deepEqual((await listed('long')).notification.extra, extra);
});

test('an object is what the engine says it is, whatever its prototype claims', async () => {
  const underObject = Object.setPrototypeOf(new Map([['title', 'Map']]), Object.prototype);
  refusedWithTypeError(() => Chimely.createTriggerNotification(
    { id: 'map', title: 'Map', extra: { table: underObject } }, later()),
                       'createTriggerNotification', 'argument 1', 'a Map at .extra.table');
  const text = Object.setPrototypeOf(new String('x'.repeat(1 << 22)), null);
  refusedWithTypeError(() => Chimely.isChannelCreated(text), 'isChannelCreated', 'a String object');
  const bytes = new Proxy(new Uint8Array(1 << 22), { getPrototypeOf: () => Object.prototype });
  refusedWithTypeError(() => Chimely.isChannelCreated(bytes), 'isChannelCreated', 'a Uint8Array');
  assert.equal(await listed('map'), undefined);
});
