// Failures of the core reach the script as rejections with the code
// "unknown" and the core's own message.
const Chimely = TurboModuleRegistry.getEnforcing('ChimelyApiModule');
const DAY = 24 * 3600 * 1000;

const cases = [
  {
    what: 'a rolling trigger without an id',
    call: () => Chimely.createTriggerNotification(
        { title: 'No id' }, { type: 0, timestamp: Date.now() + DAY, repeatFrequency: 1 }),
    message: 'ChimelyCore: Rolling timestamp trigger requires a notification id.',
  },
  {
    what: 'a rolling trigger with an empty id',
    call: () => Chimely.createTriggerNotification(
        { id: '', title: 'Empty id' }, { type: 0, timestamp: Date.now() + DAY, repeatFrequency: 1 }),
    message: 'ChimelyCore: Rolling timestamp trigger requires a notification id.',
  },
  {
    what: 'a notification shown without a string id',
    call: () => Chimely.displayNotification({ id: 7, title: 'Number id' }),
    message: 'ChimelyCore: Notification requires a string id.',
  },
  {
    what: 'a notification scheduled without a string id',
    call: () => Chimely.createTriggerNotification(
        { title: 'No id' }, { type: 1, interval: 5, timeUnit: 'MINUTES' }),
    message: 'ChimelyCore: Notification requires a string id.',
  },
];

for (const c of cases) {
  test('rejects ' + c.what, async () => {
    const error = await assert.rejects(c.call(), { code: 'unknown', message: c.message });
    assert(error instanceof Error, 'the rejection is an Error');
    assert.equal(error.domain, 'app.chimely.core');
  });
}

test('the budget refuses the 61st rolling trigger with code 2', async () => {
  const trigger = { type: 0, timestamp: Date.now() + DAY, repeatFrequency: 1 };
  for (let i = 0; i < 60; i++) {
    await Chimely.createTriggerNotification({ id: 'r' + String(i).padStart(2, '0') }, trigger);
  }
  const error = await assert.rejects(
      Chimely.createTriggerNotification({ id: 'r60' }, trigger),
      { code: 'unknown',
        message: 'ChimelyCore: iOS rolling timestamp trigger budget cannot allocate one ' +
                 'occurrence per active trigger.' });
  assert.equal(error.nativeCode, 2);
  const ids = await Chimely.getTriggerNotificationIds();
  assert.equal(ids.length, 60, 'the refused trigger left nothing behind');
});
