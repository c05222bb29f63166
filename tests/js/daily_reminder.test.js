// The road of a daily reminder, from the script's side.
const Chimely = TurboModuleRegistry.getEnforcing('ChimelyApiModule');
const FOREGROUND = 'app.chimely.notification-event';
const BACKGROUND = 'app.chimely.notification-event-background';
const emitter = new NativeEventEmitter(Chimely);

const HOUR = 3600 * 1000;
// Shown as a banner and kept in the list when it arrives while the app is open.
const SHOW_IN_FOREGROUND = { foregroundPresentationOptions: { banner: true, list: true } };
const received = [];
function listen() {
  emitter.addListener(FOREGROUND, (e) => received.push({ name: FOREGROUND, ...e }));
  emitter.addListener(BACKGROUND, (e) => received.push({ name: BACKGROUND, ...e }));
}
const ofType = (type) => received.filter((e) => e.type === type);

function daily(id, startsInHours) {
  return [
    { id, title: 'Sit ' + id, body: 'Ten quiet minutes.', ios: SHOW_IN_FOREGROUND },
    { type: 0, timestamp: Date.now() + startsInHours * HOUR, repeatFrequency: 1 },
  ];
}

test('creating resolves null and the id is listed once', async () => {
  await Chimely.requestPermission({ alert: true, sound: true });
  assert.equal(await Chimely.createTriggerNotification(...daily('morning', 1)), null);
  assert.equal(await Chimely.createTriggerNotification(...daily('evening', 2)), null);
  const ids = await Chimely.getTriggerNotificationIds();
  assert.deepEqual(ids.filter((id) => id === 'morning'), ['morning']);
  assert.deepEqual(ids.slice().sort(), ['evening', 'morning']);
});

test('events raised before the first listener arrive after it, in order', async () => {
  assert.equal(received.length, 0);
  listen();
  await waitFor(() => ofType(7).length === 2, 'two trigger-created events');
  assert.deepEqual(ofType(7).map((e) => e.detail.notification.id), ['morning', 'evening']);
  assert.equal(ofType(7)[0].name, FOREGROUND, 'the app is active when they are emitted');
  assert.equal(ofType(7)[0].detail.notification.remote, false);
});

test('an occurrence shown while active is delivered under the foreground name', async () => {
  await device.advance('61m');
  await waitFor(() => ofType(3).length === 1, 'the delivered event');
  const delivered = ofType(3)[0];
  assert.equal(delivered.name, FOREGROUND);
  assert.equal(delivered.detail.notification.id, 'morning');
  const shown = await Chimely.getDisplayedNotifications();
  assert.deepEqual(shown.map((n) => n.notification.id), ['morning']);
  assert.equal(typeof shown[0].date, 'number');
});

test('a press reaches the script as a pressed event', async () => {
  const state = await device.state();
  const entry = state.delivered.find((d) => d.identifier.includes('morning'));
  assert(entry, 'the morning occurrence is in the delivered list');
  await device.tap(entry.identifier);
  await waitFor(() => ofType(1).length === 1, 'the pressed event');
  assert.equal(ofType(1)[0].detail.pressAction.id, 'default');
  assert.equal(ofType(1)[0].detail.notification.id, 'morning');
  assert.equal(ofType(1)[0].detail.input, undefined);
});

test('while in the background events take the background name', async () => {
  await device.background();
  await Chimely.displayNotification({ id: 'shown-now', title: 'Now', body: 'At once.' });
  await waitFor(() => ofType(3).some((e) => e.detail.notification.id === 'shown-now'),
                'the delivered event of the shown notification');
  const event = ofType(3).find((e) => e.detail.notification.id === 'shown-now');
  assert.equal(event.name, BACKGROUND);
  await device.activate();
});

test('cancelling takes the reminder away', async () => {
  assert.equal(await Chimely.cancelTriggerNotification('morning'), null);
  assert.deepEqual(await Chimely.getTriggerNotificationIds(), ['evening']);
  const state = await device.state();
  assert(!state.pending.some((p) => p.identifier.includes('morning')),
         'no pending occurrence of the cancelled reminder');
  assert(state.pending.some((p) => p.identifier.includes('evening')));
});
