// An image in a small box, drawn from a bitmap decoded at the box's size (see api/scaledImage):
// a <canvas> laid out as the <img> it replaces (same classes, the source's aspect ratio), with
// the box's fit. Where bitmaps are not available (or the file cannot be drawn) it is that <img>.
import { useLayoutEffect, useRef, useState, type DragEvent, type MouseEvent } from 'react';
import {
  canScaleImages,
  fitRect,
  scaledImages,
  scaledSize,
  type ImageFit,
  type PixelSize,
  type ScaledBitmap,
} from '../api/scaledImage';

export interface ScaledImageProps {
  /** The display address (toDisplayUrl). */
  src: string;
  alt: string;
  /** The box's object-fit; the className carries the matching object-cover / object-contain. */
  fit: ImageFit;
  className?: string;
  title?: string;
  loading?: 'lazy';
  draggable?: boolean;
  /** Extra resolution over the box's size (the canvas zoom), 1 by default. */
  scale?: number;
  onDoubleClick?: (event: MouseEvent<HTMLElement>) => void;
  onDragStart?: (event: DragEvent<HTMLElement>) => void;
}

/** How far outside the view a lazy box starts loading. */
const LAZY_MARGIN = '600px';

export function ScaledImage(props: ScaledImageProps) {
  const [failedSrc, setFailedSrc] = useState<string | null>(null);
  if (!canScaleImages() || failedSrc === props.src) {
    const { src, alt, className, title, loading, draggable, onDoubleClick, onDragStart } = props;
    return (
      <img
        src={src}
        alt={alt}
        className={className}
        title={title}
        loading={loading}
        draggable={draggable}
        onDoubleClick={onDoubleClick}
        onDragStart={onDragStart}
      />
    );
  }
  return <ScaledCanvas {...props} onFail={setFailedSrc} />;
}

/** The content box of the canvas in CSS pixels (inside its border and padding). */
function contentBox(canvas: HTMLCanvasElement): PixelSize {
  const style = getComputedStyle(canvas);
  const px = (value: string) => parseFloat(value) || 0;
  return {
    width: canvas.clientWidth - px(style.paddingLeft) - px(style.paddingRight),
    height: canvas.clientHeight - px(style.paddingTop) - px(style.paddingBottom),
  };
}

function aspectOf(size: PixelSize | undefined): string | undefined {
  return size ? `${size.width} / ${size.height}` : undefined;
}

function ScaledCanvas(props: ScaledImageProps & { onFail: (src: string) => void }) {
  const { src, alt, fit, className, title, loading, draggable, onDoubleClick, onDragStart, onFail } = props;
  const scale = props.scale ?? 1;
  const ref = useRef<HTMLCanvasElement>(null);
  // The source's aspect ratio lays the canvas out as the image would be (auto heights).
  const [drawn, setDrawn] = useState<{ src: string; size: PixelSize } | null>(null);
  const shownSource = drawn?.src === src ? drawn.size : scaledImages.knownSize(src);

  useLayoutEffect(() => {
    const canvas = ref.current;
    if (!canvas) return;
    let cancelled = false;
    let askedBox = '';
    let frame = 0;
    const boxKey = (box: PixelSize) => `${box.width}x${box.height}`;

    // The bitmap size for the box as laid out with the source's aspect ratio.
    const sizeFor = (natural: PixelSize) => {
      canvas.style.aspectRatio = `${natural.width} / ${natural.height}`;
      const box = contentBox(canvas);
      askedBox = boxKey(box);
      const ratio = (window.devicePixelRatio || 1) * scale;
      return scaledSize(natural, { width: box.width * ratio, height: box.height * ratio }, fit);
    };

    const paint = (bitmap: ScaledBitmap) => {
      const box = contentBox(canvas);
      const ratio = (window.devicePixelRatio || 1) * scale;
      const width = Math.max(1, Math.round(box.width * ratio));
      const height = Math.max(1, Math.round(box.height * ratio));
      if (canvas.width !== width || canvas.height !== height) {
        canvas.width = width;
        canvas.height = height;
      }
      const context = canvas.getContext('2d');
      if (!context) throw new Error('no 2d context');
      context.clearRect(0, 0, width, height);
      context.imageSmoothingQuality = 'high';
      const at = fitRect(bitmap, { width, height }, fit);
      context.drawImage(bitmap.pixels, at.x, at.y, at.width, at.height);
      canvas.dataset.sourceWidth = String(bitmap.source.width);
      canvas.dataset.sourceHeight = String(bitmap.source.height);
      const size = bitmap.source;
      setDrawn((was) =>
        was?.src === src && was.size.width === size.width && was.size.height === size.height ? was : { src, size },
      );
    };

    const draw = (attempt = 0) => {
      scaledImages.get(src, sizeFor).then(
        (bitmap) => {
          if (cancelled || !bitmap) return;
          try {
            paint(bitmap);
          } catch {
            // The bitmap was let go by the cache in between: once more, else the plain image.
            if (attempt === 0) draw(1);
            else onFail(src);
          }
        },
        () => {
          if (!cancelled) onFail(src);
        },
      );
    };

    if (canvas.dataset.sourceWidth === undefined) {
      // Nothing drawn yet: no size of its own (a plain canvas would be 300 × 150 until then).
      canvas.width = 0;
      canvas.height = 0;
    }
    delete canvas.dataset.sourceWidth;
    delete canvas.dataset.sourceHeight;
    const hit = scaledImages.peek(src, sizeFor);
    let started = false;
    let due = false; // in view (or not lazy): drawn once the box has a width (not hidden)
    const start = () => {
      due = true;
      if (started || !(canvas.clientWidth > 0)) return;
      started = true;
      if (hit) {
        try {
          paint(hit);
          return;
        } catch {
          // fall through to a fresh bitmap
        }
      }
      draw();
    };

    let lazy: IntersectionObserver | null = null;
    if (loading === 'lazy' && !hit && typeof IntersectionObserver === 'function') {
      lazy = new IntersectionObserver(
        (seen) => {
          if (seen.some((entry) => entry.isIntersecting)) {
            lazy?.disconnect();
            start();
          }
        },
        { rootMargin: LAZY_MARGIN },
      );
      lazy.observe(canvas);
    } else {
      start();
    }

    // A box that changes its size (or is shown at last) is drawn again at its size, a frame later.
    const resized = new ResizeObserver(() => {
      if (!started) {
        if (due) start();
        return;
      }
      const box = contentBox(canvas);
      if (!(box.width > 0 && box.height > 0) || boxKey(box) === askedBox) return;
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => draw());
    });
    resized.observe(canvas);

    return () => {
      cancelled = true;
      lazy?.disconnect();
      resized.disconnect();
      cancelAnimationFrame(frame);
    };
  }, [src, fit, scale, loading, onFail]);

  const decorative = alt === '';
  return (
    <canvas
      ref={ref}
      role={decorative ? undefined : 'img'}
      aria-label={decorative ? undefined : alt}
      aria-hidden={decorative ? true : undefined}
      data-src={src}
      className={className}
      style={{ aspectRatio: aspectOf(shownSource) }}
      title={title}
      draggable={draggable ?? (onDragStart ? true : undefined)}
      onDoubleClick={onDoubleClick}
      onDragStart={onDragStart}
    />
  );
}
