// One call of every command method of the facade, with the command and the exact arguments it
// must send inside the shell. Shared by the facade test and the command-table walk.
import type { StudioApi } from '../../../src/api/studioApi';
import type { AppSettings, GeneratorCardParams, NodePositionPatch } from '../../../src/api/types';

export const PNG_BYTES = [0x89, 0x50, 0x4e, 0x47, 0, 255, 7];
const file = (name: string) => new File([new Uint8Array(PNG_BYTES)], name, { type: 'image/png' });

const params = { mainTitle: '标题', aspectRatios: ['3:4'] } as unknown as GeneratorCardParams;
const settings: AppSettings = {
  theme: 'dark',
  proxyMode: 'manual',
  manualProxyUrl: 'http://127.0.0.1:7890',
  autoExportEnabled: false,
  autoExportDir: '',
  preferredRatios: ['3:4'],
  hasCustomizedRatios: true,
};
const positions: NodePositionPatch[] = [{ id: 'gen_1', nodeKind: 'generator', posX: 1, posY: 2 }];

export interface FacadeCall {
  what: string;
  method: keyof StudioApi;
  args: () => unknown[];
  cmd: string;
  sent: Record<string, unknown>;
}

export const FACADE_CALLS: FacadeCall[] = [
  { what: 'bootstrap', method: 'bootstrap', args: () => [], cmd: 'bootstrap_studio', sent: {} },
  { what: 'listProjects', method: 'listProjects', args: () => [], cmd: 'list_projects', sent: {} },
  { what: 'createProject', method: 'createProject', args: () => ['新工程'], cmd: 'create_project', sent: { name: '新工程' } },
  { what: 'renameProject', method: 'renameProject', args: () => ['proj_1', '改名'], cmd: 'rename_project', sent: { projectId: 'proj_1', name: '改名' } },
  { what: 'deleteProject', method: 'deleteProject', args: () => ['proj_1'], cmd: 'delete_project', sent: { projectId: 'proj_1' } },
  { what: 'loadProject', method: 'loadProject', args: () => ['proj_1'], cmd: 'load_project', sent: { projectId: 'proj_1' } },
  { what: 'autoArrangeProject', method: 'autoArrangeProject', args: () => ['proj_1'], cmd: 'auto_arrange_project', sent: { projectId: 'proj_1' } },
  {
    what: 'saveCanvasLayout without a viewport',
    method: 'saveCanvasLayout',
    args: () => ['proj_1', undefined, positions],
    cmd: 'save_canvas_layout',
    sent: { projectId: 'proj_1', viewport: null, positions },
  },
  {
    what: 'saveCanvasLayout with a viewport',
    method: 'saveCanvasLayout',
    args: () => ['proj_1', { x: 1, y: 2, zoom: 0.5 }, []],
    cmd: 'save_canvas_layout',
    sent: { projectId: 'proj_1', viewport: { x: 1, y: 2, zoom: 0.5 }, positions: [] },
  },
  {
    what: 'createGeneratorCard without a position',
    method: 'createGeneratorCard',
    args: () => ['proj_1', 'viral_cover_recreate_v1', undefined, null, params],
    cmd: 'create_generator_card',
    sent: { projectId: 'proj_1', workflowId: 'viral_cover_recreate_v1', posX: null, posY: null, initialParams: params },
  },
  {
    what: 'createGeneratorCard at a point',
    method: 'createGeneratorCard',
    args: () => ['proj_1', 'w', 0, 12.5, params],
    cmd: 'create_generator_card',
    sent: { projectId: 'proj_1', workflowId: 'w', posX: 0, posY: 12.5, initialParams: params },
  },
  {
    what: 'updateGeneratorCard',
    method: 'updateGeneratorCard',
    args: () => ['gen_1', 'w', params, false],
    cmd: 'update_generator_card',
    sent: { cardId: 'gen_1', workflowId: 'w', params, markRatiosCustomized: false },
  },
  { what: 'deleteGeneratorCard', method: 'deleteGeneratorCard', args: () => ['gen_1'], cmd: 'delete_generator_card', sent: { cardId: 'gen_1' } },
  { what: 'deleteResultCard', method: 'deleteResultCard', args: () => ['res_1'], cmd: 'delete_result_card', sent: { resultCardId: 'res_1' } },
  { what: 'promoteResultCard', method: 'promoteResultCard', args: () => ['res_1'], cmd: 'promote_result_card', sent: { resultCardId: 'res_1' } },
  {
    what: 'createCanvasImageCardFromFile: title from the name',
    method: 'createCanvasImageCardFromFile',
    args: () => ['proj_1', file(' 截图 1.png'), 10, 20],
    cmd: 'create_canvas_image_card_from_bytes',
    sent: { projectId: 'proj_1', title: '截图 1', posX: 10, posY: 20, bytes: PNG_BYTES },
  },
  {
    what: 'createCanvasImageCardFromFile: fallback title, no position',
    method: 'createCanvasImageCardFromFile',
    args: () => ['proj_1', file('  .png')],
    cmd: 'create_canvas_image_card_from_bytes',
    sent: { projectId: 'proj_1', title: '本地参考图', posX: null, posY: null, bytes: PNG_BYTES },
  },
  {
    what: 'createCanvasImageCardsFromPaths',
    method: 'createCanvasImageCardsFromPaths',
    args: () => ['proj_1', ['/a.png', '/b.png'], 100],
    cmd: 'create_canvas_image_cards_from_paths',
    sent: { projectId: 'proj_1', paths: ['/a.png', '/b.png'], startX: 100, startY: null },
  },
  {
    what: 'importDroppedAdHocImageFromPath',
    method: 'importDroppedAdHocImageFromPath',
    args: () => ['/a.png'],
    cmd: 'import_dropped_ad_hoc_image_from_path',
    sent: { path: '/a.png' },
  },
  { what: 'deleteCanvasImageCard', method: 'deleteCanvasImageCard', args: () => ['img_1'], cmd: 'delete_canvas_image_card', sent: { imageCardId: 'img_1' } },
  { what: 'promoteImageCard', method: 'promoteImageCard', args: () => ['img_1'], cmd: 'promote_image_card', sent: { imageCardId: 'img_1' } },
  {
    what: 'dispatchBatch',
    method: 'dispatchBatch',
    args: () => ['gen_1', 'w', params],
    cmd: 'dispatch_generation_batch',
    sent: { generatorCardId: 'gen_1', workflowId: 'w', params },
  },
  { what: 'retryResultCard', method: 'retryResultCard', args: () => ['res_1'], cmd: 'retry_result_card', sent: { resultCardId: 'res_1' } },
  { what: 'pickAndImportImageFile', method: 'pickAndImportImageFile', args: () => [], cmd: 'pick_and_import_image_dialog', sent: {} },
  {
    what: 'importClipboardBlob',
    method: 'importClipboardBlob',
    args: () => [new Blob([new Uint8Array(PNG_BYTES)], { type: 'image/png' })],
    cmd: 'import_ad_hoc_image_bytes',
    sent: { bytes: PNG_BYTES },
  },
  { what: 'pickAndAddPersona', method: 'pickAndAddPersona', args: () => [true], cmd: 'pick_and_add_persona_dialog', sent: { makeDefault: true } },
  { what: 'setDefaultPersona', method: 'setDefaultPersona', args: () => ['persona_1'], cmd: 'set_default_persona', sent: { personaId: 'persona_1' } },
  { what: 'deletePersona', method: 'deletePersona', args: () => ['persona_1'], cmd: 'delete_persona', sent: { personaId: 'persona_1' } },
  { what: 'createTemplateGroup', method: 'createTemplateGroup', args: () => ['分组'], cmd: 'create_template_group', sent: { name: '分组' } },
  {
    what: 'renameTemplateGroup',
    method: 'renameTemplateGroup',
    args: () => ['grp_1', '新名'],
    cmd: 'rename_template_group',
    sent: { groupId: 'grp_1', name: '新名' },
  },
  {
    what: 'deleteTemplateGroup',
    method: 'deleteTemplateGroup',
    args: () => ['grp_1', true],
    cmd: 'delete_template_group',
    sent: { groupId: 'grp_1', deleteTemplates: true },
  },
  { what: 'pickAndImportTemplates', method: 'pickAndImportTemplates', args: () => ['grp_1'], cmd: 'pick_and_import_templates_dialog', sent: { groupId: 'grp_1' } },
  {
    what: 'importCustomTemplateFile: the last extension goes',
    method: 'importCustomTemplateFile',
    args: () => ['grp_1', file('爆款.v2.webp')],
    cmd: 'import_custom_template_bytes',
    sent: { groupId: 'grp_1', title: '爆款.v2', bytes: PNG_BYTES },
  },
  {
    what: 'importCustomTemplateFile: fallback title',
    method: 'importCustomTemplateFile',
    args: () => ['grp_1', file(' .png')],
    cmd: 'import_custom_template_bytes',
    sent: { groupId: 'grp_1', title: '自定义封面模板', bytes: PNG_BYTES },
  },
  {
    what: 'importDroppedTemplatesFromPaths',
    method: 'importDroppedTemplatesFromPaths',
    args: () => ['grp_1', ['/a.png']],
    cmd: 'import_dropped_templates_from_paths',
    sent: { groupId: 'grp_1', paths: ['/a.png'] },
  },
  {
    what: 'renameTemplateItem',
    method: 'renameTemplateItem',
    args: () => ['tpl_1', '标题'],
    cmd: 'rename_template_item',
    sent: { templateId: 'tpl_1', title: '标题' },
  },
  {
    what: 'moveTemplateItem',
    method: 'moveTemplateItem',
    args: () => ['tpl_1', 'grp_2'],
    cmd: 'move_template_item',
    sent: { templateId: 'tpl_1', targetGroupId: 'grp_2' },
  },
  { what: 'deleteTemplateItem', method: 'deleteTemplateItem', args: () => ['tpl_1'], cmd: 'delete_template_item', sent: { templateId: 'tpl_1' } },
  {
    what: 'listHistoryCovers without filters',
    method: 'listHistoryCovers',
    args: () => [],
    cmd: 'list_history_covers',
    sent: { aspectRatio: null, projectId: null, searchQuery: null },
  },
  {
    what: 'listHistoryCovers with some filters',
    method: 'listHistoryCovers',
    args: () => ['3:4', undefined, '春'],
    cmd: 'list_history_covers',
    sent: { aspectRatio: '3:4', projectId: null, searchQuery: '春' },
  },
  { what: 'deleteHistoryCover', method: 'deleteHistoryCover', args: () => ['hist_1'], cmd: 'delete_history_cover', sent: { historyId: 'hist_1' } },
  { what: 'listProductLogos', method: 'listProductLogos', args: () => [], cmd: 'list_product_logos', sent: {} },
  {
    what: 'pickAndAddProductLogo without name and keywords',
    method: 'pickAndAddProductLogo',
    args: () => [],
    cmd: 'pick_and_add_product_logo_dialog',
    sent: { name: null, keywords: null },
  },
  {
    what: 'pickAndAddProductLogo with both',
    method: 'pickAndAddProductLogo',
    args: () => ['Kimi', ['kimi']],
    cmd: 'pick_and_add_product_logo_dialog',
    sent: { name: 'Kimi', keywords: ['kimi'] },
  },
  {
    what: 'importProductLogoFile: the given name trimmed',
    method: 'importProductLogoFile',
    args: () => ['  Kimi ', ['kimi'], file('logo.png')],
    cmd: 'import_product_logo_bytes',
    sent: { name: 'Kimi', keywords: ['kimi'], bytes: PNG_BYTES },
  },
  {
    what: 'importProductLogoFile: the file name without extension',
    method: 'importProductLogoFile',
    args: () => ['  ', [], file(' 豆包 .png')],
    cmd: 'import_product_logo_bytes',
    sent: { name: '豆包', keywords: [], bytes: PNG_BYTES },
  },
  {
    what: 'importProductLogoFile: the fallback name',
    method: 'importProductLogoFile',
    args: () => [null, [], file('.png')],
    cmd: 'import_product_logo_bytes',
    sent: { name: '自定义产品', keywords: [], bytes: PNG_BYTES },
  },
  {
    what: 'updateProductLogo',
    method: 'updateProductLogo',
    args: () => ['logo_1', 'Kimi', ['kimi']],
    cmd: 'update_product_logo',
    sent: { logoId: 'logo_1', name: 'Kimi', keywords: ['kimi'] },
  },
  {
    what: 'pickAndReplaceProductLogoImage',
    method: 'pickAndReplaceProductLogoImage',
    args: () => ['logo_1', 'Kimi', ['kimi']],
    cmd: 'pick_and_replace_product_logo_image_dialog',
    sent: { logoId: 'logo_1', name: 'Kimi', keywords: ['kimi'] },
  },
  { what: 'deleteProductLogo', method: 'deleteProductLogo', args: () => ['logo_1'], cmd: 'delete_product_logo', sent: { logoId: 'logo_1' } },
  { what: 'saveKieApiKey', method: 'saveKieApiKey', args: () => ['sk-12345678'], cmd: 'save_kie_api_key', sent: { apiKey: 'sk-12345678' } },
  { what: 'clearKieApiKey', method: 'clearKieApiKey', args: () => [], cmd: 'clear_kie_api_key', sent: {} },
  { what: 'fetchKieCredits', method: 'fetchKieCredits', args: () => [], cmd: 'fetch_kie_credits', sent: {} },
  { what: 'saveSettings', method: 'saveSettings', args: () => [settings], cmd: 'save_app_settings', sent: { settings } },
  {
    what: 'testConnectivity',
    method: 'testConnectivity',
    args: () => ['manual', 'http://127.0.0.1:7890'],
    cmd: 'test_network_connectivity',
    sent: { network: { proxyMode: 'manual', manualProxyUrl: 'http://127.0.0.1:7890' } },
  },
  { what: 'copyCoverToClipboard', method: 'copyCoverToClipboard', args: () => ['/c.png'], cmd: 'copy_cover_to_clipboard', sent: { filePath: '/c.png' } },
  {
    what: 'saveCoverAs',
    method: 'saveCoverAs',
    args: () => ['/c.png', '封面_3x4_000001.png'],
    cmd: 'export_cover_dialog',
    sent: { srcPath: '/c.png', suggestedName: '封面_3x4_000001.png' },
  },
  { what: 'pickDirectory', method: 'pickDirectory', args: () => [], cmd: 'pick_export_directory_dialog', sent: {} },
  { what: 'startNativeDrag', method: 'startNativeDrag', args: () => ['/c.png'], cmd: 'start_cover_native_drag', sent: { filePath: '/c.png' } },
  { what: 'setWindowFullscreen', method: 'setWindowFullscreen', args: () => [false], cmd: 'set_window_fullscreen', sent: { fullscreen: false } },
];
