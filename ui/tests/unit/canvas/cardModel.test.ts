import { describe, expect, it } from 'vitest';
import { resolveModel } from '../../../src/api/helpers';
import {
  imageCardLabel,
  resultBoxAspect,
  resultCardLabel,
  resultModelId,
} from '../../../src/canvas/cardModel';
import { batch, bundle, generator, params, result } from './cards';

describe('result card model name', () => {
  const g = generator('g1', { params: params({ modelId: 'kling-4-0/image' }) });

  it.each([
    ['the batch bound model wins', bundle({ generatorCards: [g], batches: [batch('b1', 'g1', 'nano-banana-pro')] }), 'b1', 'Nano Banana Pro'],
    ['else the generator card model', bundle({ generatorCards: [g] }), 'b1', 'Kling Image 4.0'],
    ['neither present: the default model', bundle(), 'b1', 'GPT Image 2.6 Sunburst'],
  ])('%s', (_name, b, batchId, name) => {
    expect(resolveModel(resultModelId(b, batchId, 'g1')).name).toBe(name);
  });

  it('sees a batch added later (new list, new lookup)', () => {
    const b = bundle({ generatorCards: [g] });
    expect(resultModelId(b, 'b2', 'g1')).toBe('kling-4-0/image');
    const next = { ...b, batches: [batch('b2', 'g1', 'flux-2/pro-image-to-image')] };
    expect(resultModelId(next, 'b2', 'g1')).toBe('flux-2/pro-image-to-image');
  });
});

describe('labels and image box', () => {
  it.each([
    ['春季新品', '3:4', 1, '春季新品 (3:4 · 第1批)'],
    ['', '16:9', 3, '结果卡 (16:9 · 第3批)'],
  ])('result label of %j', (titleSnapshot, aspectRatio, batchIndex, label) => {
    expect(resultCardLabel(result('r', 'g', { titleSnapshot, aspectRatio, batchIndex }))).toBe(label);
  });

  it.each([
    ['  海报 ', '海报'],
    ['   ', '本地图片卡'],
    ['', '本地图片卡'],
  ])('image label of %j', (title, label) => {
    expect(imageCardLabel(title)).toBe(label);
  });

  it.each([
    ['16:9', '16 / 9'],
    ['4:3', '4 / 3'],
    ['9:16', '9 / 16'],
    ['3:4', '3 / 4'],
    ['1:1', '3 / 4'],
  ])('box of %s is %s', (ratio, aspect) => {
    expect(resultBoxAspect(ratio)).toBe(aspect);
  });
});
