// Numbers from the script are truncated toward zero into 64-bit integers
// where the core takes an integer: NaN gives 0, values past the ends clamp.
const Chimely = TurboModuleRegistry.getEnforcing('ChimelyApiModule');

test('badge counts are truncated', async () => {
  for (const [given, expected] of [[3.7, 3], [2.9, 2], [0.99, 0], [NaN, 0], [7, 7]]) {
    await Chimely.setBadgeCount(given);
    assert.equal(await Chimely.getBadgeCount(), expected, 'setBadgeCount(' + given + ')');
  }
});

test('a decrement by a negative amount is passed on as it is', async () => {
  await Chimely.setBadgeCount(1);
  await Chimely.decrementBadgeCount(-2);
  assert.equal(await Chimely.getBadgeCount(), 3);
  await Chimely.incrementBadgeCount(1.8);
  assert.equal(await Chimely.getBadgeCount(), 4);
});

// cancelAllNotificationsWithIds with a type: 0 both, 1 displayed, 2 pending,
// anything else nothing.
const typeCases = [
  [0.5, { displayed: false, pending: false }],
  [1.9, { displayed: false, pending: true }],
  [2.2, { displayed: true, pending: false }],
  [-1.5, { displayed: true, pending: true }],
  [NaN, { displayed: false, pending: false }],
  [1e300, { displayed: true, pending: true }],
  [-Infinity, { displayed: true, pending: true }],
];

test('notification types are truncated', async () => {
  await Chimely.requestPermission({ alert: true });
  for (const [type, kept] of typeCases) {
    await Chimely.displayNotification({
      id: 'shown', title: 'Shown', ios: { foregroundPresentationOptions: { list: true } },
    });
    await Chimely.createTriggerNotification(
        { id: 'later', title: 'Later' }, { type: 1, interval: 2, timeUnit: 'HOURS' });
    await waitFor(async () => (await Chimely.getDisplayedNotifications()).length === 1,
                  'the shown notification');
    await Chimely.cancelAllNotificationsWithIds(['shown', 'later'], type, 'ignored tag');
    const displayed = (await Chimely.getDisplayedNotifications()).length === 1;
    const pending = (await Chimely.getTriggerNotificationIds()).includes('later');
    assert.deepEqual({ displayed, pending }, kept, 'type ' + type);
    await Chimely.cancelAllNotifications();
  }
});
