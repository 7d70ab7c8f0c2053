import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeError } from '../../../src/api/helpers';
import type { StudioApi } from '../../../src/api/studioApi';
import { FACADE_CALLS } from './facadeCalls';
import { installFakeShell, removeFakeShell, type FakeShell } from './fakeShell';

// The update handle lives in the module; every test starts with a fresh copy of it.
let api: StudioApi;
let isDesktop: () => boolean;
beforeEach(async () => {
  vi.resetModules();
  ({ studioApi: api, isDesktop } = await import('../../../src/api/studioApi'));
});
afterEach(() => {
  removeFakeShell();
  vi.restoreAllMocks();
});

const call = (method: keyof StudioApi, args: unknown[]) =>
  (api[method] as (...a: unknown[]) => Promise<unknown>)(...args);

describe('commands inside the shell', () => {
  it.each(FACADE_CALLS)('$what sends $cmd with exactly its arguments', async ({ method, args, cmd, sent }) => {
    const shell = installFakeShell();
    await call(method, args());
    expect(shell.commands()).toHaveLength(1);
    expect(shell.commands()[0].cmd).toBe(cmd);
    // Strict: an optional value must be sent as null, never left out.
    expect(shell.commands()[0].args).toStrictEqual(sent);
  });

  it('answers what the back end answered and rejects with what it sent', async () => {
    const payload = { code: 'NOT_FOUND', message: '画布工程不存在' };
    const refusal = 'invalid args `projectId` for command `load_project`: command load_project missing required key projectId';
    const shell = installFakeShell({ list_projects: () => [{ id: 'proj_1' }] });
    await expect(api.listProjects()).resolves.toEqual([{ id: 'proj_1' }]);
    shell.answer('load_project', () => Promise.reject(payload));
    await expect(api.loadProject('x')).rejects.toBe(payload);
    shell.answer('load_project', () => Promise.reject(refusal));
    await expect(api.loadProject('x').catch(normalizeError)).resolves.toEqual({ code: 'UNKNOWN_ERROR', message: refusal });
  });

  it('sends the bytes of a 25 MiB file as one number per byte', async () => {
    const size = 26_214_400;
    const data = new Uint8Array(size);
    for (let i = 0; i < size; i += 1) data[i] = (i * 7) & 0xff;
    const shell = installFakeShell({ import_ad_hoc_image_bytes: () => '/uploads/img_1.png' });
    await expect(api.importClipboardBlob(new Blob([data]))).resolves.toBe('/uploads/img_1.png');
    const bytes = shell.commands()[0].args.bytes as number[];
    expect(Array.isArray(bytes)).toBe(true);
    expect(bytes.length).toBe(size);
    for (const i of [0, 1, 255, 256, 1_000_003, size - 1]) expect(bytes[i]).toBe((i * 7) & 0xff);
  }, 60_000);

  it('never writes an argument or an answer to the console', async () => {
    const spies = (['log', 'info', 'debug', 'warn', 'error', 'trace'] as const).map((m) =>
      vi.spyOn(console, m).mockImplementation(() => undefined),
    );
    installFakeShell({
      save_kie_api_key: () => ({ credits: 5 }),
      load_project: () => Promise.reject({ code: 'NOT_FOUND', message: 'x' }),
    });
    await api.saveKieApiKey('sk-secret-key-123');
    await api.loadProject('p').catch(() => undefined);
    removeFakeShell();
    await api.saveKieApiKey('sk-secret-key-123');
    for (const spy of spies) expect(spy).not.toHaveBeenCalled();
  });
});

describe('isDesktop', () => {
  it.each([
    ['no bridge', undefined, false],
    ['the shell bridge', 'shell', true],
    ['an object without the marker', { invoke: () => null }, false],
    ['a marker that is not true', { isShell: 'yes' }, false],
  ])('%s', (_what, value, expected) => {
    if (value === 'shell') installFakeShell();
    else if (value !== undefined) Object.defineProperty(window, '__VANTORO__', { value, configurable: true });
    expect(isDesktop()).toBe(expected);
  });
});

describe('event listeners', () => {
  it.each([
    ['onResultCardUpdated', 'generation://card-updated'],
    ['onHistoryCoverAdded', 'generation://history-cover-added'],
    ['onNativeFileDrop', 'vantoro://native-file-drop'],
  ] as const)('%s hands over each payload of %s until stopped', async (method, event) => {
    const shell = installFakeShell();
    const got: unknown[] = [];
    const stop = await api[method]((p: unknown) => got.push(p));
    expect(shell.calls.map((c) => [c.cmd, c.args.event])).toEqual([['event.listen', event]]);
    expect(shell.emit(event, { n: 1 })).toBe(1);
    expect(shell.emit('some://other', { n: 2 })).toBe(0);
    stop();
    stop();
    expect(shell.emit(event, { n: 3 })).toBe(0);
    expect(got).toEqual([{ n: 1 }]);
    expect(shell.calls.filter((c) => c.cmd === 'event.unlisten')).toHaveLength(1);
  });

  it('rejects when the shell refuses the subscription', async () => {
    const shell = installFakeShell();
    const bridge = window.__VANTORO__!;
    Object.defineProperty(window, '__VANTORO__', {
      value: { ...bridge, listen: () => Promise.reject('command `event.listen` is not allowed') },
      configurable: true,
    });
    await expect(api.onResultCardUpdated(() => undefined)).rejects.toBe('command `event.listen` is not allowed');
    expect(shell.calls).toEqual([]);
  });
});

describe('shell operations', () => {
  it('opens addresses with the system, and nothing for a blank one', async () => {
    const shell = installFakeShell();
    await api.openExternalUrl('');
    await api.openExternalUrl('   ');
    await api.openExternalUrl('https://kie.ai/api-key');
    expect(shell.commands()).toEqual([{ cmd: 'opener.open_url', args: { url: 'https://kie.ai/api-key' } }]);
  });

  it.each([
    ['the shell answers', () => '0.2.0', '0.2.0'],
    ['the shell fails', () => Promise.reject('no'), '0.1.2'],
    ['the shell answers no text', () => null, '0.1.2'],
  ])('getAppVersion when %s', async (_what, answer, version) => {
    installFakeShell({ 'app.version': answer });
    await expect(api.getAppVersion()).resolves.toBe(version);
  });

  it('getAppVersion outside the shell', async () => {
    await expect(api.getAppVersion()).resolves.toBe('0.1.2');
  });
});

describe('checkForAppUpdate', () => {
  const release = { rid: 7, currentVersion: '0.1.2', version: '0.3.0', date: '2025-01-02', body: '修复', rawJson: {} };

  it('outside the shell finds nothing', async () => {
    await expect(api.checkForAppUpdate()).resolves.toEqual({
      available: false,
      currentVersion: '0.1.2',
      version: null,
      body: '',
      date: null,
    });
  });

  it.each([
    ['no update', null, { available: false, currentVersion: '0.2.0', version: null, body: '', date: null }],
    ['an update', release, { available: true, currentVersion: '0.2.0', version: '0.3.0', body: '修复', date: '2025-01-02' }],
    [
      'an update without notes or date',
      { rid: 8, version: '0.3.0', body: null, date: null },
      { available: true, currentVersion: '0.2.0', version: '0.3.0', body: '', date: null },
    ],
  ])('%s', async (_what, found, expected) => {
    installFakeShell({ 'app.version': () => '0.2.0', 'updater.check': () => found });
    await expect(api.checkForAppUpdate()).resolves.toEqual(expected);
  });

  it('releases the handle of the previous check first, ignoring a failed release', async () => {
    const shell = installFakeShell({
      'updater.check': () => release,
      'resources.close': () => Promise.reject('unknown resource'),
    });
    await api.checkForAppUpdate();
    shell.answer('updater.check', () => null);
    await api.checkForAppUpdate();
    await api.checkForAppUpdate();
    expect(shell.commands().map((c) => [c.cmd, c.args])).toEqual([
      ['app.version', {}],
      ['updater.check', {}],
      ['app.version', {}],
      ['resources.close', { rid: 7 }],
      ['updater.check', {}],
      ['app.version', {}],
      ['updater.check', {}],
    ]);
  });

  it('rejects when the updater check fails', async () => {
    installFakeShell({ 'updater.check': () => Promise.reject('error sending request for url (https://updates.vantoro.invalid/latest.json)') });
    await expect(api.checkForAppUpdate()).rejects.toContain('updates.vantoro.invalid');
  });
});

describe('downloadAndInstallAppUpdate', () => {
  const unavailable = { code: 'UPDATE_UNAVAILABLE', message: '当前没有可安装的新版本' };
  const release = { rid: 7, version: '0.3.0', date: null, body: '' };

  async function withUpdate(onDownload: (shell: FakeShell) => unknown): Promise<FakeShell> {
    const shell = installFakeShell({ 'updater.check': () => release });
    shell.answer('updater.download_and_install', () => onDownload(shell));
    await api.checkForAppUpdate();
    return shell;
  }
  const progress = (event: string, data: unknown, rid = 7) => ({ rid, event, data });

  it.each([
    ['outside the shell', false],
    ['without a found update', true],
  ])('fails %s', async (_what, inShell) => {
    const shell = inShell ? installFakeShell() : null;
    await expect(api.downloadAndInstallAppUpdate().catch(normalizeError)).resolves.toEqual(unavailable);
    expect(shell?.commands() ?? []).toEqual([]);
  });

  it('reports progress from the events, then restarts the process', async () => {
    const reported: Array<number | null> = [];
    const shell = await withUpdate((s) => {
      for (const e of [
        progress('Progress', { chunkLength: 10 }),
        progress('Started', { contentLength: 200 }),
        progress('Progress', { chunkLength: 50 }),
        progress('Progress', { chunkLength: 1 }),
        progress('Progress', { chunkLength: 99, rid: 9 }, 9),
        progress('Progress', { chunkLength: 100 }),
        progress('Progress', { chunkLength: 100 }),
        progress('Finished', null),
      ])
        s.emit('updater://download-progress', e);
      return null;
    });
    await api.downloadAndInstallAppUpdate((p) => reported.push(p));
    // Before the start event there is no total: null; 51/200 rounds to 26; 251/200 is capped.
    expect(reported).toEqual([null, 0, 25, 26, 76, 100, 100]);
    expect(shell.commands().map((c) => c.cmd)).toEqual([
      'app.version',
      'updater.check',
      'updater.download_and_install',
      'process.restart',
    ]);
    expect(shell.commands()[2].args).toStrictEqual({ rid: 7 });
    expect(shell.listenerCount('updater://download-progress')).toBe(0);
    // The handle is spent.
    await expect(api.downloadAndInstallAppUpdate().catch(normalizeError)).resolves.toEqual(unavailable);
  });

  it('reports null while the size was not announced', async () => {
    const reported: Array<number | null> = [];
    await withUpdate((s) => {
      s.emit('updater://download-progress', progress('Started', { contentLength: null }));
      s.emit('updater://download-progress', progress('Progress', { chunkLength: 10 }));
      s.emit('updater://download-progress', progress('Finished', null));
      return null;
    });
    await api.downloadAndInstallAppUpdate((p) => reported.push(p));
    expect(reported).toEqual([0, null, 100]);
  });

  it('a failed download rejects, restarts nothing and keeps the handle for another try', async () => {
    const shell = await withUpdate(() => Promise.reject('signature mismatch'));
    await expect(api.downloadAndInstallAppUpdate()).rejects.toBe('signature mismatch');
    expect(shell.commands().map((c) => c.cmd)).not.toContain('process.restart');
    expect(shell.listenerCount('updater://download-progress')).toBe(0);
    shell.answer('updater.download_and_install', () => null);
    await api.downloadAndInstallAppUpdate();
    expect(shell.commands().map((c) => c.cmd).slice(-2)).toEqual(['updater.download_and_install', 'process.restart']);
  });

  it('a failed restart rejects', async () => {
    const shell = await withUpdate(() => null);
    shell.answer('process.restart', () => Promise.reject('restart failed'));
    await expect(api.downloadAndInstallAppUpdate()).rejects.toBe('restart failed');
  });
});
