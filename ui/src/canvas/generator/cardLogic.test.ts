import { describe, expect, it } from 'vitest';
import type { GeneratorCard, GeneratorCardParams, WorkflowDefinition } from '../../api/types';
import { cardParams, generatorCard, productLogo as logo } from '../../../tests/unit/records';
import {
  buildCardParams,
  deriveCard,
  filterPanelLogos,
  toggleLogo,
  toggleRatio,
  type CardTexts,
} from './cardLogic';

const PERSONA_FLOW: WorkflowDefinition = {
  workflow_id: 'viral_cover_recreate_v1',
  requires_persona: true,
  quality_models: {},
  default_quality: '2K',
};
const PLAIN_FLOW: WorkflowDefinition = {
  workflow_id: 'cover_retitle_rebg_v1',
  requires_persona: false,
  quality_models: {},
  default_quality: '2K',
};

// Stored keys the card normalises or passes through, set away from their plain values.
function params(patch: Partial<GeneratorCardParams> = {}): GeneratorCardParams {
  return cardParams({
    refImageSource: '/builtin/templates/a.png',
    refTemplateTitle: '模板A',
    titleMode: 'clean_base',
    titleStyle: 'custom',
    replaceBgEnabled: true,
    replaceBgMode: 'prompt',
    bgImagePath: '/bg.png',
    bgPromptText: '海边',
    ...patch,
  });
}

function card(patch: Partial<GeneratorCardParams> = {}, workflowId = 'viral_cover_recreate_v1'): GeneratorCard {
  return generatorCard('gen_1', { projectId: 'prj_1', workflowId, params: params(patch) });
}

const texts = (mainTitle = '', subTitle = '', extraPrompt = ''): CardTexts => ({ mainTitle, subTitle, extraPrompt });

const DOUBAO = logo('logo_doubao', '豆包', ['豆包', 'doubao']);
const CHATGPT = logo('logo_chatgpt', 'ChatGPT', ['chatgpt', 'openai']);
const TRAE = logo('logo_trae', 'TRAE', ['trae', 'trae cn']);
const TRAE_SOLO = logo('logo_trae_solo', 'TRAE SOLO CN', ['trae solo', 'trae solo cn']);
const LOGOS = [DOUBAO, CHATGPT, TRAE, TRAE_SOLO];

// Nine logos that each match their own word of the title.
const WORDS = ['alpha', 'bravo', 'charlie', 'delta', 'echo', 'foxtrot', 'golf', 'hotel', 'india'];
const NINE = WORDS.map((w) => logo(`logo_${w}`, w, [w]));
const NINE_TITLE = WORDS.join(' ');

describe('buildCardParams', () => {
  it('passes hidden keys through, fixes the title mode and style, and carries the typed texts', () => {
    const built = buildCardParams(params({ mainTitle: 'stored' }), texts('typed main', 'typed sub', 'typed extra'));
    expect(built).toMatchObject({
      faceMode: 'keep_pose_swap_face',
      replaceBgEnabled: true,
      replaceBgMode: 'prompt',
      bgImagePath: '/bg.png',
      bgPromptText: '海边',
      titleMode: 'ai_headline',
      titleStyle: 'follow_template',
      mainTitle: 'typed main',
      subTitle: 'typed sub',
      extraPrompt: 'typed extra',
    });
  });

  it.each([
    ['an empty model id becomes the default model', { modelId: '', qualityTier: '4K' }, 'gpt-image-2-6/sunburst-image-to-image', '4K'],
    ['a tier the model lacks becomes its 2K tier', { modelId: 'kling-4-0/image', qualityTier: '1K' }, 'kling-4-0/image', '2K'],
    ['a model without 2K falls back to its first tier', { modelId: 'seedream/5-5-image-to-image', qualityTier: '4K' }, 'seedream/5-5-image-to-image', '2K'],
  ])('%s', (_name, patch, modelId, qualityTier) => {
    const built = buildCardParams(params(patch), texts());
    expect(built.modelId).toBe(modelId);
    expect(built.qualityTier).toBe(qualityTier);
  });

  it('applies the change last and never shares the stored lists', () => {
    const stored = params({ customLogoPaths: ['/a.png'], excludedAutoLogoIds: ['x'], selectedLogoIds: ['y'] });
    const built = buildCardParams(stored, texts('t'), { qualityTier: '4K', mainTitle: 'override' });
    expect(built.qualityTier).toBe('4K');
    expect(built.mainTitle).toBe('override');
    built.customLogoPaths.push('/b.png');
    built.selectedLogoIds.push('z');
    expect(stored.customLogoPaths).toEqual(['/a.png']);
    expect(stored.selectedLogoIds).toEqual(['y']);
  });

  it('treats absent logo lists as empty', () => {
    const stored = { ...params(), customLogoPaths: undefined, excludedAutoLogoIds: undefined, selectedLogoIds: undefined } as unknown as GeneratorCardParams;
    const built = buildCardParams(stored, texts());
    expect([built.customLogoPaths, built.excludedAutoLogoIds, built.selectedLogoIds]).toEqual([[], [], []]);
  });
});

describe('toggleRatio', () => {
  it.each([
    [['3:4'], '3:4', null],
    [['3:4'], '16:9', ['3:4', '16:9']],
    [['3:4', '16:9'], '4:3', ['3:4', '16:9', '4:3']],
    [['3:4', '16:9', '4:3'], '3:4', ['16:9', '4:3']],
    [['9:16', '3:4'], '9:16', ['3:4']],
  ])('%j pressing %s gives %j', (ratios, ratio, expected) => {
    expect(toggleRatio(ratios, ratio)).toEqual(expected);
  });
});

describe('toggleLogo', () => {
  const active = new Set(['auto']);
  const dismissed = new Set(['gone']);
  it.each([
    ['an active auto logo is excluded', 'auto', [], [], [], ['auto']],
    ['an active auto logo that was also selected is unselected and excluded', 'auto', ['auto', 'b'], [], ['b'], ['auto']],
    ['a dismissed auto logo becomes active again without being selected', 'gone', [], ['gone'], [], []],
    ['a plain logo is selected', 'plain', ['b'], ['gone'], ['b', 'plain'], ['gone']],
    ['a selected plain logo is unselected, not excluded', 'plain', ['plain'], [], [], []],
    ['a selected logo that is also dismissed stays excluded once', 'gone', ['gone'], ['gone'], [], ['gone']],
  ])('%s', (_name, id, selected, excluded, nextSelected, nextExcluded) => {
    expect(toggleLogo(id, { selectedLogoIds: selected, excludedAutoLogoIds: excluded }, active, dismissed)).toEqual({
      selectedLogoIds: nextSelected,
      excludedAutoLogoIds: nextExcluded,
    });
  });
});

describe('filterPanelLogos', () => {
  it.each([
    ['', LOGOS.map((l) => l.id)],
    ['   ', LOGOS.map((l) => l.id)],
    [' ChatGPT ', ['logo_chatgpt']],
    ['OPENAI', ['logo_chatgpt']],
    ['solo', ['logo_trae_solo']],
    ['豆', ['logo_doubao']],
    ['nothing', []],
  ])('search %j lists %j', (search, ids) => {
    expect(filterPanelLogos(LOGOS, search).map((l) => l.id)).toEqual(ids);
  });
});

describe('deriveCard', () => {
  it.each([
    ['the default card', card(), texts(), [PERSONA_FLOW], LOGOS, { perImageCredits: 10, totalCredits: 10, ratioCount: 1 }],
    ['three ratios', card({ aspectRatios: ['3:4', '16:9', '4:3'] }), texts(), [PERSONA_FLOW], LOGOS, { totalCredits: 30, ratioCount: 3 }],
    [
      'kling with two matched logos pays for three references',
      card({ modelId: 'kling-4-0/image' }),
      texts('豆包 chatgpt'),
      [PERSONA_FLOW],
      LOGOS,
      { refs: 1, countedLogos: 2, perImageCredits: 18.4 },
    ],
    [
      'a persona photo counts in a persona workflow',
      card({ modelId: 'kling-4-0/image', personaImagePath: '/p.png' }),
      texts(),
      [PERSONA_FLOW],
      LOGOS,
      { refs: 2, perImageCredits: 17.6 },
    ],
    [
      'a persona path is ignored by a workflow without persona',
      card({ modelId: 'kling-4-0/image', personaImagePath: '/p.png' }, 'cover_retitle_rebg_v1'),
      texts(),
      [PERSONA_FLOW, PLAIN_FLOW],
      LOGOS,
      { requiresPersona: false, refs: 1, perImageCredits: 16.8 },
    ],
    [
      'a blank persona path does not count',
      card({ personaImagePath: '   ' }),
      texts(),
      [PERSONA_FLOW],
      LOGOS,
      { refs: 1 },
    ],
    [
      'logos beyond the model limit are not counted (8 references in all)',
      card({ modelId: 'flux-2/pro-image-to-image', personaImagePath: '/p.png' }),
      texts(NINE_TITLE),
      [PERSONA_FLOW],
      NINE,
      { refs: 2, countedLogos: 6 },
    ],
    [
      'every reference beyond the free ones adds its credit',
      card({ modelId: 'kling-4-0/image', personaImagePath: '/p.png' }),
      texts(NINE_TITLE),
      [PERSONA_FLOW],
      NINE,
      { refs: 2, countedLogos: 7, perImageCredits: 23.2 },
    ],
    [
      'auto, extra selected and custom logos all count',
      card({ modelId: 'kling-4-0/image', selectedLogoIds: ['logo_trae', 'logo_gone'], customLogoPaths: ['/c1.png', '/c2.png'] }),
      texts('豆包'),
      [PERSONA_FLOW],
      LOGOS,
      { countedLogos: 4, perImageCredits: 20 },
    ],
    [
      'a dismissed auto logo is not counted',
      card({ modelId: 'kling-4-0/image', excludedAutoLogoIds: ['logo_doubao'] }),
      texts('豆包 chatgpt'),
      [PERSONA_FLOW],
      LOGOS,
      { countedLogos: 1, perImageCredits: 17.6 },
    ],
    ['no workflow catalog means a persona workflow', card({ personaImagePath: '/p.png' }), texts(), [], LOGOS, { requiresPersona: true, refs: 2 }],
    ['a total is rounded to two decimals', card({ modelId: 'seedream/5-flash-image-to-image', aspectRatios: ['3:4', '16:9', '4:3'] }), texts(), [PERSONA_FLOW], LOGOS, { perImageCredits: 3.24, totalCredits: 9.72 }],
  ])('%s', (_name, c, t, workflows, logos, expected) => {
    expect(deriveCard(c, t, workflows, logos)).toMatchObject(expected);
  });

  it('lists auto logos in text order, dismissed ones apart, and extra selected ones that still exist', () => {
    const d = deriveCard(
      card({ selectedLogoIds: ['logo_chatgpt', 'logo_trae', 'logo_gone'], excludedAutoLogoIds: ['logo_doubao'] }),
      texts('chatgpt', '', '豆包 trae solo cn'),
      [PERSONA_FLOW],
      LOGOS,
    );
    expect(d.activeAutoLogos.map((l) => l.id)).toEqual(['logo_chatgpt', 'logo_trae_solo']);
    expect(d.dismissedAutoLogos.map((l) => l.id)).toEqual(['logo_doubao']);
    // chatgpt is already an active auto logo; the missing logo is dropped
    expect(d.extraSelectedLogos.map((l) => l.id)).toEqual(['logo_trae']);
  });

  it.each([
    ['flux with a Chinese main title', 'flux-2/pro-image-to-image', texts('春季上新'), true],
    ['flux with a Chinese sub-title', 'flux-3/klein-edit-image', texts('Spring', '上新'), true],
    ['flux with Chinese only in the description', 'flux-2/pro-image-to-image', texts('Spring', 'sale', '中文描述'), false],
    ['flux with latin titles', 'flux-2/pro-image-to-image', texts('Spring sale'), false],
    ['a model without the warning', 'gpt-image-2-6/sunburst-image-to-image', texts('春季上新'), false],
  ])('typography warning: %s', (_name, modelId, t, expected) => {
    expect(deriveCard(card({ modelId }), t, [PERSONA_FLOW], LOGOS).typographyWarning).toBe(expected);
  });
});
