// The canvas view's arithmetic: zoom steps around the view's centre, the percentage shown,
// layout patches and the selection summary.
import type { CanvasViewport, NodePositionPatch } from '../api/types';
import { CANVAS_MAX_ZOOM, CANVAS_MIN_ZOOM } from './canvasHelpers';

export const ZOOM_IN_FACTOR = 1.25;
export const ZOOM_OUT_FACTOR = 0.8;
/** The zoom assumed while the library reports none (or zero). */
export const FALLBACK_ZOOM = 0.9;

export interface ViewSize {
  width: number;
  height: number;
}

function usableZoom(zoom: number): number {
  return Number.isFinite(zoom) && zoom > 0 ? zoom : FALLBACK_ZOOM;
}

function finiteOrZero(value: number): number {
  return Number.isFinite(value) ? value : 0;
}

/**
 * The viewport after one zoom step by `factor`, keeping the canvas point under the view's centre
 * where it is; null when the clamped zoom would not change noticeably.
 */
export function zoomStepViewport(
  viewport: CanvasViewport,
  factor: number,
  view: ViewSize,
): CanvasViewport | null {
  const z0 = usableZoom(viewport.zoom);
  const stepped = Math.round(z0 * factor * 10000) / 10000;
  const z1 = Math.min(CANVAS_MAX_ZOOM, Math.max(CANVAS_MIN_ZOOM, stepped));
  if (Math.abs(z1 - z0) < 0.0005) return null;
  const cx = view.width / 2;
  const cy = view.height / 2;
  const x0 = finiteOrZero(viewport.x);
  const y0 = finiteOrZero(viewport.y);
  const px = (cx - x0) / z0;
  const py = (cy - y0) / z0;
  return { x: cx - px * z1, y: cy - py * z1, zoom: z1 };
}

/** The size used for zoom steps: the canvas element's, else the window's, else 1280 × 800. */
export function resolveViewSize(
  element: ViewSize | null | undefined,
  windowSize: ViewSize | null | undefined,
): ViewSize {
  if (element && element.width > 0 && element.height > 0) return element;
  if (windowSize && windowSize.width > 0 && windowSize.height > 0) return windowSize;
  return { width: 1280, height: 800 };
}

export function zoomPercentLabel(zoom: number): string {
  return `${Math.max(5, Math.round(usableZoom(zoom) * 100))}%`;
}

export function canZoomIn(zoom: number): boolean {
  return !(zoom >= CANVAS_MAX_ZOOM - 0.001);
}

export function canZoomOut(zoom: number): boolean {
  return !(zoom <= CANVAS_MIN_ZOOM + 0.001);
}

interface PositionedNode {
  id: string;
  type?: string;
  position: { x: number; y: number };
}

/** One position patch per node, in node order. */
export function layoutPatches(nodes: readonly PositionedNode[]): NodePositionPatch[] {
  return nodes.map((node) => ({
    id: node.id,
    nodeKind: node.type === 'generatorCard' ? 'generator' : node.type === 'imageCard' ? 'image' : 'result',
    posX: node.position.x,
    posY: node.position.y,
  }));
}

/** "已选中 {n} 张卡片（生成卡 g · 图片卡 i · 结果卡 r）", leaving out kinds with no card. */
export function selectionSummary(nodes: readonly { type?: string }[]): string {
  let generators = 0;
  let images = 0;
  let results = 0;
  for (const node of nodes) {
    if (node.type === 'generatorCard') generators += 1;
    else if (node.type === 'imageCard') images += 1;
    else results += 1;
  }
  const parts: string[] = [];
  if (generators > 0) parts.push(`生成卡 ${generators}`);
  if (images > 0) parts.push(`图片卡 ${images}`);
  if (results > 0) parts.push(`结果卡 ${results}`);
  return `已选中 ${nodes.length} 张卡片（${parts.join(' · ')}）`;
}
