import { describe, expect, it } from 'vitest';
import {
  fitRect,
  halvingSteps,
  ScaledImageCache,
  scaledSize,
  type ImageDecoder,
  type PixelSize,
  type ScaledPixels,
} from '../../../src/api/scaledImage';

describe('scaledSize', () => {
  it.each([
    // source, box, fit, expected
    ['a 2K cover into a 260 × 347 result box', [1536, 2048], [260, 347], 'cover', [264, 352]],
    ['a wide image covering a tall box keeps the box height', [2000, 1000], [100, 200], 'cover', [400, 200]],
    ['a wide image contained in a tall box keeps the box width', [2000, 1000], [100, 200], 'contain', [104, 52]],
    ['a template contained in a 3:4 tile', [1080, 1440], [107, 144], 'contain', [112, 149]],
    ['a small logo is never scaled up', [64, 64], [140, 140], 'contain', [64, 64]],
    ['the width step never exceeds the source', [130, 90], [129, 89], 'cover', [130, 90]],
  ] as const)('%s', (_, source, box, fit, expected) => {
    const size = scaledSize({ width: source[0], height: source[1] }, { width: box[0], height: box[1] }, fit);
    expect(size).toEqual({ width: expected[0], height: expected[1] });
    if (fit === 'cover') expect(size!.width >= Math.min(box[0], source[0]) && size!.height >= Math.min(box[1], source[1])).toBe(true);
  });

  it('answers nothing for a box without area (not laid out yet, or hidden)', () => {
    expect(scaledSize({ width: 100, height: 100 }, { width: 0, height: 50 }, 'cover')).toBeNull();
    expect(scaledSize({ width: 0, height: 0 }, { width: 50, height: 50 }, 'contain')).toBeNull();
  });
});

describe('halvingSteps', () => {
  it.each([
    // source, target, the sizes drawn before the last draw to the target
    ['a 2K cover down to a result box halves twice', [1536, 2048], [264, 352], [[768, 1024], [384, 512]]],
    ['a template down to a small slot halves until just above it', [1080, 1440], [120, 160], [[540, 720], [270, 360], [135, 180]]],
    ['odd sizes round up, so a step is never below the target', [1001, 751], [250, 187], [[501, 376], [251, 188]]],
    ['less than twice the target: one draw', [500, 500], [260, 260], []],
    ['a wide source stops when one side reaches the target', [4000, 500], [400, 200], [[2000, 250]]],
    ['a source already at the target', [64, 64], [64, 64], []],
  ] as const)('%s', (_, source, target, expected) => {
    const steps = halvingSteps({ width: source[0], height: source[1] }, { width: target[0], height: target[1] });
    expect(steps.map((s) => [s.width, s.height])).toEqual(expected);
  });
});

describe('fitRect', () => {
  it('centres the bitmap, cropping for cover and leaving margins for contain', () => {
    expect(fitRect({ width: 400, height: 200 }, { width: 100, height: 100 }, 'cover')).toEqual({ x: -50, y: 0, width: 200, height: 100 });
    expect(fitRect({ width: 400, height: 200 }, { width: 100, height: 100 }, 'contain')).toEqual({ x: 0, y: 25, width: 100, height: 50 });
  });
});

/** A decoder that records what it is asked; each source is `sizes[src]`, loads can be held back. */
function fakeDecoder(sizes: Record<string, PixelSize>) {
  const log = { loads: [] as string[], scales: [] as string[], closed: [] as string[], released: [] as string[] };
  const failing = new Set<string>();
  const decoder: ImageDecoder = {
    load: async (src) => {
      log.loads.push(src);
      if (failing.has(src) || !sizes[src]) throw new Error(`cannot load ${src}`);
      return { image: { src } as unknown as CanvasImageSource, size: sizes[src], release: () => log.released.push(src) };
    },
    scale: async (image, size) => {
      const name = `${(image as unknown as { src: string }).src}@${size.width}x${size.height}`;
      log.scales.push(name);
      return { name, width: size.width, height: size.height } as unknown as ScaledPixels;
    },
    close: (pixels) => log.closed.push((pixels as unknown as { name: string }).name),
  };
  return { decoder, log, failing };
}

const box = (width: number, height: number) => (source: PixelSize) => scaledSize(source, { width, height }, 'cover');
const nameOf = (bitmap: { pixels: ScaledPixels } | null | undefined) => (bitmap?.pixels as unknown as { name: string } | undefined)?.name;

describe('ScaledImageCache', () => {
  it('shares one load and one bitmap among the boxes of the same size', async () => {
    const { decoder, log } = fakeDecoder({ '/cover.png': { width: 1536, height: 2048 } });
    const cache = new ScaledImageCache(decoder, 1 << 30);
    const [a, b] = await Promise.all([cache.get('/cover.png', box(260, 347)), cache.get('/cover.png', box(258, 345))]);
    expect(a).toBe(b);
    expect(a).toMatchObject({ width: 264, height: 352, source: { width: 1536, height: 2048 } });
    expect(log.loads).toEqual(['/cover.png']);
    expect(log.scales).toEqual(['/cover.png@264x352']);
    // Once made, a box of that size has it at once, without loading the file again.
    expect(cache.peek('/cover.png', box(260, 347))).toBe(a);
    await cache.get('/cover.png', box(260, 347));
    expect(log.loads).toEqual(['/cover.png']);
  });

  it('keys the bitmaps by size: boxes asking at once share the load, the source is let go after', async () => {
    const { decoder, log } = fakeDecoder({ '/t.webp': { width: 1080, height: 1440 } });
    const cache = new ScaledImageCache(decoder, 1 << 30);
    const [tile, slot] = await Promise.all([cache.get('/t.webp', box(107, 144)), cache.get('/t.webp', box(140, 180))]);
    expect([tile?.width, slot?.width]).toEqual([112, 144]);
    expect(log.loads).toEqual(['/t.webp']);
    expect(log.released).toEqual(['/t.webp']);
    expect(cache.peek('/t.webp', box(50, 50))).toBeUndefined();
    await cache.get('/t.webp', box(200, 260));
    expect(log.loads).toEqual(['/t.webp', '/t.webp']);
  });

  it('decodes one full-size source at a time, in the order asked', async () => {
    const { decoder, log } = fakeDecoder({ '/a': { width: 100, height: 100 }, '/b': { width: 100, height: 100 }, '/c': { width: 100, height: 100 } });
    const steps: string[] = [];
    const load = decoder.load;
    decoder.load = async (src) => {
      steps.push(`load ${src}`);
      const loaded = await load(src);
      return { ...loaded, release: () => (steps.push(`release ${src}`), loaded.release()) };
    };
    const cache = new ScaledImageCache(decoder, 1 << 30);
    await Promise.all(['/a', '/b', '/c'].map((src) => cache.get(src, box(50, 50))));
    expect(steps).toEqual(['load /a', 'release /a', 'load /b', 'release /b', 'load /c', 'release /c']);
    expect(log.scales).toEqual(['/a@56x56', '/b@56x56', '/c@56x56']);
  });

  it('stays within its bound: the least recently used bitmaps are closed and dropped', async () => {
    const sizes = { '/a': { width: 100, height: 100 }, '/b': { width: 100, height: 100 }, '/c': { width: 100, height: 100 } };
    const { decoder, log } = fakeDecoder(sizes);
    const cache = new ScaledImageCache(decoder, 2 * 104 * 104 * 4); // room for two 104 × 104 bitmaps
    await cache.get('/a', box(100, 100));
    await cache.get('/b', box(100, 100));
    expect(cache.peek('/a', box(100, 100))).toBeDefined(); // /a is now the more recently used
    await cache.get('/c', box(100, 100));
    expect(log.closed).toEqual(['/b@100x100']);
    expect(cache.heldBytes).toBeLessThanOrEqual(cache.maxBytes);
    expect(cache.peek('/b', box(100, 100))).toBeUndefined();
    expect(nameOf(cache.peek('/a', box(100, 100)))).toBe('/a@100x100');
    expect(nameOf(cache.peek('/c', box(100, 100)))).toBe('/c@100x100');
  });

  it('keeps the newest bitmap even when it alone is over the bound', async () => {
    const { decoder, log } = fakeDecoder({ '/big': { width: 1000, height: 1000 } });
    const cache = new ScaledImageCache(decoder, 10);
    expect(nameOf(await cache.get('/big', box(500, 500)))).toBe('/big@504x504');
    expect(log.closed).toEqual([]);
  });

  it('loads a new address when a box shows another file', async () => {
    const { decoder, log } = fakeDecoder({ '/logo.png?1': { width: 64, height: 64 }, '/logo.png?2': { width: 80, height: 40 } });
    const cache = new ScaledImageCache(decoder, 1 << 30);
    await cache.get('/logo.png?1', box(28, 28));
    const next = await cache.get('/logo.png?2', box(28, 28));
    expect(next?.source).toEqual({ width: 80, height: 40 });
    expect(log.loads).toEqual(['/logo.png?1', '/logo.png?2']);
  });

  it('answers the failure of a file that cannot be loaded, and tries it again next time', async () => {
    const { decoder, log, failing } = fakeDecoder({ '/x.png': { width: 10, height: 10 } });
    failing.add('/x.png');
    const cache = new ScaledImageCache(decoder, 1 << 30);
    await expect(cache.get('/x.png', box(10, 10))).rejects.toThrow('cannot load /x.png');
    failing.delete('/x.png');
    expect((await cache.get('/x.png', box(10, 10)))?.width).toBe(10);
    expect(log.loads).toEqual(['/x.png', '/x.png']);
  });

  it('makes nothing for a box without area', async () => {
    const { decoder, log } = fakeDecoder({ '/a': { width: 100, height: 100 } });
    const cache = new ScaledImageCache(decoder, 1 << 30);
    expect(await cache.get('/a', box(0, 0))).toBeNull();
    expect(log.scales).toEqual([]);
    expect(cache.knownSize('/a')).toEqual({ width: 100, height: 100 });
  });
});
