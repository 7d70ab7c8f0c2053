import { afterEach, describe, expect, it, vi } from 'vitest';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  BUILTIN_LOGO_CATALOG,
  BUILTIN_MODEL_CATALOG,
  DEFAULT_MODEL_ID,
  buildExportFileName,
  estimateImageCredits,
  fileNameWithoutExtension,
  findKeywordMatches,
  formatCredits,
  formatYuan,
  hasCjk,
  loadBuiltinCatalogs,
  matchAutoLogos,
  normalizeError,
  parseKeywordList,
  resolveModel,
  resolveQualityTier,
  roundTo2,
  toDisplayUrl,
} from '../../../src/api/helpers';
import { previewBackend, resetPreviewBackend } from '../../../src/api/preview';
import type { CatalogModelDefinition, ProductLogo } from '../../../src/api/types';
import { installFakeShell, removeFakeShell } from './fakeShell';
import { productLogo } from '../records';

const builtinDir = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../../public/builtin');
const builtin = (name: string) => JSON.parse(readFileSync(path.join(builtinDir, name), 'utf8'));

afterEach(() => {
  removeFakeShell();
  vi.unstubAllGlobals();
});

describe('builtin catalogs compiled into the script', () => {
  it('are the files the program embeds, record for record and in order', () => {
    expect(BUILTIN_MODEL_CATALOG).toEqual(builtin('models.json'));
    expect(BUILTIN_LOGO_CATALOG).toEqual(builtin('logos.json'));
    expect(BUILTIN_LOGO_CATALOG).toHaveLength(65);
  });
});

describe('resolveModel and resolveQualityTier', () => {
  it.each([
    ['a blank id', '   ', DEFAULT_MODEL_ID],
    ['no id', undefined, DEFAULT_MODEL_ID],
    ['an id with blanks around it', '  kling-4-0/image ', 'kling-4-0/image'],
    ['an unknown id', 'no-such-model', BUILTIN_MODEL_CATALOG[0].model_id],
    ['another letter case', 'KLING-4-0/IMAGE', BUILTIN_MODEL_CATALOG[0].model_id],
  ])('%s', (_what, id, expected) => {
    expect(resolveModel(id).model_id).toBe(expected);
  });

  const only = (...tiers: string[]): CatalogModelDefinition => ({
    ...BUILTIN_MODEL_CATALOG[0],
    resolutions: tiers.map((resolution) => ({ resolution, credits: 1 })),
  });
  it.each([
    ['kling without 1K', resolveModel('kling-4-0/image'), '1K', '2K'],
    ['a tier the model offers', resolveModel('kling-4-0/image'), '4K', '4K'],
    ['1K and 2K only, asked for 4K', only('1K', '2K'), '4K', '2K'],
    ['no 2K: the first resolution', only('1K', '4K'), '8K', '1K'],
    ['no resolutions at all', only(), '4K', '2K'],
    ['tiers are compared by letter case', only('1K', '2K'), '2k', '2K'],
  ])('%s', (_what, model, tier, expected) => {
    expect(resolveQualityTier(model, tier)).toBe(expected);
  });
});

describe('credits and prices', () => {
  it.each([
    ['kling 2K with 3 references', 'kling-4-0/image', '2K', 3, 18.4],
    ['the default model at 2K', DEFAULT_MODEL_ID, '2K', 1, 10],
    ['a tier the model lacks takes its 2K price', 'kling-4-0/image', '1K', 0, 16],
    ['an unknown model prices as the first', 'no-such-model', '4K', 2, 16],
    ['decimal prices stay exact', 'seedream/5-flash-image-to-image', '2K', 4, 3.24],
  ])('%s', (_what, model, tier, refs, credits) => {
    expect(estimateImageCredits(model, tier, refs)).toBe(credits);
  });

  it.each([
    [1.005, 1.01],
    [1.605, 1.61],
    [2.675, 2.68],
    [0.125, 0.13],
    [18.399999999999998, 18.4],
    [-1.005, -1.01],
    [1e-7, 0],
  ])('rounds %s half up to %s', (value, rounded) => {
    expect(roundTo2(value)).toBe(rounded);
  });

  it.each([
    [18.4, '18.4'],
    [10, '10'],
    [3.246, '3.25'],
    [1.005, '1.01'],
    [0.1 + 0.2, '0.3'],
    [2.5, '2.5'],
    [0, '0'],
  ])('formatCredits(%s) = %s', (value, text) => {
    expect(formatCredits(value)).toBe(text);
  });

  it.each([
    [10, '¥0.36'],
    [18.4, '¥0.66'],
    [0, '¥0.00'],
    [125, '¥4.50'],
  ])('formatYuan(%s) = %s', (credits, text) => {
    expect(formatYuan(credits)).toBe(text);
  });
});

describe('parseKeywordList', () => {
  it.each([
    ['mixed separators, repeats ignoring case', 'X', 'a, A；b\nc', ['a', 'b', 'c']],
    ['runs of separators and blanks', 'X', ' ,, ;；，\n\n ', ['X']],
    ['only separators: the trimmed name', '  Name  ', '，；', ['Name']],
    ['no text and a blank name', '  ', '', []],
    ['the first spelling is kept', 'X', 'GPT,gpt,Gpt', ['GPT']],
    ['full-width comma', 'X', '豆包，豆包ai', ['豆包', '豆包ai']],
  ])('%s', (_what, name, text, expected) => {
    expect(parseKeywordList(name, text)).toEqual(expected);
  });

  it('cuts keywords to 32 code units but compares them uncut', () => {
    const long = 'k'.repeat(40);
    const other = `${'k'.repeat(32)}z`;
    expect(parseKeywordList('', `${long},${other}`)).toEqual(['k'.repeat(32), 'k'.repeat(32)]);
    expect(parseKeywordList(`  ${'名'.repeat(40)} `, '')).toEqual(['名'.repeat(32)]);
  });
});

describe('findKeywordMatches', () => {
  it.each([
    ['an ASCII keyword inside a word is not counted', 'chatgpt gpt', 'gpt', [[8, 11]]],
    ['a CJK keyword counts anywhere, repeats too', '豆包豆包', '豆包', [[0, 2], [2, 4]]],
    ['occurrences may overlap', '哈哈哈', '哈哈', [[0, 2], [1, 3]]],
    ['ASCII occurrences touching each other all fail', 'aaa', 'aa', []],
    ['digits touch like letters', 'gpt4 gpt', 'gpt', [[5, 8]]],
    ['punctuation and CJK do not touch', '用gpt写', 'gpt', [[1, 4]]],
    ['ASCII keyword with a hyphen', 'x anti-gravity y', 'anti-gravity', [[2, 14]]],
    ['an empty keyword', 'abc', '', []],
    ['a text shorter than the keyword', 'ab', 'abc', []],
  ])('%s', (_what, text, keyword, expected) => {
    expect(findKeywordMatches(text, keyword)).toEqual(expected);
  });
});

describe('matchAutoLogos', () => {
  const logo = (id: string, ...keywords: string[]) => productLogo(id, id, keywords);
  const trae = logo('trae', 'trae', 'trae cn');
  const traeSolo = logo('trae_solo', 'trae solo', 'trae solo cn');
  const doubao = logo('doubao', '豆包');
  const ime = logo('ime', '豆包输入法');
  const chatgpt = logo('chatgpt', 'chatgpt', 'openai');
  const codex = logo('codex', 'codex', 'openai codex');

  const ids = (r: { activeAutoLogos: ProductLogo[]; dismissedAutoLogos: ProductLogo[] }) => [
    r.activeAutoLogos.map((l) => l.id),
    r.dismissedAutoLogos.map((l) => l.id),
  ];

  it.each([
    ['the longer keyword wins an overlap', [trae, traeSolo], 'trae solo cn', '', '', [], [['trae_solo'], []]],
    ['a CJK keyword inside a longer one', [doubao, ime], '豆包输入法', '', '', [], [['ime'], []]],
    ['both where they do not overlap', [doubao, ime], '豆包输入法和豆包', '', '', [], [['ime', 'doubao'], []]],
    ['ordered by where they are found', [chatgpt, codex], 'codex 对比 ChatGPT', '', '', [], [['codex', 'chatgpt'], []]],
    ['openai inside openai codex', [chatgpt, codex], 'OpenAI Codex', '', '', [], [['codex'], []]],
    ['all three texts are matched', [doubao, trae], '', '用', 'TRAE', [], [['trae'], []]],
    ['excluded logos are dismissed, in order', [doubao, trae], 'trae 豆包', '', '', ['trae'], [['doubao'], ['trae']]],
    ['blank texts', [doubao], '  ', ' ', '', [], [[], []]],
    ['a blank keyword matches nothing', [logo('blank', '  ')], 'abc', '', '', [], [[], []]],
  ])('%s', (_what, logos, main, sub, extra, excluded, expected) => {
    expect(ids(matchAutoLogos(logos, main, sub, extra, excluded))).toEqual(expected);
  });

  it('lists a logo once, at its first taken span, while its later matches still take theirs', () => {
    // "trae" matches twice; "trae cn" of the second occurrence is longer and is taken first, so
    // trae is listed at 10; the earlier plain "trae" at 0 still takes its span.
    const result = matchAutoLogos([trae, doubao], 'trae 豆包 x trae cn', '', '');
    expect(result.activeAutoLogos.map((l) => l.id)).toEqual(['doubao', 'trae']);
  });
});

describe('small text helpers', () => {
  it.each([
    ['汉字', true],
    ['abc', false],
    ['ひらがな', false],
    ['\u9fff', true],
    ['\u4e00', true],
    ['\u4dff', false],
    ['', false],
  ])('hasCjk(%j) = %s', (text, expected) => {
    expect(hasCjk(text)).toBe(expected);
  });

  it.each([
    ['cover.png', 'cover'],
    ['a.b.webp', 'a.b'],
    ['noext', 'noext'],
    ['trailing.', 'trailing.'],
    ['.png', ''],
  ])('fileNameWithoutExtension(%j) = %j', (name, stem) => {
    expect(fileNameWithoutExtension(name)).toBe(stem);
  });
});

describe('buildExportFileName', () => {
  it.each([
    ['the example', '爆款封面', '16:9', 1_764_000_123, '爆款封面_16x9_000123.png'],
    ['40 characters keep 36', 'x'.repeat(40), '3:4', 5, `${'x'.repeat(36)}_3x4_000005.png`],
    ['unsafe characters become underscores', 'a/b', '3:4', 1, 'a_b_3x4_000001.png'],
    ['only underscores', '___', '9:16', 1, 'Vantoro封面_9x16_000001.png'],
    ['no title', null, '4:3', 1, 'Vantoro封面_4x3_000001.png'],
    ['every unsafe character', ' \\:*?"<>|\r\n\t|a ', '3:4', 1, 'a_3x4_000001.png'],
    ['underscores are stripped after the cut', `${'y'.repeat(35)}/z`, '3:4', 1, `${'y'.repeat(35)}_3x4_000001.png`],
    ['CJK counts by character', '封'.repeat(50), '3:4', 1, `${'封'.repeat(36)}_3x4_000001.png`],
    ['a negative time is made positive', 't', '3:4', -1_000_042.7, 't_3x4_000043.png'],
    ['fractions are cut', 't', '3:4', 999_999.99, 't_3x4_999999.png'],
  ])('%s', (_what, title, ratio, createdAt, name) => {
    expect(buildExportFileName(title, ratio, createdAt)).toBe(name);
  });

  it('uses the current time without a creation time', () => {
    vi.spyOn(Date, 'now').mockReturnValue(1_700_000_042_900);
    expect(buildExportFileName('t', '3:4')).toBe('t_3x4_000042.png');
    vi.restoreAllMocks();
  });
});

describe('normalizeError', () => {
  const generic = { code: 'UNKNOWN_ERROR', message: '操作发生未知异常' };
  it.each([
    ['the back end payload', { code: 'NOT_FOUND', message: '画布工程不存在' }, { code: 'NOT_FOUND', message: '画布工程不存在' }],
    ['a payload with a wrong-typed field', { code: 404, message: 'x' }, generic],
    ['JSON text of a payload', '{"code":"VALIDATION_ERROR","message":"请输入分组名称"}', { code: 'VALIDATION_ERROR', message: '请输入分组名称' }],
    ['a refusal text', 'invalid args `projectId` for command `load_project`: x', { code: 'UNKNOWN_ERROR', message: 'invalid args `projectId` for command `load_project`: x' }],
    ['JSON null text', 'null', { code: 'UNKNOWN_ERROR', message: 'null' }],
    ['JSON that is not an error', '42', generic],
    ['a JSON array', '[1]', generic],
    ['an exception', new Error('boom'), { code: 'UNKNOWN_ERROR', message: 'boom' }],
    ['an exception with a code', Object.assign(new Error('当前没有可安装的新版本'), { code: 'UPDATE_UNAVAILABLE' }), { code: 'UPDATE_UNAVAILABLE', message: '当前没有可安装的新版本' }],
    ['undefined', undefined, generic],
    ['a number', 7, generic],
  ])('%s', (_what, input, expected) => {
    expect(normalizeError(input)).toEqual(expected);
  });
});

describe('toDisplayUrl', () => {
  const cases: Array<[string, string | null | undefined, string, string]> = [
    ['nothing', null, '', ''],
    ['blank', '   ', '', ''],
    ['builtin', ' /builtin/templates/a.webp ', '/builtin/templates/a.webp', '/builtin/templates/a.webp'],
    ['data', 'data:image/png;base64,AA', 'data:image/png;base64,AA', 'data:image/png;base64,AA'],
    ['blob', 'blob:x', 'blob:x', 'blob:x'],
    ['web', 'https://a/b.png', 'https://a/b.png', 'https://a/b.png'],
    ['a stored file', ' /data/covers/a b.png ', '/data/covers/a b.png', 'vantoro-asset://localhost/%2Fdata%2Fcovers%2Fa%20b.png'],
    ['a relative builtin path is a file', 'builtin/x.png', 'builtin/x.png', 'vantoro-asset://localhost/builtin%2Fx.png'],
  ];
  it.each(cases)('%s', (_what, path, inBrowser, inShell) => {
    expect(toDisplayUrl(path)).toBe(inBrowser);
    installFakeShell();
    expect(toDisplayUrl(path)).toBe(inShell);
  });
});

describe('loadBuiltinCatalogs', () => {
  const workflows = builtin('workflows.json');
  const templates = builtin('templates.json');

  function stubFetch(answers: Record<string, { ok: boolean; body?: unknown } | 'throw'>) {
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      fetched.push(url);
      const a = answers[url];
      if (!a || a === 'throw') throw new TypeError('Failed to fetch');
      return { ok: a.ok, json: async () => a.body };
    });
    return fetched;
  }

  it('in the browser reads both catalogs and hands the templates to the preview once', async () => {
    resetPreviewBackend();
    const fetched = stubFetch({
      '/builtin/workflows.json': { ok: true, body: workflows },
      '/builtin/templates.json': { ok: true, body: templates },
    });
    await expect(loadBuiltinCatalogs()).resolves.toEqual(workflows);
    await loadBuiltinCatalogs();
    expect(fetched.sort()).toEqual([
      '/builtin/templates.json',
      '/builtin/templates.json',
      '/builtin/workflows.json',
      '/builtin/workflows.json',
    ]);
    expect(previewBackend().bootstrap().templateLibrary.templates.map((t) => t.id)).toEqual(
      templates.map((t: { template_id: string }) => t.template_id),
    );
  });

  it('inside the shell reads only the workflows', async () => {
    installFakeShell();
    const fetched = stubFetch({ '/builtin/workflows.json': { ok: true, body: workflows } });
    await expect(loadBuiltinCatalogs()).resolves.toEqual(workflows);
    expect(fetched).toEqual(['/builtin/workflows.json']);
  });

  it.each([
    ['a failed workflow response', { '/builtin/workflows.json': { ok: false }, '/builtin/templates.json': { ok: true, body: [] } }],
    ['a failed template response', { '/builtin/workflows.json': { ok: true, body: workflows }, '/builtin/templates.json': { ok: false } }],
    ['no answer at all', {}],
    ['a catalog that is not a list', { '/builtin/workflows.json': { ok: true, body: {} }, '/builtin/templates.json': { ok: true, body: [] } }],
  ] as const)('fails with the catalog text on %s', async (_what, answers) => {
    stubFetch(answers as Record<string, { ok: boolean; body?: unknown }>);
    await expect(loadBuiltinCatalogs()).rejects.toThrow('加载本地内置工作流与配置失败');
  });
});
