// The harness itself: the injected bridge behaves as the shell's (answers, rejections with
// the sent value, listeners and events), and the page reaches nothing but the loopback server.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { startHarness, errorPayload, reject } from './harness.mjs';

let h;
before(async () => {
  h = await startHarness(import.meta.url);
});
after(() => h.close());

test('the injected bridge answers, rejects with the sent value and delivers events', async () => {
  const s = await h.open({
    mode: 'desktop',
    wait: '#root',
    handlers: {
      refused: () => {
        throw errorPayload('VALIDATION', '名称不能为空');
      },
      plain: () => {
        throw reject('invalid args `{}` for command `plain`: missing field');
      },
    },
  });
  const r = await s.page.evaluate(async () => {
    const v = window.__VANTORO__;
    const out = { isShell: v.isShell, frozen: Object.isFrozen(v) };
    out.version = await v.invoke('app.version');
    out.refused = await v.invoke('refused', { name: ' ' }).catch((e) => e);
    out.plain = await v.invoke('plain').catch((e) => e);
    out.unknown = await v.invoke('no_such_command').catch((e) => e);
    window.__got = [];
    window.__stop = await v.listen('test://event', (e) => window.__got.push(e.payload));
    out.src = v.convertFileSrc('/data/a b.png');
    return out;
  });
  assert.deepEqual(
    { ...r, unknown: r.unknown.code },
    {
      isShell: true,
      frozen: true,
      version: '0.1.2',
      refused: { code: 'VALIDATION', message: '名称不能为空' },
      plain: 'invalid args `{}` for command `plain`: missing field',
      unknown: 'TEST_BRIDGE',
      src: 'vantoro-asset://localhost/%2Fdata%2Fa%20b.png',
    },
  );
  assert.deepEqual(s.bridge.callsOf('refused')[0].args, { name: ' ' });
  const listened = s.bridge.callsOf('event.listen').find((c) => c.args.event === 'test://event');
  assert.equal(typeof listened.args.handler, 'number');
  assert.equal(await s.bridge.emit('test://event', { n: 1 }), 1);
  await s.page.evaluate(() => window.__stop());
  assert.deepEqual(s.bridge.callsOf('event.unlisten').at(-1).args, { event: 'test://event', eventId: listened.args.handler });
  assert.equal(await s.bridge.emit('test://event', { n: 2 }), 0);
  assert.deepEqual(await s.page.evaluate(() => window.__got), [{ n: 1 }]);
  await s.close();
});

test('preview mode has no bridge, and only the loopback server is reachable', async () => {
  const s = await h.open({ wait: '#root' });
  const r = await s.page.evaluate(async () => ({
    bridge: '__VANTORO__' in window,
    builtin: (await fetch('/builtin/workflows.json')).ok,
    outside: await fetch('https://kie.ai/').then(() => 'reached', () => 'blocked'),
  }));
  assert.deepEqual(r, { bridge: false, builtin: true, outside: 'blocked' });
  assert.equal(await s.page.title(), 'Vantoro');
  await s.close();
});
