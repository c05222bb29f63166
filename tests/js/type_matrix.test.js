// Every script method called with every wrong kind of value in each argument:
// nothing crashes, a value without a native form, and anything but a number
// for a number parameter, is refused with a TypeError that names the method
// and the argument, and every promise settles. Other parameters take any
// value with a native form (a missing dictionary, array or string arrives as
// null).
const Chimely = TurboModuleRegistry.getEnforcing('ChimelyApiModule');

const ARITY = {
  cancelAllNotifications: 0, cancelDisplayedNotifications: 0, cancelTriggerNotifications: 0,
  cancelAllNotificationsWithIds: 3, getDisplayedNotifications: 0, getTriggerNotifications: 0,
  getTriggerNotificationIds: 0, displayNotification: 1, createTriggerNotification: 2,
  requestPermission: 1, getNotificationSettings: 0, getInitialNotification: 0,
  cancelNotification: 1, cancelDisplayedNotification: 1, cancelTriggerNotification: 1,
  cancelDisplayedNotificationsWithIds: 1, cancelTriggerNotificationsWithIds: 1,
  getNotificationCategories: 0, setNotificationCategories: 1, setBadgeCount: 1, getBadgeCount: 0,
  incrementBadgeCount: 1, decrementBadgeCount: 1, setNotificationConfig: 1,
  createChannel: 1, createChannels: 1, createChannelGroup: 1, createChannelGroups: 1,
  deleteChannel: 1, deleteChannelGroup: 1, getChannel: 1, getChannels: 0, getChannelGroup: 1,
  getChannelGroups: 0, isChannelCreated: 1, isChannelBlocked: 1, openAlarmPermissionSettings: 0,
  openNotificationSettings: 1, openBatteryOptimizationSettings: 0, isBatteryOptimizationEnabled: 0,
  getPowerManagerInfo: 0, openPowerManagerSettings: 0, stopForegroundService: 0,
  prewarmForegroundService: 0, hideNotificationDrawer: 0, addListener: 1, removeListeners: 1,
  getConstants: 0,
};

// The parameters that take numbers only, by position.
const NUMBER_PARAMETERS = {
  cancelAllNotificationsWithIds: [1], setBadgeCount: [0], incrementBadgeCount: [0],
  decrementBadgeCount: [0], removeListeners: [0],
};

function takesNumber(name, position) {
  return (NUMBER_PARAMETERS[name] || []).includes(position);
}

function nested(depth) {
  let v = 0;
  for (let i = 0; i < depth; i++) v = [v];
  return v;
}

// [name, value, whether it has no native form]
const KINDS = [
  ['undefined', undefined, false],
  ['null', null, false],
  ['boolean', true, false],
  ['number', 42.5, false],
  ['NaN', NaN, false],
  ['Infinity', -Infinity, false],
  ['string', 'not what was asked', false],
  ['array', [1, 'two', { three: 3 }], false],
  ['object', { id: 12, ios: 'no' }, false],
  ['a function', () => 1, true],
  ['a symbol', Symbol('s'), true],
  ['deep nesting', nested(2000), true],
  ['a 100,000-element array', new Array(100000).fill('x'), false],
  ['a typed array of a million elements', new Uint8Array(1 << 20), true],
  ['a Map', new Map([['id', 'x']]), true],
];

const SETTLE_LIMIT_MS = 5000;

async function settles(result, what) {
  if (!(result instanceof Promise)) return;
  let timer;
  const outcome = await Promise.race([
    result.then(() => 'resolved', () => 'rejected'),
    new Promise((resolve) => { timer = setTimeout(() => resolve('pending'), SETTLE_LIMIT_MS); }),
  ]);
  clearTimeout(timer);
  assert.notEqual(outcome, 'pending', what + ' never settled');
}

// `position` is the argument that is to blame when the call is refused.
async function call(name, args, refused, what, position) {
  let result;
  try {
    result = Chimely[name](...args);
  } catch (e) {
    assert(e instanceof TypeError, what + ' threw ' + e);
    assert(e.message.includes(name), what + ': the message names the method: ' + e.message);
    if (position !== undefined) {
      assert(e.message.includes('argument ' + (position + 1)),
             what + ': the message names the argument: ' + e.message);
    }
    assert(refused, what + ' was refused: ' + e.message);
    return;
  }
  assert(!refused, what + ' was not refused');
  await settles(result, what);
}

test('the table covers all 48 methods', () => {
  const names = Object.keys(Chimely).filter((k) => typeof Chimely[k] === 'function');
  assert.deepEqual(names.slice().sort(), Object.keys(ARITY).sort());
});

test('every method with every wrong kind in every argument', async () => {
  await Chimely.requestPermission({ alert: true });
  for (const [name, arity] of Object.entries(ARITY)) {
    if (arity === 0) {
      await call(name, [], false, name + '()');
      await call(name, ['extra'], true, name + ' with an extra argument');
      continue;
    }
    const fitting = Array.from({ length: arity }, (_, i) => (takesNumber(name, i) ? 0 : null));
    await call(name, fitting.slice(1), true, name + ' with an argument missing');
    for (let position = 0; position < arity; position++) {
      for (const [kind, value, noNativeForm] of KINDS) {
        const args = fitting.slice();
        args[position] = value;
        const refused = noNativeForm || (takesNumber(name, position) && typeof value !== 'number');
        await call(name, args, refused, name + ' with ' + kind + ' as argument ' + (position + 1),
                   position);
      }
    }
  }
});

test('the module still works afterwards', async () => {
  await Chimely.cancelAllNotifications();
  await Chimely.createTriggerNotification(
      { id: 'after', title: 'After' }, { type: 0, timestamp: Date.now() + 3600e3, repeatFrequency: 1 });
  assert.deepEqual(await Chimely.getTriggerNotificationIds(), ['after']);
});
