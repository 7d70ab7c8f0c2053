import { describe, expect, it } from 'vitest';
import type { DeleteTarget } from '../api/types';
import { deleteDialogTitle, deleteDialogWarning } from './DeleteConfirmDialog';

const gen: DeleteTarget = { id: 'gen_1', kind: 'generator', label: '爆款封面' };
const res: DeleteTarget = { id: 'res_1', kind: 'result', label: '3:4 结果' };
const img: DeleteTarget = { id: 'img_1', kind: 'image', label: '街拍' };
const img2: DeleteTarget = { id: 'img_2', kind: 'image', label: '街拍 2' };

const GENERATOR_WARNING =
  '提示：删除「生成器卡」会一并清理其在当前画布关联的结果卡节点，但您已生成的所有高清封面原图仍会完整保留在「历史成片库」中，绝不丢失。';
const IMAGE_WARNING =
  '提示：仅从当前画布移除该图片卡，不会删除您电脑文件夹中的原始照片，也不影响已派生的封面生成器卡。';
const CARD_WARNING = '提示：仅从当前画布移除该卡片节点，已生成的高清封面原图仍安全保留在「历史成片库」中。';

describe('deletion dialog texts by the targets', () => {
  it.each([
    { targets: [gen], title: '确认删除生成器卡？', warning: GENERATOR_WARNING },
    { targets: [res], title: '确认删除结果卡？', warning: CARD_WARNING },
    { targets: [img], title: '确认删除图片卡？', warning: IMAGE_WARNING },
    { targets: [img, img2], title: '确认删除选中的 2 张画布卡片？', warning: IMAGE_WARNING },
    { targets: [img, res], title: '确认删除选中的 2 张画布卡片？', warning: CARD_WARNING },
    { targets: [res, img, gen], title: '确认删除选中的 3 张画布卡片？', warning: GENERATOR_WARNING },
  ])('$title / $targets.length', ({ targets, title, warning }) => {
    expect(deleteDialogTitle(targets)).toBe(title);
    expect(deleteDialogWarning(targets)).toBe(warning);
  });
});
