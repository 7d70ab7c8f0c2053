import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  WORKFLOWS,
  bootstrapPayload,
  bundle,
  cover,
  deferred,
  facade,
  result,
  settle,
  summary,
} from '../../tests/unit/storeHarness';
import type { BootstrapPayload } from '../api/types';
import { initialStudioData, useStudioStore } from './index';

vi.mock('../api/studioApi', async () => (await import('../../tests/unit/storeHarness')).facadeModule);
vi.mock('../api/helpers', async (importOriginal) => {
  const { facade: scripted } = await import('../../tests/unit/storeHarness');
  return {
    ...(await importOriginal<typeof import('../api/helpers')>()),
    loadBuiltinCatalogs: (...args: unknown[]) => scripted.invoke('loadBuiltinCatalogs', args),
  };
});

const store = () => useStudioStore.getState();
const toastTexts = () => store().toasts.map((t) => `${t.kind}:${t.text}`);

function scriptStartup(payload: BootstrapPayload | Promise<BootstrapPayload> = bootstrapPayload()) {
  facade.on('loadBuiltinCatalogs', () => WORKFLOWS);
  facade.once('bootstrap', () => payload);
  facade.on('getAppVersion', () => '0.3.0');
}

beforeEach(() => {
  facade.reset();
  useStudioStore.setState(initialStudioData());
});

afterEach(() => {
  vi.useRealTimers();
});

describe('initStudio', () => {
  it('subscribes to both events before reading anything, then applies the payload', async () => {
    scriptStartup();
    await store().initStudio();
    expect(facade.calls.map((c) => c.method)).toEqual([
      'onResultCardUpdated',
      'onHistoryCoverAdded',
      'loadBuiltinCatalogs',
      'bootstrap',
      'getAppVersion',
    ]);
    const s = store();
    expect(s.ready).toBe(true);
    expect(s.initError).toBeNull();
    expect(s.workflows).toBe(WORKFLOWS);
    expect(s.templateGroups.map((g) => g.id)).toEqual(['grp_default']);
    expect(s.activeProject?.project.id).toBe('p1');
    expect(s.apiKey.configured).toBe(true);
    expect(s.appVersion).toBe('0.3.0');
    expect(s.credits).toBeNull();
  });

  it('merges card events that arrive during start-up after the payload, in order, and drops other projects', async () => {
    const answer = deferred<BootstrapPayload>();
    scriptStartup(answer.promise);
    const run = store().initStudio();
    await settle();
    facade.emitCard(result('r1', { revision: 2, status: 'generating' }));
    facade.emitCard(result('rx', { projectId: 'p2' }));
    facade.emitCard(result('r1', { revision: 3, status: 'succeeded' }));
    facade.emitCard(result('r2'));
    expect(store().activeProject).toBeNull();

    answer.resolve(bootstrapPayload({ activeProject: bundle('p1', { resultCards: [result('r1')] }) }));
    await run;
    const s = store();
    expect(s.activeProject?.resultCards.map((c) => [c.id, c.status])).toEqual([
      ['r1', 'succeeded'],
      ['r2', 'queued'],
    ]);
    expect(s.projects.find((p) => p.id === 'p1')?.resultCount).toBe(2);
  });

  it('does not bring back a buffered card tombstoned when start-up began, and then empties the tombstones', async () => {
    useStudioStore.setState({ deletedResultCardIds: { r9: true }, deletedGeneratorCardIds: { g9: true } });
    const answer = deferred<BootstrapPayload>();
    scriptStartup(answer.promise);
    const run = store().initStudio(true);
    await settle();
    facade.emitCard(result('r9'));
    facade.emitCard(result('r8', { generatorCardId: 'g9' }));
    answer.resolve(bootstrapPayload());
    await run;
    expect(store().activeProject?.resultCards).toEqual([]);
    expect(store().deletedResultCardIds).toEqual({});
    expect(store().deletedGeneratorCardIds).toEqual({});
  });

  it('replays history announced during start-up in arrival order', async () => {
    const answer = deferred<BootstrapPayload>();
    scriptStartup(answer.promise);
    const run = store().initStudio();
    await settle();
    facade.emitHistory({ cover: cover('h1'), exportWarning: '自动导出失败：A', resultCardPresent: true });
    facade.emitHistory({ cover: cover('h2', { exportWarning: '自动导出失败：B' }), exportWarning: null, resultCardPresent: true });
    answer.resolve(bootstrapPayload());
    await run;
    expect(store().historyCovers.map((h) => h.id)).toEqual(['h2', 'h1']);
    expect(toastTexts()).toEqual(['error:自动导出失败：A', 'error:自动导出失败：B']);
  });

  it('shares one pending run; a forced call starts a second', async () => {
    const answer = deferred<BootstrapPayload>();
    scriptStartup(answer.promise);
    const first = store().initStudio();
    const second = store().initStudio();
    expect(second).toBe(first);
    answer.resolve(bootstrapPayload());
    await first;
    expect(facade.callsOf('bootstrap')).toHaveLength(1);

    scriptStartup();
    await store().initStudio(true);
    expect(facade.callsOf('bootstrap')).toHaveLength(2);
    // the first run's subscriptions were ended by the second
    expect(facade.cardHandlers).toHaveLength(1);
    expect(facade.historyHandlers).toHaveLength(1);
  });

  it('starts anew once the earlier run has ended', async () => {
    scriptStartup();
    await store().initStudio();
    scriptStartup();
    await store().initStudio();
    expect(facade.callsOf('bootstrap')).toHaveLength(2);
  });

  it.each([
    ['the card subscription is refused', () => facade.fail('onResultCardUpdated', { code: 'X', message: '订阅失败' }), '订阅失败'],
    ['the catalog cannot be read', () => facade.fail('loadBuiltinCatalogs', new Error('加载本地内置工作流与配置失败')), '加载本地内置工作流与配置失败'],
    ['bootstrap fails', () => facade.fail('bootstrap', { code: 'STORAGE_ERROR', message: '存储失败：磁盘已满' }), '存储失败：磁盘已满'],
    ['the payload is malformed', () => facade.ok('bootstrap', { settings: {} }), null],
  ])('fails when %s: initError set, ready false, subscriptions ended', async (_n, script, message) => {
    script();
    facade.on('loadBuiltinCatalogs', () => WORKFLOWS);
    facade.on('getAppVersion', () => '0.1.2');
    useStudioStore.setState({ ready: true });

    await expect(store().initStudio()).resolves.toBeUndefined();
    const s = store();
    expect(s.ready).toBe(false);
    if (message) expect(s.initError).toBe(message);
    else expect(s.initError).toEqual(expect.any(String));
    expect(facade.cardHandlers).toHaveLength(0);
    expect(facade.historyHandlers).toHaveLength(0);

    scriptStartup();
    await store().initStudio(true);
    expect(store()).toMatchObject({ ready: true, initError: null });
  });

  it('checks for an update silently 3,000 ms after start inside the desktop shell only', async () => {
    vi.useFakeTimers();
    for (const desktop of [false, true]) {
      facade.reset();
      facade.desktop = desktop;
      scriptStartup();
      facade.on('checkForAppUpdate', () => ({ available: false, currentVersion: '0.3.0', version: null, body: '', date: null }));
      await store().initStudio(true);
      vi.advanceTimersByTime(2999);
      expect(facade.callsOf('checkForAppUpdate')).toHaveLength(0);
      vi.advanceTimersByTime(1);
      expect(facade.callsOf('checkForAppUpdate')).toHaveLength(desktop ? 1 : 0);
    }
  });
});

describe('generation events after start-up', () => {
  beforeEach(async () => {
    scriptStartup(
      bootstrapPayload({
        activeProject: bundle('p1', { resultCards: [result('r1', { revision: 3, status: 'generating', updatedAt: 5 })] }),
      }),
    );
    await store().initStudio(true);
  });

  it.each([
    ['a newer revision replaces the card', result('r1', { revision: 4, status: 'succeeded' }), 'succeeded'],
    ['a stale revision is ignored', result('r1', { revision: 2, status: 'succeeded', updatedAt: 99 }), 'generating'],
    ['an older attempt is ignored', result('r1', { attemptSeq: 0, revision: 9, status: 'succeeded' }), 'generating'],
  ])('%s', (_n, incoming, status) => {
    facade.emitCard(incoming);
    expect(store().activeProject?.resultCards.map((c) => c.status)).toEqual([status]);
  });

  it('leaves the state object untouched for a stale copy or another project', () => {
    const before = store();
    facade.emitCard(result('r1', { revision: 2 }));
    facade.emitCard(result('r5', { projectId: 'p2' }));
    expect(store()).toBe(before);
  });

  it('adds a new card of the open project and refreshes its count', () => {
    facade.emitCard(result('r2'));
    expect(store().activeProject?.resultCards.map((c) => c.id)).toEqual(['r1', 'r2']);
    expect(store().projects.find((p) => p.id === 'p1')?.resultCount).toBe(2);
  });

  it('never brings back a deleted card or a card of a deleted generator, even while the deletion runs', async () => {
    const deletion = deferred<void>();
    facade.once('deleteResultCard', () => deletion.promise);
    facade.ok('deleteGeneratorCard', undefined);
    const removing = store().removeResultCard('r1');
    facade.emitCard(result('r1', { revision: 9, status: 'succeeded' }));
    expect(store().activeProject?.resultCards.map((c) => c.status)).toEqual(['generating']);
    deletion.resolve();
    await removing;
    await store().removeGeneratorCard('g7');
    facade.emitCard(result('r1', { revision: 10, status: 'succeeded' }));
    facade.emitCard(result('r7', { generatorCardId: 'g7' }));
    expect(store().activeProject?.resultCards).toEqual([]);
  });

  it('takes a tombstone back when the deletion fails, so later events show the card again', async () => {
    facade.fail('deleteResultCard', { code: 'STORAGE_ERROR', message: '删除失败' });
    await store().removeResultCard('r1');
    expect(store().deletedResultCardIds).toEqual({});
    facade.emitCard(result('r1', { revision: 4, status: 'succeeded' }));
    expect(store().activeProject?.resultCards.map((c) => c.status)).toEqual(['succeeded']);
    expect(toastTexts()).toEqual(['error:删除失败']);
  });

  it('lists a history cover once and shows its export warning once when announced twice', () => {
    const payload = { cover: cover('h1'), exportWarning: '自动导出失败：目录不可写', resultCardPresent: true };
    facade.emitHistory(payload);
    facade.emitHistory(payload);
    expect(store().historyCovers.map((h) => h.id)).toEqual(['h1']);
    expect(toastTexts()).toEqual(['error:自动导出失败：目录不可写']);
  });

  it('shows no notice for a cover without a warning, and reloads the gallery while the history tab is open', async () => {
    useStudioStore.setState({ activeRailTab: 'history' });
    facade.ok('listHistoryCovers', [cover('h1'), cover('h0')]);
    facade.emitHistory({ cover: cover('h1'), exportWarning: null, resultCardPresent: false });
    await settle();
    expect(facade.callsOf('listHistoryCovers')).toEqual([[null, null, null]]);
    expect(store().historyCovers.map((h) => h.id)).toEqual(['h1', 'h0']);
    expect(store().toasts).toEqual([]);
  });
});

describe('project-load counter', () => {
  beforeEach(() => {
    useStudioStore.setState({ activeProject: bundle('p0'), projects: [summary('p0'), summary('A'), summary('B')] });
  });

  it('shows B when switching to A then B and A answers last', async () => {
    const a = deferred<ReturnType<typeof bundle>>();
    const b = deferred<ReturnType<typeof bundle>>();
    facade.once('loadProject', () => a.promise).once('loadProject', () => b.promise);
    const toA = store().switchProject('A');
    const toB = store().switchProject('B');
    b.resolve(bundle('B', { resultCards: [result('r1', { projectId: 'B' })] }));
    await toB;
    a.resolve(bundle('A'));
    await toA;
    expect(store().activeProject?.project.id).toBe('B');
    expect(store().projects.find((p) => p.id === 'B')?.resultCount).toBe(1);
  });

  it('a new project created while a switch is pending wins; a stale creation takes only the list', async () => {
    const load = deferred<ReturnType<typeof bundle>>();
    facade.once('loadProject', () => load.promise);
    facade.ok('createProject', bundle('N', {}, '新画布'));
    facade.ok('listProjects', [summary('p0'), summary('N')]);
    const switching = store().switchProject('A');
    await store().createNewProject('新画布');
    load.resolve(bundle('A'));
    await switching;
    expect(store().activeProject?.project.id).toBe('N');

    const created = deferred<ReturnType<typeof bundle>>();
    facade.once('createProject', () => created.promise);
    facade.ok('listProjects', [summary('p0'), summary('N'), summary('M')]);
    facade.ok('loadProject', bundle('A'));
    const creating = store().createNewProject('迟到的');
    await store().switchProject('A');
    created.resolve(bundle('M', {}, '迟到的'));
    await creating;
    expect(store().activeProject?.project.id).toBe('A');
    expect(store().projects.map((p) => p.id)).toEqual(['p0', 'N', 'M']);
    expect(toastTexts()).toEqual(['success:已创建画布工程「新画布」']);
  });

  it('deleting the open project gives way to a switch made while the deletion runs', async () => {
    const deletion = deferred<ReturnType<typeof summary>[]>();
    const toB = deferred<ReturnType<typeof bundle>>();
    facade.once('deleteProject', () => deletion.promise);
    facade.once('loadProject', () => toB.promise).ok('loadProject', bundle('A'));
    const deleting = store().deleteProject('p0');
    const switching = store().switchProject('B');
    deletion.resolve([summary('A'), summary('B')]);
    await deleting;
    toB.resolve(bundle('B'));
    await switching;
    expect(facade.callsOf('loadProject')).toEqual([['B'], ['A']]);
    expect(store().activeProject?.project.id).toBe('B');
  });

  it('deleting the open project does not override a switch made while the replacement loads', async () => {
    facade.ok('deleteProject', [summary('A'), summary('B')]);
    const replacement = deferred<ReturnType<typeof bundle>>();
    facade.once('loadProject', () => replacement.promise);
    facade.ok('loadProject', bundle('B'));
    const deleting = store().deleteProject('p0');
    await settle();
    await store().switchProject('B');
    replacement.resolve(bundle('A'));
    await deleting;
    expect(store().activeProject?.project.id).toBe('B');
    expect(store().projects.map((p) => p.id)).toEqual(['A', 'B']);
  });
});

describe('toasts', () => {
  it('holds the last four and removes each 4,500 ms after it was pushed', () => {
    vi.useFakeTimers();
    const texts = () => store().toasts.map((t) => t.text);
    for (const n of [1, 2, 3, 4, 5]) {
      if (n > 1) vi.advanceTimersByTime(1000);
      store().pushToast('info', `t${n}`);
    }
    // pushed at 0, 1000, …, 4000; the fifth dropped the first at once
    expect(texts()).toEqual(['t2', 't3', 't4', 't5']);
    vi.advanceTimersByTime(1499);
    expect(texts()).toEqual(['t2', 't3', 't4', 't5']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual(['t3', 't4', 't5']);
    vi.advanceTimersByTime(2999);
    expect(texts()).toEqual(['t5']);
    vi.advanceTimersByTime(1);
    expect(texts()).toEqual([]);
  });

  it('makes ids of the time, an underscore and up to four base-36 characters; dismissing twice is harmless', () => {
    store().pushToast('success', 'a');
    store().pushToast('error', 'b');
    const [first, second] = store().toasts;
    expect(first.id).toMatch(/^\d{13}_[0-9a-z]{0,4}$/);
    store().dismissToast(first.id);
    const after = store();
    store().dismissToast(first.id);
    expect(store()).toBe(after);
    expect(store().toasts).toEqual([second]);
  });
});
