// The methods without a counterpart on this platform, the constants, and the
// method table itself.
const Chimely = TurboModuleRegistry.getEnforcing('ChimelyApiModule');

const fixed = [
  ['createChannel', [{ id: 'c' }], null],
  ['createChannels', [[{ id: 'c' }]], null],
  ['createChannelGroup', [{ id: 'g' }], null],
  ['createChannelGroups', [[{ id: 'g' }]], null],
  ['deleteChannel', ['c'], null],
  ['deleteChannelGroup', ['g'], null],
  ['getChannel', ['c'], null],
  ['getChannels', [], null],
  ['getChannelGroup', ['g'], null],
  ['getChannelGroups', [], null],
  ['isChannelCreated', ['anything'], false],
  ['isChannelBlocked', ['anything'], false],
  ['openAlarmPermissionSettings', [], null],
  ['openNotificationSettings', ['x'], null],
  ['openBatteryOptimizationSettings', [], null],
  ['isBatteryOptimizationEnabled', [], false],
  ['getPowerManagerInfo', [], {}],
  ['openPowerManagerSettings', [], null],
  ['stopForegroundService', [], null],
  ['prewarmForegroundService', [], null],
];

test('the twenty methods without a counterpart settle at once with fixed values', async () => {
  assert.equal(fixed.length, 20);
  for (const [name, args, expected] of fixed) {
    assert.deepEqual(await Chimely[name](...args), expected, name);
  }
});

test('getConstants answers the same constants at every call', () => {
  assert.deepEqual(Chimely.getConstants(), { ANDROID_API_LEVEL: 0 });
  assert.deepEqual(Chimely.getConstants(), { ANDROID_API_LEVEL: 0 });
});

test('hideNotificationDrawer does nothing and returns nothing', () => {
  assert.equal(Chimely.hideNotificationDrawer(), undefined);
});

test('the module offers its 48 methods under its class name', () => {
  assert.equal(NativeModules.ChimelyApiModule, Chimely);
  const names = Object.keys(Chimely).filter((k) => typeof Chimely[k] === 'function');
  assert.equal(names.length, 48, names.join(', '));
});

test('a wrong argument count is a TypeError that names the method', () => {
  assert.throws(() => Chimely.setBadgeCount(), (e) => {
    assert(e instanceof TypeError, 'a TypeError');
    assert(e.message.includes('setBadgeCount'), e.message);
  });
});
