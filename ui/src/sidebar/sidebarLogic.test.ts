import { describe, expect, test } from 'vitest';
import { productLogo as logo, templateGroup as group } from '../../tests/unit/records';
import {
  effectiveTemplateGroupId,
  filterLogos,
  pickLogoDropFiles,
  templateGroupName,
  templateTargetGroupId,
} from './sidebarLogic';

const groups = [group('grp_default', '默认分组'), group('grp_tech', '科技号')];

describe('template group the panel shows and imports into', () => {
  test.each([
    ['all', groups, 'all', 'grp_default'],
    ['grp_tech', groups, 'grp_tech', 'grp_tech'],
    ['grp_gone', [group('grp_tech', '科技号'), group('grp_default', '默认分组')], 'grp_tech', 'grp_tech'],
    ['grp_gone', [], 'all', 'grp_default'],
  ])('selection %s', (selected, list, shown, target) => {
    const effective = effectiveTemplateGroupId(selected, list);
    expect(effective).toBe(shown);
    expect(templateTargetGroupId(effective)).toBe(target);
  });

  test('the drop hint names the group, or the default name when it is not listed', () => {
    expect(templateGroupName(groups, 'grp_tech')).toBe('科技号');
    expect(templateGroupName([], 'grp_default')).toBe('默认分组');
  });
});

const logos = [logo('a', 'ChatGPT', ['chatgpt', 'openai']), logo('b', '豆包', ['豆包', 'Doubao']), logo('c', '飞书', ['lark'])];

test.each([
  ['', ['a', 'b', 'c']],
  ['   ', ['a', 'b', 'c']],
  ['chat', ['a']],
  ['  OPENAI ', ['a']],
  ['doubao', ['b']],
  ['飞', ['c']],
  ['notion', []],
])('logo search %j finds %j', (search, ids) => {
  expect(filterLogos(logos, search).map((l) => l.id)).toEqual(ids);
});

test('a logo drop takes image files by extension in any case or by an image type', () => {
  const files = [
    new File(['x'], 'a.PNG'),
    new File(['x'], 'b.jpeg'),
    new File(['x'], 'c.bin', { type: 'image/gif' }),
    new File(['x'], 'd.txt', { type: 'text/plain' }),
    new File(['x'], 'png'),
  ];
  expect(pickLogoDropFiles(files).map((f) => f.name)).toEqual(['a.PNG', 'b.jpeg', 'c.bin']);
  expect(pickLogoDropFiles(null)).toEqual([]);
});
