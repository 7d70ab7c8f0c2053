// The sidebar against the real store, with the actions that reach the back end replaced
// by recorders: what each control asks the store for, and what the panels keep.
import { afterEach, beforeEach, describe, expect, test, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useStudioStore } from '../store';
import type { StudioState } from '../store/types';
import type { HistoryCover } from '../api/types';
import {
  persona as personaRecord,
  productLogo,
  projectSummary,
  templateGroup,
  templateItem,
} from '../../tests/unit/records';
import { Sidebar } from './Sidebar';

const initial = useStudioStore.getState();

const group = (id: string, name: string, templateCount: number) => templateGroup(id, name, { templateCount });
const template = (id: string, groupId: string, title: string) => templateItem(id, { groupId, title });
const logo = (id: string, name: string, keywords: string[], isBuiltin = true) => productLogo(id, name, keywords, { isBuiltin });
const project = (id: string, name: string) => projectSummary(id, { name, generatorCount: 2, resultCount: 5 });

const GROUPS = [group('grp_default', '默认分组', 2), group('grp_tech', '科技号', 1), group('grp_empty', '空组', 0)];
const TEMPLATES = [
  template('t1', 'grp_default', '手绘四宫格'),
  template('t2', 'grp_default', '蓝黄流程'),
  template('t3', 'grp_tech', '科技开箱'),
];
const LOGOS = [logo('logo_chatgpt', 'ChatGPT', ['chatgpt', 'gpt']), logo('logo_mine', '我的产品', ['我的'], false)];
const PROJECTS = [project('p1', '默认爆款封面画布'), project('p2', '科技号选题')];

type Spies = Record<string, ReturnType<typeof vi.fn>>;

// Puts the fixture into the store and replaces every action that sends a command.
function setup(patch: Partial<StudioState> = {}): Spies {
  const spies: Spies = {
    createTemplateGroup: vi.fn(async () => 'grp_new'),
    renameTemplateGroup: vi.fn(async () => true),
    deleteTemplateGroup: vi.fn(async () => true),
    uploadTemplatesToGroup: vi.fn(async () => true),
    importDroppedTemplatesFromFiles: vi.fn(async () => true),
    renameTemplateItem: vi.fn(async () => true),
    moveTemplateItem: vi.fn(async () => true),
    deleteTemplateItem: vi.fn(async () => true),
    spawnCardFromTemplate: vi.fn(async () => {}),
    addProductLogosFromDialog: vi.fn(async () => true),
    importProductLogoFromFile: vi.fn(async () => true),
    updateProductLogoItem: vi.fn(async () => true),
    replaceProductLogoImage: vi.fn(async () => true),
    deleteProductLogoItem: vi.fn(async () => true),
    switchProject: vi.fn(async () => {}),
    createNewProject: vi.fn(async () => {}),
    renameProject: vi.fn(async () => {}),
    deleteProject: vi.fn(async () => {}),
    addPersonaFromDisk: vi.fn(async () => null),
    setDefaultPersona: vi.fn(async () => {}),
    deletePersona: vi.fn(async () => {}),
    loadHistoryGallery: vi.fn(async () => {}),
    permanentlyDeleteHistoryCover: vi.fn(async () => {}),
    pushToast: vi.fn(),
  };
  act(() => {
    useStudioStore.setState({
      ready: true,
      templateGroups: GROUPS,
      templates: TEMPLATES,
      productLogos: LOGOS,
      projects: PROJECTS,
      selectedTemplateGroupId: 'grp_default',
      ...(spies as unknown as Partial<StudioState>),
      ...patch,
    });
  });
  render(<Sidebar />);
  return spies;
}

const state = () => useStudioStore.getState();
const panel = (id: string) => document.querySelector(`[data-sidebar-panel="${id}"]`) as HTMLElement;
const rail = (id: string) => document.querySelector(`[data-rail-tab="${id}"]`) as HTMLElement;
const flush = () => act(async () => {});

// A drag data carrier as the browser hands it to the page.
function transfer(files: File[], types = ['Files']) {
  return { types, files, items: files, dropEffect: 'none', effectAllowed: 'all', setData: vi.fn(), getData: vi.fn() };
}

beforeEach(() => {
  useStudioStore.setState(initial, true);
});
afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('rail and drawer', () => {
  test('the shown tab closes the drawer and opens it again; texts survive tab switches and collapsing', async () => {
    setup();
    expect(rail('templates').getAttribute('aria-pressed')).toBe('true');
    fireEvent.click(rail('templates'));
    expect(state().drawerOpen).toBe(false);
    expect(rail('templates').getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(rail('templates'));
    expect(state().drawerOpen).toBe(true);

    fireEvent.click(rail('logos'));
    fireEvent.change(within(panel('logos')).getByPlaceholderText('搜索产品名或触发词…'), { target: { value: '我的' } });
    fireEvent.click(rail('projects'));
    fireEvent.click(screen.getByRole('button', { name: '完全收起左侧边栏' }));
    expect(state().sidebarCollapsed).toBe(true);
    act(() => state().setSidebarCollapsed(false));
    fireEvent.click(rail('logos'));
    expect(within(panel('logos')).getByPlaceholderText('搜索产品名或触发词…')).toHaveProperty('value', '我的');
    expect(within(panel('logos')).queryByText('ChatGPT')).toBeNull();
    expect(within(panel('logos')).getByText('我的产品')).toBeTruthy();
  });

  test('the hidden panels are drawn after the first frame, the shown one at once', async () => {
    setup({ activeRailTab: 'projects' });
    expect(panel('projects').childElementCount).toBeGreaterThan(0);
    expect(panel('history').childElementCount).toBe(0);
    await waitFor(() => expect(panel('history').childElementCount).toBeGreaterThan(0));
    expect(panel('logos').childElementCount).toBeGreaterThan(0);
  });

  test.each([
    ['templates', '收起抽屉面板', '收起模板抽屉'],
    ['logos', '收起产品Logo面板', '收起产品Logo面板'],
    ['projects', '收起工程面板', '收起工程面板'],
    ['personas', '收起人像面板', '收起人像面板'],
    ['history', '收起历史成片面板', '收起历史成片面板'],
  ])('the %s panel closes the drawer from its header', (tab, label, title) => {
    setup({ activeRailTab: tab as StudioState['activeRailTab'] });
    const close = within(panel(tab)).getByRole('button', { name: label });
    expect(close.getAttribute('title')).toBe(title);
    fireEvent.click(close);
    expect(state().drawerOpen).toBe(false);
  });
});

describe('template groups', () => {
  test('a new group: blank names are not sent, a created group is selected and the form closes empty', async () => {
    const spies = setup();
    const p = panel('templates');
    fireEvent.click(within(p).getByRole('button', { name: '新建模板分组' }));
    const field = within(p).getByPlaceholderText('输入新分组名称（如：科技号）…');
    expect(document.activeElement).toBe(field);
    fireEvent.change(field, { target: { value: '   ' } });
    fireEvent.click(within(p).getByRole('button', { name: '确定' }));
    expect(spies.createTemplateGroup).not.toHaveBeenCalled();

    spies.createTemplateGroup.mockResolvedValueOnce(null);
    fireEvent.change(field, { target: { value: ' 美食号 ' } });
    fireEvent.click(within(p).getByRole('button', { name: '确定' }));
    await flush();
    expect(within(p).getByPlaceholderText('输入新分组名称（如：科技号）…')).toHaveProperty('value', ' 美食号 ');

    fireEvent.click(within(p).getByRole('button', { name: '确定' }));
    await flush();
    expect(spies.createTemplateGroup).toHaveBeenLastCalledWith('美食号');
    expect(state().selectedTemplateGroupId).toBe('grp_new');
    expect(within(p).queryByPlaceholderText('输入新分组名称（如：科技号）…')).toBeNull();

    fireEvent.click(within(p).getByRole('button', { name: '新建模板分组' }));
    fireEvent.change(within(p).getByPlaceholderText('输入新分组名称（如：科技号）…'), { target: { value: 'x' } });
    fireEvent.keyDown(within(p).getByPlaceholderText('输入新分组名称（如：科技号）…'), { key: 'Escape' });
    fireEvent.click(within(p).getByRole('button', { name: '新建模板分组' }));
    expect(within(p).getByPlaceholderText('输入新分组名称（如：科技号）…')).toHaveProperty('value', '');
  });

  test.each([
    ['Enter sends once, not again on the loss of focus', ' 科技精选 ', 'Enter', [['grp_tech', '科技精选']]],
    ['leaving the field commits', '科技精选', 'blur', [['grp_tech', '科技精选']]],
    ['Escape keeps the old name', '科技精选', 'Escape', []],
    ['an unchanged name is not sent', ' 科技号 ', 'Enter', []],
    ['a blank name is not sent', '  ', 'blur', []],
  ])('group rename: %s', (_, text, how, calls) => {
    const spies = setup({ selectedTemplateGroupId: 'grp_tech' });
    const p = panel('templates');
    expect(within(p).getByText('当前分组：科技号')).toBeTruthy();
    fireEvent.click(within(p).getByRole('button', { name: '重命名当前分组' }));
    const field = within(p).getByRole('textbox', { name: '编辑分组名称' });
    expect(field).toHaveProperty('value', '科技号');
    fireEvent.change(field, { target: { value: text } });
    if (how === 'blur') fireEvent.blur(field);
    else fireEvent.keyDown(field, { key: how });
    fireEvent.blur(field);
    expect(spies.renameTemplateGroup.mock.calls).toEqual(calls);
    expect(within(p).queryByRole('textbox', { name: '编辑分组名称' })).toBeNull();
  });

  test.each([
    ['仅删除分组（组内模板自动移回默认分组）', [['grp_tech', false]]],
    ['连同组内模板一并删除', [['grp_tech', true]]],
    ['取消', []],
  ])('deleting a group with templates: %s', async (choice, calls) => {
    const spies = setup({ selectedTemplateGroupId: 'grp_tech' });
    const p = panel('templates');
    fireEvent.click(within(p).getByRole('button', { name: '删除当前自定义分组' }));
    expect(within(p).getByText('分组「科技号」内有 1 张模板，请选择删除方式：')).toBeTruthy();
    fireEvent.click(within(p).getByRole('button', { name: choice }));
    await flush();
    expect(spies.deleteTemplateGroup.mock.calls).toEqual(calls);
    expect(state().selectedTemplateGroupId).toBe(calls.length ? 'grp_default' : 'grp_tech');
    expect(within(p).queryByText(/请选择删除方式/)).toBeNull();
  });

  test('an empty group asks a yes-or-no question; a failed delete keeps the selection; the default group has no delete', async () => {
    const spies = setup({ selectedTemplateGroupId: 'grp_empty' });
    spies.deleteTemplateGroup.mockResolvedValueOnce(false);
    const p = panel('templates');
    fireEvent.click(within(p).getByRole('button', { name: '删除当前自定义分组' }));
    expect(within(p).getByText('确认删除空分组「空组」？')).toBeTruthy();
    fireEvent.click(within(p).getByRole('button', { name: '确认删除' }));
    await flush();
    expect(spies.deleteTemplateGroup).toHaveBeenCalledWith('grp_empty', false);
    expect(state().selectedTemplateGroupId).toBe('grp_empty');

    fireEvent.click(within(p).getByRole('button', { name: '默认分组 (2)' }));
    expect(within(p).getByRole('button', { name: '重命名当前分组' })).toBeTruthy();
    expect(within(p).queryByRole('button', { name: '删除当前自定义分组' })).toBeNull();
    fireEvent.click(within(p).getByRole('button', { name: '全部 (3)' }));
    expect(state().selectedTemplateGroupId).toBe('all');
    expect(within(p).queryByText(/当前分组：/)).toBeNull();
  });

  test('choosing another group drops an open deletion prompt', () => {
    setup({ selectedTemplateGroupId: 'grp_tech' });
    const p = panel('templates');
    fireEvent.click(within(p).getByRole('button', { name: '删除当前自定义分组' }));
    fireEvent.click(within(p).getByRole('button', { name: '默认分组 (2)' }));
    fireEvent.click(within(p).getByRole('button', { name: '科技号 (1)' }));
    expect(within(p).queryByText(/请选择删除方式/)).toBeNull();
  });
});

describe('templates', () => {
  test('a selection naming a deleted group shows and fills the first group', () => {
    const spies = setup({ selectedTemplateGroupId: 'grp_gone', templateGroups: [GROUPS[1], GROUPS[0]] });
    const p = panel('templates');
    expect(within(p).getByRole('button', { name: '科技号 (1)' }).getAttribute('aria-pressed')).toBe('true');
    expect(within(p).getByText('科技开箱')).toBeTruthy();
    expect(within(p).queryByText('手绘四宫格')).toBeNull();
    fireEvent.click(within(p).getByRole('button', { name: '上传自定义封面模板' }));
    expect(spies.uploadTemplatesToGroup).toHaveBeenCalledWith('grp_tech');
  });

  test('"all" uploads into the default group; an empty group shows its hint', () => {
    const spies = setup({ selectedTemplateGroupId: 'all' });
    fireEvent.click(within(panel('templates')).getByRole('button', { name: '上传自定义封面模板' }));
    expect(spies.uploadTemplatesToGroup).toHaveBeenCalledWith('grp_default');
    act(() => state().setSelectedTemplateGroupId('grp_empty'));
    expect(
      within(panel('templates')).getByText('当前分组暂无模板。点击上方「上传自定义模板」或直接拖入图片即可添加。'),
    ).toBeTruthy();
  });

  test('a tile drags its id, spawns a card on click, moves, renames and deletes after asking', async () => {
    const spies = setup();
    const p = panel('templates');
    const tile = p.querySelector('[data-template-id="t1"]') as HTMLElement;
    expect(tile.getAttribute('draggable')).toBe('true');
    const dt = transfer([], []);
    fireEvent.dragStart(tile, { dataTransfer: dt });
    expect(dt.setData).toHaveBeenCalledWith('application/vantoro-template-id', 't1');
    expect(dt.effectAllowed).toBe('copy');

    fireEvent.click(within(tile).getByTitle('手绘四宫格'));
    fireEvent.click(within(tile).getByRole('img', { name: '手绘四宫格' }));
    expect(spies.spawnCardFromTemplate.mock.calls).toEqual([[TEMPLATES[0]], [TEMPLATES[0]]]);

    const select = within(tile).getByRole('combobox', { name: '移动模板 手绘四宫格 到其他分组' });
    expect(within(select).getAllByRole('option').map((o) => o.textContent)).toEqual([
      '分组：默认分组',
      '分组：科技号',
      '分组：空组',
    ]);
    fireEvent.change(select, { target: { value: 'grp_tech' } });
    expect(spies.moveTemplateItem).toHaveBeenCalledWith('t1', 'grp_tech');

    fireEvent.click(within(tile).getByRole('button', { name: '重命名模板' }));
    expect(tile.getAttribute('draggable')).toBe('false');
    const field = within(tile).getByRole('textbox', { name: '编辑模板名称' });
    fireEvent.change(field, { target: { value: '手绘六宫格' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(spies.renameTemplateItem).toHaveBeenCalledWith('t1', '手绘六宫格');

    fireEvent.click(within(tile).getByRole('button', { name: '删除模板' }));
    expect(within(tile).getByText('确认删除此模板？')).toBeTruthy();
    fireEvent.click(within(tile).getByRole('button', { name: '确认删除' }));
    expect(spies.deleteTemplateItem).toHaveBeenCalledWith('t1');
    expect(within(tile).queryByText('确认删除此模板？')).toBeNull();
  });

  test('images dropped on the rail while another panel is shown open the templates panel and import there', () => {
    const spies = setup({ activeRailTab: 'logos', selectedTemplateGroupId: 'grp_tech' });
    const png = new File(['x'], 'cover.png', { type: 'image/png' });
    const txt = new File(['x'], 'notes.txt', { type: 'text/plain' });
    fireEvent.dragOver(rail('templates'), { dataTransfer: transfer([png, txt]) });
    expect(state().activeDropTarget).toEqual({ zone: 'template-library' });
    expect(rail('templates').className).toContain('border-dashed');
    expect(within(panel('templates')).getByLabelText('松手保存到模板库提示').textContent).toContain('目标分组：「科技号」');
    fireEvent.drop(rail('templates'), { dataTransfer: transfer([png, txt]) });
    expect(state().activeDropTarget).toBeNull();
    expect(state().activeRailTab).toBe('templates');
    expect(spies.importDroppedTemplatesFromFiles).toHaveBeenCalledWith('grp_tech', [png]);

    fireEvent.drop(rail('templates'), { dataTransfer: transfer([txt]) });
    expect(spies.pushToast).toHaveBeenCalledWith('info', '当前仅支持拖入 PNG / JPG / WebP 格式的图片文件');
    expect(spies.importDroppedTemplatesFromFiles).toHaveBeenCalledTimes(1);
    expect(state().drawerOpen).toBe(true);
  });
});

describe('logos', () => {
  test.each([
    ['one file carries the typed name and keywords', ['a.png'], [['a.png', '豆包工作', '豆包办公']]],
    ['two files go under their own names', ['a.png', 'b.WEBP'], [['a.png'], ['b.WEBP']]],
    ['files that are not images are ignored', ['a.txt'], []],
  ])('a drop onto the list: %s', async (_, names, calls) => {
    const spies = setup({ activeRailTab: 'logos' });
    const p = panel('logos');
    fireEvent.change(within(p).getByRole('textbox', { name: '新产品Logo名称' }), { target: { value: '豆包工作' } });
    fireEvent.change(within(p).getByRole('textbox', { name: '新产品触发关键词' }), { target: { value: '豆包办公' } });
    const files = names.map((n) => new File(['x'], n));
    const list = p.querySelector('[data-logo-drop-list]') as HTMLElement;
    fireEvent.drop(list, { dataTransfer: transfer(files) });
    await flush();
    expect(spies.importProductLogoFromFile.mock.calls.map(([f, ...rest]) => [(f as File).name, ...rest])).toEqual(calls);
    const emptied = calls.length > 0;
    expect(within(p).getByRole('textbox', { name: '新产品Logo名称' })).toHaveProperty('value', emptied ? '' : '豆包工作');
  });

  test('the add box empties only after a successful add', async () => {
    const spies = setup({ activeRailTab: 'logos' });
    const p = panel('logos');
    expect(within(p).getByText('产品 Logo 图库管理（2）')).toBeTruthy();
    const name = within(p).getByRole('textbox', { name: '新产品Logo名称' });
    fireEvent.change(name, { target: { value: 'Kimi' } });
    spies.addProductLogosFromDialog.mockResolvedValueOnce(false);
    fireEvent.click(within(p).getByRole('button', { name: '选择图片添加产品Logo' }));
    await flush();
    expect(name).toHaveProperty('value', 'Kimi');
    fireEvent.click(within(p).getByRole('button', { name: '选择图片添加产品Logo' }));
    await flush();
    expect(spies.addProductLogosFromDialog).toHaveBeenLastCalledWith('Kimi', '');
    expect(name).toHaveProperty('value', '');
  });

  test('a logo row, its deletion prompt and its editor', async () => {
    const spies = setup({ activeRailTab: 'logos' });
    const p = panel('logos');
    expect(within(p).getByText('预置')).toBeTruthy();
    expect(within(p).getByText('自建')).toBeTruthy();
    const keywords = within(p).getByText('触发词：chatgpt / gpt');
    expect(keywords.getAttribute('title')).toBe('chatgpt, gpt');

    fireEvent.click(within(p).getByRole('button', { name: '删除产品Logo ChatGPT' }));
    fireEvent.click(within(p).getByRole('button', { name: '确认删除' }));
    expect(spies.deleteProductLogoItem).toHaveBeenCalledWith('logo_chatgpt');
    expect(within(p).queryByText('确认删除「ChatGPT」Logo？')).toBeNull();

    fireEvent.click(within(p).getByRole('button', { name: '编辑产品Logo ChatGPT' }));
    const nameField = within(p).getByRole('textbox', { name: '编辑产品Logo名称' });
    expect(document.activeElement).toBe(nameField);
    expect(within(p).getByRole('textbox', { name: '编辑产品Logo触发词' })).toHaveProperty('value', 'chatgpt, gpt');
    fireEvent.change(nameField, { target: { value: '  ' } });
    fireEvent.click(within(p).getByRole('button', { name: '更换图标文件' }));
    expect(spies.replaceProductLogoImage).toHaveBeenCalledWith('logo_chatgpt', 'ChatGPT', 'chatgpt, gpt');

    fireEvent.change(nameField, { target: { value: 'OpenAI' } });
    spies.updateProductLogoItem.mockResolvedValueOnce(false);
    fireEvent.click(within(p).getByRole('button', { name: '保存' }));
    await flush();
    expect(within(p).getByRole('textbox', { name: '编辑产品Logo名称' })).toBeTruthy();
    fireEvent.click(within(p).getByRole('button', { name: '保存' }));
    await flush();
    expect(spies.updateProductLogoItem).toHaveBeenLastCalledWith('logo_chatgpt', 'OpenAI', 'chatgpt, gpt');
    expect(within(p).queryByRole('textbox', { name: '编辑产品Logo名称' })).toBeNull();
  });
});

describe('projects', () => {
  test('deleting a project asks first; the only project has no delete button', () => {
    const spies = setup({ activeRailTab: 'projects' });
    const p = panel('projects');
    const row = p.querySelector('[data-project-id="p2"]') as HTMLElement;
    expect(within(row).getByText('生成卡 2 · 结果卡 5')).toBeTruthy();
    fireEvent.click(within(row).getByRole('button', { name: '删除画布工程' }));
    expect(spies.deleteProject).not.toHaveBeenCalled();
    expect(spies.switchProject).not.toHaveBeenCalled();
    fireEvent.click(within(row).getByRole('button', { name: '取消' }));
    expect(spies.deleteProject).not.toHaveBeenCalled();
    fireEvent.click(within(row).getByRole('button', { name: '删除画布工程' }));
    fireEvent.click(within(row).getByRole('button', { name: '确认删除' }));
    expect(spies.deleteProject).toHaveBeenCalledWith('p2');
    expect(spies.switchProject).not.toHaveBeenCalled();

    act(() => useStudioStore.setState({ projects: [PROJECTS[0]] }));
    expect(within(p).queryByRole('button', { name: '删除画布工程' })).toBeNull();
  });

  test('create with the default name; a row opens its project, its rename field does not', () => {
    const spies = setup({ activeRailTab: 'projects' });
    const p = panel('projects');
    fireEvent.click(within(p).getByRole('button', { name: '新建' }));
    fireEvent.change(within(p).getByPlaceholderText('新选题/账号画布名称…'), { target: { value: '美食号' } });
    fireEvent.click(within(p).getByRole('button', { name: '新建' }));
    expect(spies.createNewProject.mock.calls).toEqual([['新建选题画布'], ['美食号']]);
    expect(within(p).getByPlaceholderText('新选题/账号画布名称…')).toHaveProperty('value', '');

    const row = p.querySelector('[data-project-id="p2"]') as HTMLElement;
    fireEvent.click(within(row).getByRole('button', { name: '重命名工程' }));
    const field = within(row).getByRole('textbox');
    fireEvent.click(field);
    fireEvent.change(field, { target: { value: '科技号 2' } });
    fireEvent.keyDown(field, { key: 'Enter' });
    expect(spies.renameProject).toHaveBeenCalledWith('p2', '科技号 2');
    expect(spies.switchProject).not.toHaveBeenCalled();
    fireEvent.click(within(row).getByText('科技号选题'));
    expect(spies.switchProject).toHaveBeenCalledWith('p2');
  });
});

describe('personas', () => {
  const persona = (id: string, isDefault: boolean) => personaRecord(id, { isDefault });

  test.each([
    [[], '0 / 10 张', true],
    [[persona('a', true), persona('b', false)], '2 / 10 张', false],
  ])('with %j saved: the count and the default flag of a new photo', (personas, count, makeDefault) => {
    const spies = setup({ activeRailTab: 'personas', personas });
    const p = panel('personas');
    expect(within(p).getByText(count)).toBeTruthy();
    fireEvent.click(within(p).getByRole('button', { name: '上传本人出镜照片' }));
    expect(spies.addPersonaFromDisk).toHaveBeenCalledWith(makeDefault);
  });

  test('only the others offer "设为默认人像"; removal is sent at once', () => {
    const spies = setup({ activeRailTab: 'personas', personas: [persona('a', true), persona('b', false)] });
    const p = panel('personas');
    expect(within(p).getAllByText('默认自动填入')).toHaveLength(1);
    fireEvent.click(within(p).getByRole('button', { name: '设为默认人像' }));
    expect(spies.setDefaultPersona).toHaveBeenCalledWith('b');
    fireEvent.click(within(p).getAllByRole('button', { name: '移除常用人像' })[0]);
    expect(spies.deletePersona).toHaveBeenCalledWith('a');
  });
});

describe('history', () => {
  const cover: HistoryCover = {
    id: 'h1',
    projectIdSnapshot: 'p1',
    projectNameSnapshot: '默认爆款封面画布',
    workflowId: 'viral_cover_recreate_v1',
    aspectRatio: '16:9',
    qualityTier: '2K',
    titleSnapshot: '春季新品',
    localFilePath: '/data/covers/h1.png',
    exportWarning: '自动导出失败：目录不可写',
    createdAt: 1764000123,
  };

  test('every filter change lists with all three current values', () => {
    const spies = setup({ activeRailTab: 'history' });
    const p = panel('history');
    fireEvent.click(within(p).getByRole('button', { name: '16:9' }));
    fireEvent.change(within(p).getByRole('combobox', { name: '按画布工程筛选历史记录' }), { target: { value: 'p2' } });
    fireEvent.change(within(p).getByPlaceholderText('按标题或工程名搜索…'), { target: { value: ' 春季 ' } });
    fireEvent.change(within(p).getByRole('combobox', { name: '按画布工程筛选历史记录' }), { target: { value: 'all' } });
    fireEvent.click(within(p).getByRole('button', { name: '全部' }));
    expect(spies.loadHistoryGallery.mock.calls).toEqual([
      ['16:9', 'all', ''],
      ['16:9', 'p2', ''],
      ['16:9', 'p2', ' 春季 '],
      ['16:9', 'all', ' 春季 '],
      ['all', 'all', ' 春季 '],
    ]);
    expect(within(p).getByRole('button', { name: '全部' }).getAttribute('aria-pressed')).toBe('true');
    expect(within(p).getByText('暂无匹配的已生成封面记录')).toBeTruthy();
  });

  test('a cover: sticker, warning, full-size view and deletion after asking', () => {
    const spies = setup({ activeRailTab: 'history', historyCovers: [cover] });
    const p = panel('history');
    expect(within(p).getByText('16:9 · 2K')).toBeTruthy();
    expect(within(p).getByText('导出提示：自动导出失败：目录不可写').getAttribute('title')).toBe('自动导出失败：目录不可写');
    fireEvent.click(within(p).getByRole('img', { name: '春季新品' }));
    expect(state().lightboxImageSrc).toBe('/data/covers/h1.png');
    fireEvent.click(within(p).getByRole('button', { name: '删除历史记录' }));
    expect(within(p).getByText('确认从历史库永久删除「春季新品」及本地原图文件？')).toBeTruthy();
    fireEvent.click(within(p).getByRole('button', { name: '确认彻底删除' }));
    expect(spies.permanentlyDeleteHistoryCover).toHaveBeenCalledWith('h1');
  });
});
