// How much finer than their box the canvas's cards draw their images: the view's zoom, in
// half steps from 1 (zoomed out, the box's own pixels are enough) to the largest zoom.
import { useStore } from '@xyflow/react';
import { CANVAS_MAX_ZOOM } from './canvasHelpers';

export function imageScaleForZoom(zoom: number): number {
  if (!(zoom > 1)) return 1;
  return Math.min(CANVAS_MAX_ZOOM, Math.ceil(zoom * 2) / 2);
}

/** The image scale of the current zoom; a card re-renders only when the step changes. */
export function useCanvasImageScale(): number {
  return useStore((s) => imageScaleForZoom(s.transform[2]));
}
