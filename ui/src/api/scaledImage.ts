// Images shown in small boxes, decoded at the box's size: the source file is loaded once, scaled
// into a bitmap of about the box's pixels and let go, so the web process keeps box-sized pixels
// instead of the full decode of every cover, template, logo and portrait it shows. The bitmaps
// live in one bounded cache keyed by address and size, shared by every box that shows the file.

export type ImageFit = 'cover' | 'contain';

export interface PixelSize {
  width: number;
  height: number;
}

/** Pixels that a canvas can draw (the page's decoder makes canvases; tests use stand-ins). */
export type ScaledPixels = ImageBitmap | HTMLCanvasElement;

export interface ScaledBitmap {
  pixels: ScaledPixels;
  width: number;
  height: number;
  /** The size of the decoded source file. */
  source: PixelSize;
}

/** A decoded source, held until `release` (which lets its full-size pixels go). */
export interface LoadedSource {
  image: CanvasImageSource;
  size: PixelSize;
  release(): void;
}

/** Loading and scaling, apart from the cache so that the cache can be tested without a browser. */
export interface ImageDecoder {
  load(src: string): Promise<LoadedSource>;
  scale(image: CanvasImageSource, size: PixelSize): Promise<ScaledPixels>;
  close(pixels: ScaledPixels): void;
}

/** The bitmap's width is rounded up to this step, so that boxes of nearly the same size share it. */
const WIDTH_STEP = 8;

/**
 * The size of the whole source scaled so that it covers (or fits into) a box of `box` pixels,
 * never larger than the source; null while the box has no area.
 */
export function scaledSize(source: PixelSize, box: PixelSize, fit: ImageFit): PixelSize | null {
  if (!(source.width > 0 && source.height > 0 && box.width > 0 && box.height > 0)) return null;
  const sx = box.width / source.width;
  const sy = box.height / source.height;
  const factor = Math.min(1, fit === 'cover' ? Math.max(sx, sy) : Math.min(sx, sy));
  const width = Math.min(source.width, Math.ceil((source.width * factor) / WIDTH_STEP) * WIDTH_STEP);
  const height = Math.max(1, Math.min(source.height, Math.round((width * source.height) / source.width)));
  return { width, height };
}

/** Where a bitmap goes in a canvas of `canvas` pixels with the box's fit (centred, as object-fit). */
export function fitRect(bitmap: PixelSize, canvas: PixelSize, fit: ImageFit) {
  const sx = canvas.width / bitmap.width;
  const sy = canvas.height / bitmap.height;
  const factor = fit === 'cover' ? Math.max(sx, sy) : Math.min(sx, sy);
  const width = bitmap.width * factor;
  const height = bitmap.height * factor;
  return { x: (canvas.width - width) / 2, y: (canvas.height - height) / 2, width, height };
}

interface Entry {
  promise: Promise<ScaledBitmap>;
  value: ScaledBitmap | null;
  bytes: number;
}

interface SourceHold {
  promise: Promise<LoadedSource>;
  users: number;
}

/**
 * Full-size sources decoded at the same time: one, so that a panel of twenty covers opening at
 * once holds one full decode at a time, not twenty (the loads keep their order).
 */
const MAX_SOURCES = 1;
/** Source sizes remembered (a few numbers per address; bounded all the same). */
const MAX_KNOWN_SIZES = 4000;

export class ScaledImageCache {
  private readonly entries = new Map<string, Entry>();
  private readonly sizes = new Map<string, PixelSize>();
  private readonly sources = new Map<string, SourceHold>();
  private bytes = 0;
  private openSources = 0;
  private readonly waiting: (() => void)[] = [];

  constructor(
    private readonly decoder: ImageDecoder,
    readonly maxBytes: number,
  ) {}

  /** The bytes of the bitmaps held. */
  get heldBytes(): number {
    return this.bytes;
  }

  /** The size of the address's source file when it has been decoded before. */
  knownSize(src: string): PixelSize | undefined {
    return this.sizes.get(src);
  }

  /**
   * A bitmap already made for the address at the size `sizeFor` answers for its source, without
   * waiting; undefined when it has to be made first.
   */
  peek(src: string, sizeFor: (source: PixelSize) => PixelSize | null): ScaledBitmap | undefined {
    const source = this.sizes.get(src);
    const size = source && sizeFor(source);
    if (!size) return undefined;
    const key = entryKey(src, size);
    const entry = this.entries.get(key);
    if (!entry?.value) return undefined;
    this.touch(key, entry);
    return entry.value;
  }

  /**
   * The bitmap of the address at the size `sizeFor` answers for the size of its source (null:
   * the box has no area yet, nothing is made). The source is loaded only when no bitmap of that
   * size is held; loads and scalings under way are shared.
   */
  async get(src: string, sizeFor: (source: PixelSize) => PixelSize | null): Promise<ScaledBitmap | null> {
    const known = this.sizes.get(src);
    if (known) {
      const size = sizeFor(known);
      if (!size) return null;
      const hit = this.lookup(src, size);
      if (hit) return hit;
    }
    const loaded = await this.acquire(src);
    try {
      this.remember(src, loaded.size);
      const size = sizeFor(loaded.size);
      if (!size) return null;
      const hit = this.lookup(src, size);
      if (hit) return hit;
      return await this.make(src, size, loaded);
    } finally {
      this.releaseSource(src);
    }
  }

  private lookup(src: string, size: PixelSize): Promise<ScaledBitmap> | null {
    const key = entryKey(src, size);
    const entry = this.entries.get(key);
    if (!entry) return null;
    this.touch(key, entry);
    return entry.promise;
  }

  private make(src: string, size: PixelSize, loaded: LoadedSource): Promise<ScaledBitmap> {
    const key = entryKey(src, size);
    const source = loaded.size;
    const entry: Entry = { promise: null as unknown as Promise<ScaledBitmap>, value: null, bytes: 0 };
    entry.promise = this.decoder.scale(loaded.image, size).then(
      (pixels) => {
        const value: ScaledBitmap = { pixels, width: size.width, height: size.height, source };
        if (this.entries.get(key) !== entry) return value; // dropped meanwhile: not kept
        entry.value = value;
        entry.bytes = size.width * size.height * 4;
        this.bytes += entry.bytes;
        this.evict(key);
        return value;
      },
      (error: unknown) => {
        if (this.entries.get(key) === entry) this.entries.delete(key);
        throw error;
      },
    );
    this.entries.set(key, entry);
    return entry.promise;
  }

  /** Drops the oldest bitmaps until the cache is within its bound (the newest one stays). */
  private evict(keep: string) {
    for (const [key, entry] of this.entries) {
      if (this.bytes <= this.maxBytes) return;
      if (key === keep || !entry.value) continue;
      this.entries.delete(key);
      this.bytes -= entry.bytes;
      this.decoder.close(entry.value.pixels);
    }
  }

  private touch(key: string, entry: Entry) {
    this.entries.delete(key);
    this.entries.set(key, entry);
  }

  private remember(src: string, size: PixelSize) {
    this.sizes.delete(src);
    this.sizes.set(src, size);
    if (this.sizes.size > MAX_KNOWN_SIZES) {
      const oldest = this.sizes.keys().next().value;
      if (oldest !== undefined) this.sizes.delete(oldest);
    }
  }

  private acquire(src: string): Promise<LoadedSource> {
    let hold = this.sources.get(src);
    if (!hold) {
      const promise = this.openSlot().then(() => this.decoder.load(src));
      const created: SourceHold = { promise, users: 0 };
      hold = created;
      this.sources.set(src, created);
      promise.catch(() => {
        if (this.sources.get(src) === created) this.sources.delete(src);
        this.closeSlot();
      });
    }
    hold.users += 1;
    return hold.promise;
  }

  /** Lets the full-size source go once no box is waiting for a bitmap made from it. */
  private releaseSource(src: string) {
    const hold = this.sources.get(src);
    if (!hold) return;
    hold.users -= 1;
    if (hold.users > 0) return;
    this.sources.delete(src);
    hold.promise.then(
      (loaded) => {
        loaded.release();
        this.closeSlot();
      },
      () => undefined,
    );
  }

  private openSlot(): Promise<void> {
    if (this.openSources < MAX_SOURCES) {
      this.openSources += 1;
      return Promise.resolve();
    }
    return new Promise((resolve) => this.waiting.push(resolve));
  }

  private closeSlot() {
    const next = this.waiting.shift();
    if (next) next();
    else this.openSources -= 1;
  }
}

function entryKey(src: string, size: PixelSize): string {
  return `${size.width}x${size.height} ${src}`;
}

/** Whether this browser can draw scaled images into canvases (not jsdom, which cannot draw). */
export function canScaleImages(): boolean {
  return (
    typeof window !== 'undefined' &&
    typeof ResizeObserver === 'function' &&
    typeof HTMLCanvasElement !== 'undefined' &&
    // jsdom has canvases without drawing (no 2d context); a real browser draws.
    !/jsdom/i.test(navigator.userAgent)
  );
}

function loadImage(src: string): Promise<LoadedSource> {
  return new Promise((resolve, reject) => {
    const image = new Image();
    const release = () => {
      image.onload = null;
      image.onerror = null;
      image.removeAttribute('src');
    };
    image.onload = () => {
      const size = { width: image.naturalWidth, height: image.naturalHeight };
      if (!(size.width > 0 && size.height > 0)) {
        release();
        reject(new Error('image without size'));
        return;
      }
      resolve({ image, size, release });
    };
    image.onerror = () => {
      release();
      reject(new Error('image not loaded'));
    };
    image.src = src;
  });
}

/**
 * The sizes a source passes through on its way down to `target`: halved while the half is still
 * at least the target in both directions. One bilinear draw from far above the target samples only
 * a few source pixels per box pixel and aliases (thin lines and small text break up); halving
 * first lets every step average its neighbours, as an image element's own scaling does.
 */
export function halvingSteps(source: PixelSize, target: PixelSize): PixelSize[] {
  const steps: PixelSize[] = [];
  let { width, height } = source;
  while (width / 2 >= target.width && height / 2 >= target.height) {
    width = Math.ceil(width / 2);
    height = Math.ceil(height / 2);
    steps.push({ width, height });
  }
  return steps;
}

function drawnCanvas(source: CanvasImageSource, size: PixelSize): HTMLCanvasElement {
  const canvas = document.createElement('canvas');
  canvas.width = size.width;
  canvas.height = size.height;
  // Kept in memory, only ever drawn from: no accelerated (GPU) surface of its own.
  const context = canvas.getContext('2d', { willReadFrequently: true });
  if (!context) throw new Error('no 2d context');
  context.imageSmoothingEnabled = true;
  context.imageSmoothingQuality = 'high';
  context.drawImage(source, 0, 0, size.width, size.height);
  return canvas;
}

/**
 * Draws the source into a canvas of the bitmap's size, halving on the way (the steps' canvases
 * are let go at once). (WebKit keeps a full-size copy of the source for every createImageBitmap
 * made from an image, resized or not; a drawing does not.) Files of the asset scheme leave the
 * canvas unreadable (cross-origin), which does not matter here: it is only drawn into the box's
 * own canvas.
 */
async function scaleImage(image: HTMLImageElement, size: PixelSize): Promise<ScaledPixels> {
  let source: CanvasImageSource = image;
  let step: HTMLCanvasElement | null = null;
  for (const next of halvingSteps({ width: image.naturalWidth, height: image.naturalHeight }, size)) {
    const drawn = drawnCanvas(source, next);
    if (step) step.width = 0;
    step = drawn;
    source = drawn;
  }
  const canvas = drawnCanvas(source, size);
  if (step) step.width = 0;
  return canvas;
}

function closePixels(pixels: ScaledPixels) {
  if ('close' in pixels) pixels.close();
  else pixels.width = 0;
}

/** The page's one cache: about 24 MiB of bitmaps (some 80 history boxes, or 60 result cards). */
export const scaledImages = new ScaledImageCache(
  { load: loadImage, scale: scaleImage, close: closePixels },
  24 * 1024 * 1024,
);
