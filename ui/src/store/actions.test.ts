import { beforeEach, describe, expect, it, vi } from 'vitest';
import {
  SETTINGS,
  batch,
  bootstrapPayload,
  bundle,
  cover,
  deferred,
  facade,
  file,
  generator,
  group,
  library,
  params,
  result,
  settle,
  summary,
  template,
} from '../../tests/unit/storeHarness';
import { imageCard, persona as personaRecord, productLogo } from '../../tests/unit/records';
import { initialStudioData, useStudioStore } from './index';
import type { StudioState } from './index';

vi.mock('../api/studioApi', async () => (await import('../../tests/unit/storeHarness')).facadeModule);

const store = () => useStudioStore.getState();
const toastTexts = () => store().toasts.map((t) => `${t.kind}:${t.text}`);
const FAILURE = { code: 'STORAGE_ERROR', message: '存储失败：磁盘已满' };

const persona = (id: string, isDefault: boolean) => personaRecord(id, { isDefault });
const logo = (id: string) => productLogo(id, id, [id], { isBuiltin: false });

const project = () =>
  bundle('p1', {
    generatorCards: [generator('g1'), generator('g2', 'p1', { params: params({ mainTitle: '已有主标题' }) })],
    resultCards: [
      result('r1', { generatorCardId: 'g1' }),
      result('r2', { generatorCardId: 'g1', historyCoverId: 'h1', localFilePath: '/covers/h1.png' }),
      result('r3', { generatorCardId: 'g2', localFilePath: '/covers/r3.png' }),
    ],
    imageCards: [imageCard('i1'), imageCard('i2')],
  });

beforeEach(() => {
  facade.reset();
  const active = project();
  useStudioStore.setState({
    ...initialStudioData(),
    ready: true,
    apiKey: { configured: true, maskedKey: 'sk-1••••abcd' },
    settings: SETTINGS,
    projects: [summary('p1', 'P1', { generatorCount: 2, resultCount: 3 }), summary('p2', 'P2')],
    activeProject: active,
    personas: [persona('ps1', false), persona('ps2', true)],
    templateGroups: [group('grp_default', '默认分组'), group('grp_a', '分组A')],
    templates: [template('t1')],
    productLogos: [logo('l1')],
    historyCovers: [cover('h1'), cover('h2')],
  });
});

interface Row {
  name: string;
  run: (s: StudioState) => Promise<unknown>;
  method: string;
  args: unknown[];
  answer: unknown;
  returns?: unknown;
  failReturns?: unknown;
  toasts: string[];
  check?: () => void;
}

const libraryAfterImport = library(
  [group('grp_default', '默认分组'), group('grp_a', '分组A')],
  [template('t1'), template('t2'), template('t3')],
);
const logoFile = file('trae.png');
const templateFile = file('封面.v2.png');

const rows: Row[] = [
  {
    name: 'saveKieKey',
    run: (s) => s.saveKieKey('  sk-abcdefgh1234  '),
    method: 'saveKieApiKey',
    args: ['  sk-abcdefgh1234  '],
    answer: { credits: 1280 },
    returns: true,
    failReturns: false,
    toasts: ['success:Kie.ai 算力连接成功！当前可用积分：1280'],
    check: () =>
      expect(store()).toMatchObject({
        apiKey: { configured: true, maskedKey: 'sk-a••••1234' },
        credits: 1280,
        creditsLoading: false,
        kieKeyModalOpen: false,
      }),
  },
  {
    name: 'clearKieKey',
    run: (s) => s.clearKieKey(),
    method: 'clearKieApiKey',
    args: [],
    answer: { configured: false, maskedKey: null },
    toasts: ['info:已从系统钥匙串移除 Kie API Key'],
    check: () => expect(store()).toMatchObject({ apiKey: { configured: false }, credits: null }),
  },
  {
    name: 'refreshCredits',
    run: (s) => s.refreshCredits(),
    method: 'fetchKieCredits',
    args: [],
    answer: { credits: 42.5 },
    toasts: [],
    check: () => expect(store()).toMatchObject({ credits: 42.5, creditsLoading: false }),
  },
  {
    name: 'updateSettings',
    run: (s) => s.updateSettings({ ...SETTINGS, theme: 'dark', proxyMode: 'direct' }),
    method: 'saveSettings',
    args: [{ ...SETTINGS, theme: 'dark', proxyMode: 'direct' }],
    answer: { ...SETTINGS, theme: 'dark', proxyMode: 'direct' },
    returns: true,
    failReturns: false,
    toasts: [],
    check: () => {
      expect(store().settings.proxyMode).toBe('direct');
      expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
    },
  },
  {
    name: 'renameProject',
    run: (s) => s.renameProject('p1', '新名字'),
    method: 'renameProject',
    args: ['p1', '新名字'],
    answer: summary('p1', '新名字', { generatorCount: 2, resultCount: 3 }),
    toasts: [],
    check: () => {
      expect(store().projects[0].name).toBe('新名字');
      expect(store().activeProject?.project.name).toBe('新名字');
    },
  },
  {
    name: 'autoArrangeActiveProject',
    run: (s) => s.autoArrangeActiveProject(),
    method: 'autoArrangeProject',
    args: ['p1'],
    answer: bundle('p1', { generatorCards: [generator('g1', 'p1', { posX: 500 })] }),
    toasts: ['success:已自动整理画布节点排版'],
    check: () => expect(store().activeProject?.generatorCards[0].posX).toBe(500),
  },
  {
    name: 'deleteProject of another project',
    run: (s) => s.deleteProject('p2'),
    method: 'deleteProject',
    args: ['p2'],
    answer: [summary('p1', 'P1')],
    toasts: ['info:已移除画布工程（历史成片库原图已安全保留）'],
    check: () => {
      expect(store().projects.map((p) => p.id)).toEqual(['p1']);
      expect(store().activeProject?.project.id).toBe('p1');
      expect(facade.commands()).toEqual(['deleteProject']);
    },
  },
  {
    name: 'removeGeneratorCard',
    run: (s) => s.removeGeneratorCard('g1'),
    method: 'deleteGeneratorCard',
    args: ['g1'],
    answer: undefined,
    returns: true,
    failReturns: false,
    toasts: [],
    check: () => {
      expect(store().activeProject?.generatorCards.map((c) => c.id)).toEqual(['g2']);
      expect(store().activeProject?.resultCards.map((c) => c.id)).toEqual(['r3']);
      expect(store().projects[0]).toMatchObject({ generatorCount: 1, resultCount: 1 });
      expect(store().deletedGeneratorCardIds).toEqual({ g1: true });
    },
  },
  {
    name: 'removeResultCard',
    run: (s) => s.removeResultCard('r1'),
    method: 'deleteResultCard',
    args: ['r1'],
    answer: undefined,
    returns: true,
    failReturns: false,
    toasts: ['info:已从当前画布移除结果卡（原图仍保留在历史成片库）'],
    check: () => {
      expect(store().activeProject?.resultCards.map((c) => c.id)).toEqual(['r2', 'r3']);
      expect(store().projects[0].resultCount).toBe(2);
    },
  },
  {
    name: 'removeImageCard',
    run: (s) => s.removeImageCard('i1'),
    method: 'deleteCanvasImageCard',
    args: ['i1'],
    answer: undefined,
    returns: true,
    failReturns: false,
    toasts: [],
    check: () => expect(store().activeProject?.imageCards.map((c) => c.id)).toEqual(['i2']),
  },
  {
    name: 'promoteResultToNewCard',
    run: (s) => s.promoteResultToNewCard('r1'),
    method: 'promoteResultCard',
    args: ['r1'],
    answer: generator('g3'),
    toasts: ['success:已基于该结果图向右派生精修生成器卡'],
    check: () => {
      expect(store().activeProject?.generatorCards.map((c) => c.id)).toEqual(['g1', 'g2', 'g3']);
      expect(store().projects[0].generatorCount).toBe(3);
    },
  },
  {
    name: 'promoteImageCardToNewCard',
    run: (s) => s.promoteImageCardToNewCard('i1'),
    method: 'promoteImageCard',
    args: ['i1'],
    answer: generator('g3'),
    toasts: ['success:已基于该图片向右创建封面生成器卡'],
    check: () => expect(store().activeProject?.generatorCards.map((c) => c.id)).toEqual(['g1', 'g2', 'g3']),
  },
  {
    name: 'retrySingleResultCard',
    run: (s) => s.retrySingleResultCard('r3'),
    method: 'retryResultCard',
    args: ['r3'],
    answer: result('r3', { generatorCardId: 'g2', attemptSeq: 2, aspectRatio: '16:9' }),
    toasts: ['info:正在重试 16:9 尺寸任务…'],
    check: () => {
      expect(store().activeProject?.resultCards[2].attemptSeq).toBe(2);
      expect(store().retryingCardIds).toEqual({});
    },
  },
  {
    name: 'createTemplateGroup',
    run: (s) => s.createTemplateGroup('  科技号 '),
    method: 'createTemplateGroup',
    args: ['  科技号 '],
    answer: library([group('grp_default', '默认分组'), group('grp_a', '分组A'), group('grp_new', '科技号')]),
    returns: 'grp_new',
    failReturns: null,
    toasts: ['success:已新建模板分组「科技号」'],
    check: () => expect(store().templateGroups.map((g) => g.id)).toEqual(['grp_default', 'grp_a', 'grp_new']),
  },
  {
    name: 'renameTemplateGroup',
    run: (s) => s.renameTemplateGroup('grp_a', '分组B'),
    method: 'renameTemplateGroup',
    args: ['grp_a', '分组B'],
    answer: library([group('grp_default', '默认分组'), group('grp_a', '分组B')]),
    returns: true,
    failReturns: false,
    toasts: [],
    check: () => expect(store().templateGroups[1].name).toBe('分组B'),
  },
  {
    name: 'deleteTemplateGroup with its templates',
    run: (s) => s.deleteTemplateGroup('grp_a', true),
    method: 'deleteTemplateGroup',
    args: ['grp_a', true],
    answer: library([group('grp_default', '默认分组')]),
    returns: true,
    failReturns: false,
    toasts: ['info:已删除分组及其组内模板'],
  },
  {
    name: 'deleteTemplateGroup keeping its templates',
    run: (s) => s.deleteTemplateGroup('grp_a', false),
    method: 'deleteTemplateGroup',
    args: ['grp_a', false],
    answer: library([group('grp_default', '默认分组')], [template('t1')]),
    returns: true,
    failReturns: false,
    toasts: ['info:已删除分组，组内模板已自动移回默认分组'],
  },
  {
    name: 'uploadTemplatesToGroup',
    run: (s) => s.uploadTemplatesToGroup('grp_a'),
    method: 'pickAndImportTemplates',
    args: ['grp_a'],
    answer: libraryAfterImport,
    returns: true,
    failReturns: false,
    toasts: ['success:成功导入 2 张自定义封面模板'],
    check: () => expect(store().templates).toHaveLength(3),
  },
  {
    name: 'uploadTemplatesToGroup answered with no more templates than held',
    run: (s) => s.uploadTemplatesToGroup('grp_a'),
    method: 'pickAndImportTemplates',
    args: ['grp_a'],
    answer: library([group('grp_default', '默认分组')], [template('t1')]),
    returns: true,
    failReturns: false,
    toasts: ['success:成功导入 1 张自定义封面模板'],
  },
  {
    name: 'importTemplateFromFile',
    run: (s) => s.importTemplateFromFile('grp_a', templateFile),
    method: 'importCustomTemplateFile',
    args: ['grp_a', templateFile],
    answer: libraryAfterImport,
    returns: true,
    failReturns: false,
    toasts: ['success:已上传自定义模板「封面.v2」'],
  },
  {
    name: 'importDroppedTemplatesFromPaths',
    run: (s) => s.importDroppedTemplatesFromPaths('grp_a', ['/d/a.png', '/d/b.png']),
    method: 'importDroppedTemplatesFromPaths',
    args: ['grp_a', ['/d/a.png', '/d/b.png']],
    answer: libraryAfterImport,
    returns: true,
    failReturns: false,
    toasts: ['success:已拖入并保存 2 张封面模板到「分组A」'],
  },
  {
    name: 'importDroppedTemplatesFromPaths into a group the answer lacks',
    run: (s) => s.importDroppedTemplatesFromPaths('grp_gone', ['/d/a.png']),
    method: 'importDroppedTemplatesFromPaths',
    args: ['grp_gone', ['/d/a.png']],
    answer: library([group('grp_default', '默认分组')], [template('t1'), template('t2')]),
    returns: true,
    failReturns: false,
    toasts: ['success:已拖入并保存 1 张封面模板到「默认分组」'],
  },
  {
    name: 'renameTemplateItem',
    run: (s) => s.renameTemplateItem('t1', '新标题'),
    method: 'renameTemplateItem',
    args: ['t1', '新标题'],
    answer: library([group('grp_default', '默认分组')], [template('t1', { title: '新标题' })]),
    returns: true,
    failReturns: false,
    toasts: [],
    check: () => expect(store().templates[0].title).toBe('新标题'),
  },
  {
    name: 'moveTemplateItem',
    run: (s) => s.moveTemplateItem('t1', 'grp_a'),
    method: 'moveTemplateItem',
    args: ['t1', 'grp_a'],
    answer: libraryAfterImport,
    returns: true,
    failReturns: false,
    toasts: ['success:已移动模板至「分组A」'],
  },
  {
    name: 'moveTemplateItem to a group the answer lacks',
    run: (s) => s.moveTemplateItem('t1', 'grp_x'),
    method: 'moveTemplateItem',
    args: ['t1', 'grp_x'],
    answer: libraryAfterImport,
    returns: true,
    failReturns: false,
    toasts: ['success:已移动模板至「目标分组」'],
  },
  {
    name: 'deleteTemplateItem',
    run: (s) => s.deleteTemplateItem('t1'),
    method: 'deleteTemplateItem',
    args: ['t1'],
    answer: library([group('grp_default', '默认分组')], []),
    returns: true,
    failReturns: false,
    toasts: ['info:已从模板库移除该封面模板'],
    check: () => expect(store().templates).toEqual([]),
  },
  {
    name: 'addProductLogosFromDialog with an empty keyword text',
    run: (s) => s.addProductLogosFromDialog('豆包', ''),
    method: 'pickAndAddProductLogo',
    args: ['豆包', null],
    answer: [logo('l1'), logo('l2')],
    returns: true,
    failReturns: false,
    toasts: ['success:已添加新的产品 Logo 到本地图库'],
    check: () => expect(store().productLogos.map((l) => l.id)).toEqual(['l1', 'l2']),
  },
  {
    name: 'addProductLogosFromDialog with keywords and no name',
    run: (s) => s.addProductLogosFromDialog(undefined, '豆包工作, 豆包办公'),
    method: 'pickAndAddProductLogo',
    args: [null, ['豆包工作', '豆包办公']],
    answer: [logo('l1')],
    returns: true,
    failReturns: false,
    toasts: ['success:已添加新的产品 Logo 到本地图库'],
  },
  {
    name: 'importProductLogoFromFile named by its file',
    run: (s) => s.importProductLogoFromFile(logoFile, '  '),
    method: 'importProductLogoFile',
    args: ['trae', ['trae'], logoFile],
    answer: [logo('l1'), logo('trae')],
    returns: true,
    failReturns: false,
    toasts: ['success:已添加产品 Logo「trae」'],
  },
  {
    name: 'importProductLogoFromFile with a name and keywords',
    run: (s) => s.importProductLogoFromFile(logoFile, ' Trae Solo ', 'trae solo；solo'),
    method: 'importProductLogoFile',
    args: ['Trae Solo', ['trae solo', 'solo'], logoFile],
    answer: [logo('l1')],
    returns: true,
    failReturns: false,
    toasts: ['success:已添加产品 Logo「Trae Solo」'],
  },
  {
    name: 'updateProductLogoItem',
    run: (s) => s.updateProductLogoItem('l1', ' 豆包 ', 'a, b'),
    method: 'updateProductLogo',
    args: ['l1', ' 豆包 ', ['a', 'b']],
    answer: [logo('l1')],
    returns: true,
    failReturns: false,
    toasts: ['success:已保存「豆包」Logo 配置'],
  },
  {
    name: 'replaceProductLogoImage',
    run: (s) => s.replaceProductLogoImage('l1', ' 豆包 ', ''),
    method: 'pickAndReplaceProductLogoImage',
    args: ['l1', ' 豆包 ', ['豆包']],
    answer: [logo('l1')],
    returns: true,
    failReturns: false,
    toasts: ['success:已更换「豆包」的 Logo 图标'],
  },
  {
    name: 'deleteProductLogoItem',
    run: (s) => s.deleteProductLogoItem('l1'),
    method: 'deleteProductLogo',
    args: ['l1'],
    answer: [],
    returns: true,
    failReturns: false,
    toasts: ['info:已从产品 Logo 库移除该条目'],
    check: () => expect(store().productLogos).toEqual([]),
  },
  {
    name: 'setDefaultPersona',
    run: (s) => s.setDefaultPersona('ps1'),
    method: 'setDefaultPersona',
    args: ['ps1'],
    answer: [persona('ps1', true), persona('ps2', false)],
    toasts: ['success:已设为新建卡片默认自动填入人像'],
    check: () => expect(store().personas[0].isDefault).toBe(true),
  },
  {
    name: 'deletePersona',
    run: (s) => s.deletePersona('ps1'),
    method: 'deletePersona',
    args: ['ps1'],
    answer: [persona('ps2', true)],
    toasts: [],
    check: () => expect(store().personas.map((p) => p.id)).toEqual(['ps2']),
  },
  {
    name: 'loadHistoryGallery',
    run: (s) => s.loadHistoryGallery('all', 'p1', ' 爆款 '),
    method: 'listHistoryCovers',
    args: ['all', 'p1', ' 爆款 '],
    answer: [cover('h9')],
    toasts: [],
    check: () => expect(store().historyCovers.map((h) => h.id)).toEqual(['h9']),
  },
  {
    name: 'permanentlyDeleteHistoryCover',
    run: (s) => s.permanentlyDeleteHistoryCover('h1'),
    method: 'deleteHistoryCover',
    args: ['h1'],
    answer: ['r3'],
    toasts: ['info:已从历史成片库及本机磁盘彻底清理该图片'],
    check: () => {
      expect(store().historyCovers.map((h) => h.id)).toEqual(['h2']);
      // r2 by its history link, r3 by the answer
      expect(store().activeProject?.resultCards.map((c) => c.localFilePath)).toEqual([null, null, null]);
    },
  },
];

describe('actions against the facade', () => {
  it.each(rows.map((r) => [r.name, r] as const))('%s: sends its command, applies the answer, notices', async (_n, row) => {
    facade.ok(row.method, row.answer);
    const returned = await row.run(store());
    expect(facade.calls).toEqual([{ method: row.method, args: row.args }]);
    expect(returned).toBe(row.returns);
    expect(toastTexts()).toEqual(row.toasts);
    row.check?.();
  });

  it.each(rows.map((r) => [r.name, r] as const))('%s: a failure shows its message and changes nothing else', async (_n, row) => {
    const before = store();
    facade.fail(row.method, FAILURE);
    const returned = await row.run(store());
    expect(returned).toBe(row.failReturns);
    expect(toastTexts()).toEqual([`error:${FAILURE.message}`]);
    const after = store();
    for (const key of ['activeProject', 'projects', 'templates', 'templateGroups', 'productLogos', 'personas', 'historyCovers', 'settings', 'apiKey', 'credits', 'creditsLoading', 'deletedGeneratorCardIds', 'deletedResultCardIds', 'retryingCardIds'] as const) {
      expect(after[key], key).toEqual(before[key]);
    }
  });

  it.each([
    ['uploadTemplatesToGroup', (s: StudioState) => s.uploadTemplatesToGroup('grp_a'), 'pickAndImportTemplates', false],
    ['addProductLogosFromDialog', (s: StudioState) => s.addProductLogosFromDialog('x', 'y'), 'pickAndAddProductLogo', false],
    ['replaceProductLogoImage', (s: StudioState) => s.replaceProductLogoImage('l1', 'x', ''), 'pickAndReplaceProductLogoImage', false],
    ['addPersonaFromDisk', (s: StudioState) => s.addPersonaFromDisk(true), 'pickAndAddPersona', null],
  ])('%s: a cancelled dialog changes nothing and shows nothing', async (_n, run, method, returns) => {
    const before = store();
    facade.ok(method, null);
    expect(await run(store())).toBe(returns);
    expect(facade.commands()).toEqual([method]);
    expect(store()).toBe(before);
  });

  it.each([
    ['renameProject with a blank name', (s: StudioState) => s.renameProject('p1', '   ')],
    ['refreshCredits without a stored key', (s: StudioState) => {
      useStudioStore.setState({ apiKey: { configured: false, maskedKey: null } });
      return s.refreshCredits();
    }],
    ['importDroppedTemplatesFromPaths with no path', (s: StudioState) => s.importDroppedTemplatesFromPaths('grp_a', [])],
    ['importDroppedTemplatesFromFiles with no file', (s: StudioState) => s.importDroppedTemplatesFromFiles('grp_a', [])],
    ['addImageCardsFromPaths with no path', (s: StudioState) => s.addImageCardsFromPaths([])],
    ['addImageCardsFromFiles with no file', (s: StudioState) => s.addImageCardsFromFiles([])],
    ['applyDroppedImageToGeneratorSlot for a card not on the canvas', (s: StudioState) =>
      s.applyDroppedImageToGeneratorSlot('g9', 'ref', { kind: 'path', path: '/a.png' })],
    ['applyTemplateToCard for a card not on the canvas', (s: StudioState) => s.applyTemplateToCard('g9', template('t1'))],
  ])('%s sends nothing', async (_n, run) => {
    const returned = await run(store());
    expect(facade.calls).toEqual([]);
    expect(returned === undefined || returned === false).toBe(true);
  });

  it('actions on cards of the open project send nothing without an open project', async () => {
    useStudioStore.setState({ activeProject: null });
    await store().spawnBlankCard();
    await store().spawnCardFromTemplate(template('t1'));
    await store().autoArrangeActiveProject();
    await store().triggerBatchGeneration('g1', 'viral_cover_recreate_v1', params());
    expect(await store().addImageCardsFromPaths(['/a.png'])).toBe(false);
    expect(await store().addImageCardsFromFiles([file('a.png')])).toBe(false);
    expect(facade.calls).toEqual([]);
  });
});

describe('view state', () => {
  it.each([
    ['same tab while open closes the drawer', { activeRailTab: 'logos', drawerOpen: true, sidebarCollapsed: false }, 'logos', { activeRailTab: 'logos', drawerOpen: false }],
    ['same tab while closed opens it', { activeRailTab: 'logos', drawerOpen: false, sidebarCollapsed: false }, 'logos', { activeRailTab: 'logos', drawerOpen: true }],
    ['same tab while collapsed expands', { activeRailTab: 'logos', drawerOpen: true, sidebarCollapsed: true }, 'logos', { drawerOpen: true, sidebarCollapsed: false }],
    ['another tab switches and opens', { activeRailTab: 'logos', drawerOpen: false, sidebarCollapsed: true }, 'projects', { activeRailTab: 'projects', drawerOpen: true, sidebarCollapsed: false }],
  ] as const)('setRailTab: %s', (_n, start, tab, expected) => {
    useStudioStore.setState(start);
    store().setRailTab(tab);
    expect(store()).toMatchObject(expected);
    expect(facade.calls).toEqual([]);
  });

  it('setRailTab to history reloads the gallery without filters', async () => {
    facade.ok('listHistoryCovers', [cover('h5')]);
    store().setRailTab('history');
    await settle();
    expect(facade.calls).toEqual([{ method: 'listHistoryCovers', args: [null, null, null] }]);
    expect(store().historyCovers.map((h) => h.id)).toEqual(['h5']);
  });

  it('setSidebarCollapsed: expanding opens the drawer, collapsing leaves it', () => {
    useStudioStore.setState({ drawerOpen: false });
    store().setSidebarCollapsed(true);
    expect(store()).toMatchObject({ sidebarCollapsed: true, drawerOpen: false });
    store().setSidebarCollapsed(false);
    expect(store()).toMatchObject({ sidebarCollapsed: false, drawerOpen: true });
  });

  it('toggleCanvasMaximized flips at once, sends the fullscreen switch and ignores its failure', async () => {
    facade.fail('setWindowFullscreen', FAILURE);
    await store().toggleCanvasMaximized();
    facade.ok('setWindowFullscreen', undefined);
    await store().toggleCanvasMaximized(true);
    await store().toggleCanvasMaximized();
    expect(facade.callsOf('setWindowFullscreen')).toEqual([[true], [true], [false]]);
    expect(store().canvasMaximized).toBe(false);
    expect(store().toasts).toEqual([]);
  });

  it('toggleTheme saves the opposite theme through the settings', async () => {
    useStudioStore.setState({ settings: { ...SETTINGS, theme: 'dark' } });
    facade.on('saveSettings', (s) => s);
    await store().toggleTheme();
    await store().toggleTheme();
    expect(facade.callsOf('saveSettings').map(([s]) => (s as typeof SETTINGS).theme)).toEqual(['light', 'dark']);
    expect(document.documentElement.getAttribute('data-theme')).toBe('dark');
  });
});

describe('deletion queue', () => {
  const gen = (id: string) => ({ id, kind: 'generator' as const, label: id });
  const res = (id: string) => ({ id, kind: 'result' as const, label: id });
  const img = (id: string) => ({ id, kind: 'image' as const, label: id });

  it('requestDeleteCards lists a card once, a later duplicate taking the first place; empty changes nothing', () => {
    store().requestDeleteCards([res('r1'), img('i1'), { ...res('r1'), label: '新' }, gen('r1')]);
    expect(store().pendingDeleteTargets).toEqual([{ ...res('r1'), label: '新' }, img('i1'), gen('r1')]);
    store().requestDeleteCards([]);
    expect(store().pendingDeleteTargets).toHaveLength(3);
    store().cancelDeleteCards();
    expect(store().pendingDeleteTargets).toEqual([]);
  });

  it('a generator with two of its result cards sends one deletion and shows one notice', async () => {
    facade.on('deleteGeneratorCard', () => undefined);
    store().requestDeleteCards([res('r1'), gen('g1'), res('r2')]);
    const removed = await store().confirmDeleteCards();
    expect(facade.commands()).toEqual(['deleteGeneratorCard']);
    expect(toastTexts()).toEqual(['info:已删除生成器卡（历史成片库中的原图不会受影响）']);
    expect(removed).toBe(3);
    expect(store().pendingDeleteTargets).toEqual([]);
  });

  it('carries out every kind in order with one notice per kind', async () => {
    facade.on('deleteGeneratorCard', () => undefined);
    facade.on('deleteResultCard', () => undefined);
    facade.on('deleteCanvasImageCard', () => undefined);
    store().requestDeleteCards([img('i1'), res('r3'), gen('g1'), gen('g2'), img('i2')]);
    const removed = await store().confirmDeleteCards();
    // r3 belongs to g2, a generator target
    expect(facade.calls).toEqual([
      { method: 'deleteGeneratorCard', args: ['g1'] },
      { method: 'deleteGeneratorCard', args: ['g2'] },
      { method: 'deleteCanvasImageCard', args: ['i1'] },
      { method: 'deleteCanvasImageCard', args: ['i2'] },
    ]);
    expect(toastTexts()).toEqual([
      'info:已删除 2 张生成器卡（历史成片库原图不受影响）',
      'info:已从画布移除 2 张图片卡（不会删除电脑原图文件）',
    ]);
    expect(removed).toBe(5);
    expect(store().activeProject).toMatchObject({ generatorCards: [], resultCards: [], imageCards: [] });
  });

  it('counts only what was removed and shows no removal notice for a kind where nothing was', async () => {
    facade.fail('deleteGeneratorCard', FAILURE).ok('deleteGeneratorCard', undefined);
    facade.fail('deleteCanvasImageCard', { code: 'NOT_FOUND', message: '图片卡不存在' });
    facade.ok('deleteResultCard', undefined);
    store().requestDeleteCards([gen('g1'), gen('g2'), res('r1'), img('i1')]);
    const removed = await store().confirmDeleteCards();
    // g1 failed: r1 went with neither its generator nor on its own
    expect(facade.commands()).toEqual(['deleteGeneratorCard', 'deleteGeneratorCard', 'deleteCanvasImageCard']);
    expect(toastTexts()).toEqual([
      `error:${FAILURE.message}`,
      'info:已删除生成器卡（历史成片库中的原图不会受影响）',
      'error:图片卡不存在',
    ]);
    expect(removed).toBe(1);
    expect(store().activeProject?.generatorCards.map((c) => c.id)).toEqual(['g1']);
    expect(store().deletedGeneratorCardIds).toEqual({ g2: true });
  });

  it('a single result card shows the result notice only', async () => {
    facade.ok('deleteResultCard', undefined);
    store().requestDeleteCards([res('r3')]);
    expect(await store().confirmDeleteCards()).toBe(1);
    expect(toastTexts()).toEqual(['info:已从当前画布移除结果卡（原图仍保留在历史成片库）']);
  });

  it('an empty queue sends nothing', async () => {
    expect(await store().confirmDeleteCards()).toBe(0);
    expect(facade.calls).toEqual([]);
  });
});

describe('projects', () => {
  it('deleting the open project opens the first remaining one', async () => {
    facade.ok('deleteProject', [summary('p2', 'P2'), summary('p3')]);
    facade.ok('loadProject', bundle('p2'));
    await store().deleteProject('p1');
    expect(facade.calls).toEqual([
      { method: 'deleteProject', args: ['p1'] },
      { method: 'loadProject', args: ['p2'] },
    ]);
    expect(store().activeProject?.project.id).toBe('p2');
    expect(store().projects.map((p) => p.id)).toEqual(['p2', 'p3']);
    expect(toastTexts()).toEqual(['info:已移除画布工程（历史成片库原图已安全保留）']);
  });

  it('a failing replacement load shows its error and drops only the deleted project from the list', async () => {
    const before = store();
    facade.ok('deleteProject', [summary('p2')]);
    facade.fail('loadProject', FAILURE);
    await store().deleteProject('p1');
    expect(toastTexts()).toEqual([`error:${FAILURE.message}`]);
    expect(store().activeProject).toBe(before.activeProject);
    expect(store().projects.map((p) => p.id)).toEqual(['p2']);
  });

  it('createNewProject opens the new project with the fresh list', async () => {
    facade.ok('createProject', bundle('p9', {}, '新选题'));
    facade.ok('listProjects', [summary('p1'), summary('p2'), summary('p9', '新选题')]);
    await store().createNewProject('新选题');
    expect(facade.calls).toEqual([
      { method: 'createProject', args: ['新选题'] },
      { method: 'listProjects', args: [] },
    ]);
    expect(store().activeProject?.project.id).toBe('p9');
    expect(store().projects).toHaveLength(3);
    expect(toastTexts()).toEqual(['success:已创建画布工程「新选题」']);
  });

  it('persistLayout moves cards of every kind by id and the viewport at once, and still sends when the project is not open', async () => {
    facade.on('saveCanvasLayout', () => undefined);
    const positions = [
      { id: 'g2', nodeKind: 'generator' as const, posX: 10, posY: 11 },
      { id: 'r1', nodeKind: 'result' as const, posX: 20, posY: 21 },
      { id: 'i2', nodeKind: 'image' as const, posX: 30, posY: 31 },
    ];
    const saving = store().persistLayout('p1', { x: 5, y: 6, zoom: 0.5 }, positions);
    const p = store().activeProject!;
    expect(p.viewport).toEqual({ x: 5, y: 6, zoom: 0.5 });
    expect([p.generatorCards[1], p.resultCards[0], p.imageCards[1]].map((c) => [c.posX, c.posY])).toEqual([
      [10, 11],
      [20, 21],
      [30, 31],
    ]);
    await saving;
    await store().persistLayout('p2', null, positions);
    expect(store().activeProject!.viewport).toEqual({ x: 5, y: 6, zoom: 0.5 });
    expect(facade.callsOf('saveCanvasLayout')).toEqual([
      ['p1', { x: 5, y: 6, zoom: 0.5 }, positions],
      ['p2', null, positions],
    ]);
  });

  it('persistLayout keeps the new positions on screen when saving fails', async () => {
    facade.fail('saveCanvasLayout', FAILURE);
    await store().persistLayout('p1', null, [{ id: 'g1', nodeKind: 'generator', posX: 99, posY: 98 }]);
    expect(store().activeProject?.generatorCards[0]).toMatchObject({ posX: 99, posY: 98 });
    expect(toastTexts()).toEqual([`error:${FAILURE.message}`]);
  });

  it('a card answer that arrives after the user switched project is not put into the new one', async () => {
    const answer = deferred<unknown>();
    facade.once('promoteResultCard', () => answer.promise);
    const promoting = store().promoteResultToNewCard('r1');
    useStudioStore.setState({ activeProject: bundle('p2') });
    answer.resolve(generator('g3'));
    await promoting;
    expect(store().activeProject?.generatorCards).toEqual([]);
    expect(toastTexts()).toEqual(['success:已基于该结果图向右派生精修生成器卡']);
  });
});

describe('generator cards', () => {
  const tpl = template('t5', {
    title: '爆款A',
    localAssetPath: '/builtin/templates/a.png',
    nativeAspectRatio: '9:16',
    recommendedWorkflowId: 'persona_cover_v1',
    exampleMainTitle: '主标题A',
    exampleSubTitle: '',
    defaultPopFx: '',
  });

  it.each([
    ['customised ratios are used', { preferredRatios: ['4:3', '16:9'], hasCustomizedRatios: true }, ['4:3', '16:9']],
    ['uncustomised ratios give the template ratio', { preferredRatios: ['4:3'], hasCustomizedRatios: false }, ['9:16']],
    ['an empty customised list gives the template ratio', { preferredRatios: [], hasCustomizedRatios: true }, ['9:16']],
  ])('spawnCardFromTemplate: %s', async (_n, ratios, expected) => {
    useStudioStore.setState({ settings: { ...SETTINGS, ...ratios } });
    facade.ok('createGeneratorCard', generator('g3'));
    await store().spawnCardFromTemplate(tpl, { x: 120, y: -40 });
    expect(facade.callsOf('createGeneratorCard')).toEqual([
      [
        'p1',
        'persona_cover_v1',
        120,
        -40,
        {
          refImageSource: '/builtin/templates/a.png',
          refTemplateTitle: '爆款A',
          personaImagePath: '/data/personas/ps2.png',
          faceMode: 'keep_pose_swap_face',
          titleMode: 'ai_headline',
          mainTitle: '主标题A',
          subTitle: '',
          extraPrompt: '',
          customLogoPaths: [],
          titleStyle: 'follow_template',
          subjectPopFx: 'keep_original',
          modelId: 'gpt-image-2-6/sunburst-image-to-image',
          qualityTier: '2K',
          aspectRatios: expected,
        },
      ],
    ]);
    expect(store().activeProject?.generatorCards.map((c) => c.id)).toEqual(['g1', 'g2', 'g3']);
    expect(store().projects[0].generatorCount).toBe(3);
  });

  it.each([
    ['the preferred ratios', ['4:3'], undefined, 'viral_cover_recreate_v1', ['4:3']],
    ['3:4 when none is preferred', [], 'persona_cover_v1', 'persona_cover_v1', ['3:4']],
  ])('spawnBlankCard takes %s and no position', async (_n, preferredRatios, workflow, sentWorkflow, expected) => {
    useStudioStore.setState({ settings: { ...SETTINGS, preferredRatios }, personas: [] });
    facade.ok('createGeneratorCard', generator('g3'));
    await store().spawnBlankCard(workflow);
    const [[projectId, workflowId, x, y, initial]] = facade.callsOf('createGeneratorCard');
    expect([projectId, workflowId, x, y]).toEqual(['p1', sentWorkflow, null, null]);
    expect(initial).toMatchObject({ refImageSource: '', refTemplateTitle: null, personaImagePath: null, mainTitle: '', aspectRatios: expected });
    expect(Object.keys(initial as object)).toHaveLength(14);
  });

  it.each([
    ['blank titles take the template examples', 'g1', '示例主标题', '示例副标题'],
    ['a typed main title is kept', 'g2', '已有主标题', '示例副标题'],
  ])('applyTemplateToCard: %s, and the picker closes', async (_n, cardId, main, sub) => {
    useStudioStore.setState({ templatePickerCardId: cardId });
    facade.ok('updateGeneratorCard', generator(cardId));
    await store().applyTemplateToCard(cardId, template('t1'));
    const [[sentId, , sent, mark]] = facade.callsOf('updateGeneratorCard');
    expect(sentId).toBe(cardId);
    expect(mark).toBe(false);
    expect(sent).toMatchObject({ refImageSource: '/builtin/templates/t1.png', refTemplateTitle: '模板t1', mainTitle: main, subTitle: sub });
    expect(store().templatePickerCardId).toBeNull();
  });

  it('applyTemplateToCard closes the picker also when the save fails', async () => {
    useStudioStore.setState({ templatePickerCardId: 'g1' });
    facade.fail('updateGeneratorCard', FAILURE);
    await store().applyTemplateToCard('g1', template('t1'));
    expect(store().templatePickerCardId).toBeNull();
    expect(store().activeProject?.generatorCards[0].params.refTemplateTitle).toBe('模板t1');
    expect(toastTexts()).toEqual([`error:${FAILURE.message}`]);
  });

  it.each([
    ['marked: the ratios become the preferred ones', true, ['16:9', '9:16'], { preferredRatios: ['16:9', '9:16'], hasCustomizedRatios: true }],
    ['unmarked: the settings stay', false, ['16:9'], { preferredRatios: ['3:4'], hasCustomizedRatios: false }],
    ['marked with no ratio: the settings stay', true, [], { preferredRatios: ['3:4'], hasCustomizedRatios: false }],
  ])('saveGeneratorCard %s; the card changes before the answer', async (_n, mark, aspectRatios, expectedSettings) => {
    const answer = deferred<unknown>();
    facade.once('updateGeneratorCard', () => answer.promise);
    const next = params({ aspectRatios, mainTitle: '新' });
    const saving = store().saveGeneratorCard('g1', 'persona_cover_v1', next, mark);
    expect(store().activeProject?.generatorCards[0]).toMatchObject({ workflowId: 'persona_cover_v1', params: next });
    expect(store().settings).toMatchObject(expectedSettings);
    answer.reject(FAILURE);
    await saving;
    expect(facade.callsOf('updateGeneratorCard')).toEqual([['g1', 'persona_cover_v1', next, mark]]);
    expect(store().activeProject?.generatorCards[0].params).toBe(next);
    expect(toastTexts()).toEqual([`error:${FAILURE.message}`]);
  });

  it.each([
    ['a path onto the reference slot', 'ref', { kind: 'path', path: '/drop/封面.png' }, 'importDroppedAdHocImageFromPath', { localFilePath: '/uploads/x.png', title: '封面' }, { refImageSource: '/uploads/x.png', refTemplateTitle: '封面' }, 'success:已将该卡片的参考封面替换为「封面」'],
    ['a file onto the persona slot', 'persona', { kind: 'file', file: file(' 我的照片 .jpg') }, 'importClipboardBlob', '/uploads/p.png', { personaImagePath: '/uploads/p.png', refImageSource: '' }, 'success:已将「我的照片」设为该卡片的出镜人像'],
    ['a file without a name onto the reference slot', 'ref', { kind: 'file', file: file('.png') }, 'importClipboardBlob', '/uploads/q.png', { refImageSource: '/uploads/q.png', refTemplateTitle: '拖入参考图' }, 'success:已将该卡片的参考封面替换为「拖入参考图」'],
  ] as const)('applyDroppedImageToGeneratorSlot: %s', async (_n, slot, source, importMethod, imported, expectedParams, notice) => {
    facade.ok(importMethod, imported);
    facade.ok('updateGeneratorCard', generator('g1'));
    expect(await store().applyDroppedImageToGeneratorSlot('g1', slot, source)).toBe(true);
    expect(facade.commands()).toEqual([importMethod, 'updateGeneratorCard']);
    expect(facade.callsOf(importMethod)[0][0]).toBe(source.kind === 'path' ? source.path : source.file);
    expect(facade.callsOf('updateGeneratorCard')[0][2]).toMatchObject(expectedParams);
    expect(toastTexts()).toEqual([notice]);
  });

  it.each([
    ['the import fails', () => facade.fail('importDroppedAdHocImageFromPath', FAILURE)],
    ['the save fails', () => {
      facade.ok('importDroppedAdHocImageFromPath', { localFilePath: '/u/x.png', title: 'x' });
      facade.fail('updateGeneratorCard', FAILURE);
    }],
  ])('applyDroppedImageToGeneratorSlot answers false with only the error when %s', async (_n, script) => {
    script();
    expect(await store().applyDroppedImageToGeneratorSlot('g1', 'ref', { kind: 'path', path: '/x.png' })).toBe(false);
    expect(toastTexts()).toEqual([`error:${FAILURE.message}`]);
  });
});

describe('dispatch and retry', () => {
  const dispatched = params({ aspectRatios: ['16:9', '9:16'], qualityTier: '4K', mainTitle: '发出' });

  it('sends the card, applies the answer and reports the sizes and tier', async () => {
    useStudioStore.setState({ deletedResultCardIds: { r8: true } });
    facade.ok('dispatchBatch', {
      batch: batch('b2'),
      resultCards: [result('r7', { batchId: 'b2' }), result('r8', { batchId: 'b2' })],
    });
    await store().triggerBatchGeneration('g1', 'persona_cover_v1', dispatched);
    expect(facade.calls).toEqual([{ method: 'dispatchBatch', args: ['g1', 'persona_cover_v1', dispatched] }]);
    const s = store();
    expect(s.settings).toMatchObject({ preferredRatios: ['16:9', '9:16'], hasCustomizedRatios: true });
    expect(s.activeProject?.generatorCards[0]).toMatchObject({ workflowId: 'persona_cover_v1', params: dispatched });
    expect(s.activeProject?.batches.map((b) => b.id)).toEqual(['b2']);
    // the tombstoned r8 stays out
    expect(s.activeProject?.resultCards.map((c) => c.id)).toEqual(['r1', 'r2', 'r3', 'r7']);
    expect(s.projects[0].resultCount).toBe(4);
    expect(s.submittingCardIds).toEqual({});
    expect(toastTexts()).toEqual(['info:已并发提交 2 个尺寸生图任务（4K）']);
  });

  it('without a stored key opens the key dialog and sends nothing', async () => {
    useStudioStore.setState({ apiKey: { configured: false, maskedKey: null } });
    await store().triggerBatchGeneration('g1', 'viral_cover_recreate_v1', dispatched);
    expect(facade.calls).toEqual([]);
    expect(store().kieKeyModalOpen).toBe(true);
  });

  it('refuses a second dispatch of the same card while the first is in flight', async () => {
    const answer = deferred<unknown>();
    facade.once('dispatchBatch', () => answer.promise);
    const first = store().triggerBatchGeneration('g1', 'viral_cover_recreate_v1', dispatched);
    expect(store().submittingCardIds).toEqual({ g1: true });
    await store().triggerBatchGeneration('g1', 'viral_cover_recreate_v1', dispatched);
    answer.resolve({ batch: batch('b2'), resultCards: [] });
    await first;
    expect(facade.callsOf('dispatchBatch')).toHaveLength(1);
    expect(store().submittingCardIds).toEqual({});
  });

  it.each([
    ['a missing key also opens the key dialog', { code: 'API_KEY_MISSING', message: '请先配置 Kie API Key' }, true],
    ['other failures only show the message', { code: 'INSUFFICIENT_CREDITS', message: '积分不足' }, false],
  ])('a refused dispatch: %s', async (_n, error, opens) => {
    facade.fail('dispatchBatch', error);
    await store().triggerBatchGeneration('g1', 'viral_cover_recreate_v1', dispatched);
    expect(store().kieKeyModalOpen).toBe(opens);
    expect(toastTexts()).toEqual([`error:${error.message}`]);
    expect(store().submittingCardIds).toEqual({});
    expect(store().settings.hasCustomizedRatios).toBe(false);
  });

  it('a dispatch answer for a project no longer open leaves the canvas but keeps the ratios', async () => {
    const answer = deferred<unknown>();
    facade.once('dispatchBatch', () => answer.promise);
    const sending = store().triggerBatchGeneration('g1', 'viral_cover_recreate_v1', dispatched);
    useStudioStore.setState({ activeProject: bundle('p2') });
    answer.resolve({ batch: batch('b2'), resultCards: [result('r7')] });
    await sending;
    expect(store().activeProject?.resultCards).toEqual([]);
    expect(store().settings.preferredRatios).toEqual(['16:9', '9:16']);
  });

  it('a retry answer older than the held card does not overwrite it; a second retry in flight is refused', async () => {
    useStudioStore.setState((s) => ({
      activeProject: { ...s.activeProject!, resultCards: [result('r1', { attemptSeq: 3, status: 'generating' })] },
    }));
    const answer = deferred<unknown>();
    facade.once('retryResultCard', () => answer.promise);
    const first = store().retrySingleResultCard('r1');
    await store().retrySingleResultCard('r1');
    answer.resolve(result('r1', { attemptSeq: 2, status: 'queued' }));
    await first;
    expect(facade.callsOf('retryResultCard')).toHaveLength(1);
    expect(store().activeProject?.resultCards[0]).toMatchObject({ attemptSeq: 3, status: 'generating' });
  });
});

describe('image cards', () => {
  it.each([
    ['one card names its title', [imageCard('i3', { title: '街拍' })], 'success:已将图片「街拍」放入无限画布'],
    ['several cards give their number', [imageCard('i3'), imageCard('i4')], 'success:已将 2 张图片放入无限画布'],
  ])('addImageCardsFromPaths: %s', async (_n, answer, notice) => {
    facade.ok('createCanvasImageCardsFromPaths', answer);
    expect(await store().addImageCardsFromPaths(['/a.png', '/b.png'], { x: 360, y: 160 })).toBe(true);
    expect(facade.calls).toEqual([{ method: 'createCanvasImageCardsFromPaths', args: ['p1', ['/a.png', '/b.png'], 360, 160] }]);
    expect(store().activeProject?.imageCards.map((c) => c.id)).toEqual(['i1', 'i2', ...answer.map((c) => c.id)]);
    expect(toastTexts()).toEqual([notice]);
  });

  it('addImageCardsFromPaths with an empty answer answers false without a notice, and sends null without a point', async () => {
    facade.ok('createCanvasImageCardsFromPaths', []);
    expect(await store().addImageCardsFromPaths(['/a.txt'])).toBe(false);
    expect(facade.callsOf('createCanvasImageCardsFromPaths')).toEqual([['p1', ['/a.txt'], null, null]]);
    expect(store().toasts).toEqual([]);
  });

  it('addImageCardsFromFiles places each file 312 to the right of the one before and reports those made', async () => {
    const files = [file('a.png'), file('b.png'), file('c.png')];
    facade.ok('createCanvasImageCardFromFile', imageCard('i3'));
    facade.fail('createCanvasImageCardFromFile', FAILURE);
    facade.ok('createCanvasImageCardFromFile', imageCard('i5'));
    expect(await store().addImageCardsFromFiles(files, { x: 100, y: 50 })).toBe(true);
    expect(facade.callsOf('createCanvasImageCardFromFile')).toEqual([
      ['p1', files[0], 100, 50],
      ['p1', files[1], 412, 50],
      ['p1', files[2], 724, 50],
    ]);
    expect(store().activeProject?.imageCards.map((c) => c.id)).toEqual(['i1', 'i2', 'i3', 'i5']);
    expect(toastTexts()).toEqual([`error:${FAILURE.message}`, 'success:已将 2 张图片放入无限画布']);
  });

  it('addImageCardsFromFiles without a point sends null positions; all failing answers false', async () => {
    facade.on('createCanvasImageCardFromFile', () => Promise.reject(FAILURE));
    expect(await store().addImageCardsFromFiles([file('a.png'), file('b.png')])).toBe(false);
    expect(facade.callsOf('createCanvasImageCardFromFile').map((a) => a.slice(2))).toEqual([
      [null, null],
      [null, null],
    ]);
    expect(toastTexts()).toEqual([`error:${FAILURE.message}`, `error:${FAILURE.message}`]);
  });
});

describe('templates dropped as files', () => {
  it.each([
    ['one of two saved names the file', [true, false], ['error:存储失败：磁盘已满', 'success:已保存模板「a.b」到「分组A」']],
    ['two of three saved give their number', [true, false, true], ['error:存储失败：磁盘已满', 'success:已拖入并保存 2 张封面模板到「分组A」']],
  ])('%s', async (_n, outcomes, notices) => {
    const files = outcomes.map((_, i) => file(i === 0 ? 'a.b.png' : `f${i}.webp`));
    outcomes.forEach((ok, i) => {
      if (ok) facade.ok('importCustomTemplateFile', library([group('grp_default', '默认分组'), group('grp_a', '分组A')], Array.from({ length: i + 2 }, (_x, k) => template(`t${k}`))));
      else facade.fail('importCustomTemplateFile', FAILURE);
    });
    expect(await store().importDroppedTemplatesFromFiles('grp_a', files)).toBe(true);
    expect(facade.callsOf('importCustomTemplateFile').map((a) => a[1])).toEqual(files);
    expect(toastTexts()).toEqual(notices);
    // the last successful answer is applied
    const lastOk = outcomes.lastIndexOf(true);
    expect(store().templates).toHaveLength(lastOk + 2);
  });

  it('falls back to the default group name and answers false when nothing was saved', async () => {
    facade.ok('importCustomTemplateFile', library([group('grp_default', '默认分组')], []));
    expect(await store().importDroppedTemplatesFromFiles('grp_gone', [file('x.png')])).toBe(true);
    expect(toastTexts()).toEqual(['success:已保存模板「x」到「默认分组」']);
    facade.fail('importCustomTemplateFile', FAILURE);
    expect(await store().importDroppedTemplatesFromFiles('grp_a', [file('y.png')])).toBe(false);
  });
});

describe('personas', () => {
  it('addPersonaFromDisk reads the personas from a new bootstrap payload only', async () => {
    const added = persona('ps3', true);
    facade.ok('pickAndAddPersona', added);
    facade.ok('bootstrap', bootstrapPayload({ personas: [persona('ps2', false), added], projects: [] }));
    expect(await store().addPersonaFromDisk(true)).toBe(added);
    expect(facade.calls).toEqual([
      { method: 'pickAndAddPersona', args: [true] },
      { method: 'bootstrap', args: [] },
    ]);
    expect(store().personas.map((p) => p.id)).toEqual(['ps2', 'ps3']);
    expect(store().projects).toHaveLength(2);
    expect(toastTexts()).toEqual(['success:已添加常用出镜人像「人像ps3」']);
  });
});

describe('updates', () => {
  const noUpdate = { available: false, currentVersion: '0.1.2', version: null, body: '', date: null };
  const found = { available: true, currentVersion: '0.1.2', version: '0.2.0', body: '修复', date: '2025-01-01' };

  it.each([
    ['silent, none found', true, noUpdate, null, null, []],
    ['manual, none found', false, noUpdate, null, '当前已是最新版本（v0.1.2）', ['success:当前已是最新版本（v0.1.2）']],
    ['silent, one found', true, found, { version: '0.2.0', body: '修复', date: '2025-01-01' }, '发现新版本 v0.2.0', ['info:发现 Vantoro 新版本 v0.2.0，可点击顶部或设置页一键更新']],
    ['manual, one found', false, found, { version: '0.2.0', body: '修复', date: '2025-01-01' }, '发现新版本 v0.2.0', ['info:发现 Vantoro 新版本 v0.2.0，可点击顶部或设置页一键更新']],
  ])('checkForUpdates %s', async (_n, silent, answer, available, note, notices) => {
    useStudioStore.setState({ updateStatusNote: '旧的说明', appVersion: '0.0.9' });
    facade.ok('checkForAppUpdate', answer);
    await store().checkForUpdates(silent);
    expect(store()).toMatchObject({ updateChecking: false, appVersion: '0.1.2', availableUpdate: available, updateStatusNote: note });
    expect(toastTexts()).toEqual(notices);
  });

  it.each([
    ['the placeholder endpoint', false, new Error('获取更新清单失败（https://updates.vantoro.invalid/latest.json）：连接失败'), '当前为本地开发构建，正式发版后将自动连接阿里云更新源', true],
    ['a DNS failure', false, 'Could not resolve host (DNS)', '当前为本地开发构建，正式发版后将自动连接阿里云更新源', true],
    ['another failure', false, { code: 'NETWORK_ERROR', message: '超时' }, '检查更新失败：超时', true],
    ['a silent failure', true, { code: 'NETWORK_ERROR', message: '超时' }, null, false],
  ])('checkForUpdates failing on %s', async (_n, silent, error, note, notice) => {
    useStudioStore.setState({ updateStatusNote: '旧的说明' });
    facade.fail('checkForAppUpdate', error);
    await store().checkForUpdates(silent);
    expect(store()).toMatchObject({ updateChecking: false, updateStatusNote: note });
    expect(toastTexts()).toEqual(notice ? [`error:${note}`] : []);
  });

  it.each([
    ['a check runs', { updateChecking: true }],
    ['an install runs', { updateInstalling: true }],
  ])('checkForUpdates does nothing while %s', async (_n, busy) => {
    useStudioStore.setState(busy);
    await store().checkForUpdates();
    expect(facade.calls).toEqual([]);
  });

  it('installAvailableUpdate reports progress and, on failure, the note and the notice', async () => {
    useStudioStore.setState({ availableUpdate: { version: '0.2.0', body: '', date: null } });
    const seen: Array<number | null> = [];
    facade.once('downloadAndInstallAppUpdate', async (onProgress) => {
      const report = onProgress as (p: number | null) => void;
      seen.push(store().updateProgress);
      report(null);
      seen.push(store().updateProgress);
      report(40);
      seen.push(store().updateProgress);
      throw { code: 'NETWORK_ERROR', message: '下载中断' };
    });
    const installing = store().installAvailableUpdate();
    expect(store().updateInstalling).toBe(true);
    await store().installAvailableUpdate();
    await installing;
    expect(seen).toEqual([0, null, 40]);
    expect(facade.callsOf('downloadAndInstallAppUpdate')).toHaveLength(1);
    expect(store()).toMatchObject({ updateInstalling: false, updateProgress: null, updateStatusNote: '下载或安装更新失败：下载中断' });
    expect(toastTexts()).toEqual(['error:自动更新失败：下载中断']);
  });

  it('installAvailableUpdate does nothing without a found update', async () => {
    await store().installAvailableUpdate();
    expect(facade.calls).toEqual([]);
  });
});
