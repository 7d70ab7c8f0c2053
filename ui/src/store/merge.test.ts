import { describe, expect, it } from 'vitest';
import { bundle, generator, result, summary } from '../../tests/unit/storeHarness';
import type { ResultCard } from '../api/types';
import { mergeResultCards, shouldReplaceResultCard, statusRank, withProjectCounts } from './merge';
import { applyTheme } from './theme';

describe('statusRank', () => {
  it.each([
    ['queued', 1],
    ['uploading', 2],
    ['generating', 3],
    ['succeeded', 4],
    ['failed', 4],
    ['cancelled', 0],
  ])('%s ranks %i', (status, rank) => {
    expect(statusRank(status)).toBe(rank);
  });
});

describe('shouldReplaceResultCard', () => {
  const card = (attemptSeq: number, revision: number, status: ResultCard['status'], updatedAt: number) =>
    result('r1', { attemptSeq, revision, status, updatedAt });

  it.each([
    // held (attempt, revision, status, updatedAt), incoming, replaces?
    ['older attempt with a higher revision loses', card(2, 3, 'generating', 5), card(1, 9, 'succeeded', 9), false],
    ['newer attempt wins over a finished copy', card(1, 9, 'succeeded', 9), card(2, 1, 'queued', 1), true],
    ['higher revision wins over a further status', card(1, 2, 'succeeded', 9), card(1, 3, 'generating', 1), true],
    ['lower revision loses to the held one', card(1, 3, 'generating', 1), card(1, 2, 'succeeded', 9), false],
    ['held revision 0: the status decides', card(1, 0, 'generating', 9), card(1, 5, 'uploading', 1), false],
    ['incoming revision 0: the status decides', card(1, 5, 'uploading', 9), card(1, 0, 'generating', 1), true],
    ['same revision: the further status wins', card(1, 4, 'queued', 9), card(1, 4, 'uploading', 1), true],
    ['both final: a later update wins', card(1, 4, 'succeeded', 5), card(1, 4, 'failed', 6), true],
    ['both final: an earlier update loses', card(1, 4, 'failed', 6), card(1, 4, 'succeeded', 5), false],
    ['both final: a tie goes to the incoming copy', card(1, 4, 'failed', 6), card(1, 4, 'succeeded', 6), true],
  ])('%s', (_name, held, incoming, replaces) => {
    expect(shouldReplaceResultCard(held, incoming)).toBe(replaces);
  });

  it('takes the incoming card when none is held', () => {
    expect(shouldReplaceResultCard(null, result('r1'))).toBe(true);
  });

  it('treats an absent revision as 0', () => {
    const held = { ...result('r1', { status: 'generating' }), revision: undefined } as unknown as ResultCard;
    expect(shouldReplaceResultCard(held, result('r1', { revision: 5, status: 'uploading' }))).toBe(false);
  });
});

describe('mergeResultCards', () => {
  const a = result('a', { status: 'queued' });
  const b = result('b', { status: 'queued' });

  it('replaces a card in its place and appends new ones in order', () => {
    const newerA = result('a', { status: 'generating', revision: 2 });
    const c = result('c');
    const d = result('d');
    expect(mergeResultCards([a, b], [c, newerA, d]).map((x) => [x.id, x.status])).toEqual([
      ['a', 'generating'],
      ['b', 'queued'],
      ['c', 'queued'],
      ['d', 'queued'],
    ]);
  });

  it('keeps the held copy when the incoming one is stale', () => {
    const held = result('a', { status: 'succeeded', revision: 4 });
    const merged = mergeResultCards([held], [result('a', { status: 'generating', revision: 3 })]);
    expect(merged[0]).toBe(held);
  });

  it('lets no tombstoned card in (by its id or its generator) and never removes held cards', () => {
    const heldOfDeadGenerator = result('x', { generatorCardId: 'g9' });
    const merged = mergeResultCards(
      [a, heldOfDeadGenerator],
      [
        result('c', { revision: 2 }),
        result('d', { generatorCardId: 'g9' }),
        result('x', { generatorCardId: 'g9', revision: 2, status: 'succeeded' }),
        b,
      ],
      { c: true },
      { g9: true },
    );
    expect(merged.map((x) => x.id)).toEqual(['a', 'x', 'b']);
    expect(merged[1]).toBe(heldOfDeadGenerator);
  });
});

describe('withProjectCounts', () => {
  it('gives the bundle entry its card counts and leaves the others unchanged', () => {
    const other = summary('p2', 'P2', { generatorCount: 7, resultCount: 7 });
    const list = [summary('p1', 'P1', { generatorCount: 9, resultCount: 9 }), other];
    const b = bundle('p1', { generatorCards: [generator('g1')], resultCards: [result('r1'), result('r2')] });
    const counted = withProjectCounts(list, b);
    expect(counted[0]).toMatchObject({ id: 'p1', name: 'P1', generatorCount: 1, resultCount: 2 });
    expect(counted[1]).toBe(other);
  });
});

describe('applyTheme', () => {
  it.each([
    ['light', 'light'],
    ['dark', 'dark'],
    ['sepia', 'dark'],
  ])('theme %s sets data-theme %s', (theme, attribute) => {
    applyTheme(theme);
    expect(document.documentElement.getAttribute('data-theme')).toBe(attribute);
  });
});
