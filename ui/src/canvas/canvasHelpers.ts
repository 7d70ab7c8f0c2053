// Free helpers of the canvas that other parts of the page share: what a node is called in the
// delete confirmation, editable targets, file drags, drop zones, ratios and zoom limits.
import type { AspectRatio, CanvasImageCard, DeleteTarget, DropTarget, DropZone, GeneratorCard, ResultCard } from '../api/types';

export const CANVAS_MIN_ZOOM = 0.05;
export const CANVAS_MAX_ZOOM = 2.5;

/** The aspect ratios a generator card offers, in this order; each is shown as its own text. */
export const RATIO_OPTIONS: readonly AspectRatio[] = ['3:4', '4:3', '16:9', '9:16'];

/** Where zones overlap, the lower number wins. */
export const DROP_ZONE_PRIORITY: Readonly<Record<DropZone, number>> = {
  'template-library-modal': 1,
  'template-library': 2,
  'generator-persona': 3,
  'generator-ref': 4,
  'infinite-canvas': 5,
};

/** The part of a canvas node these helpers read. */
export interface CardNodeLike {
  id: string;
  type?: string;
  data: unknown;
}

/** The delete-confirmation entry of a canvas node. */
export function describeNode(node: CardNodeLike): DeleteTarget {
  if (node.type === 'generatorCard') {
    const card = node.data as Partial<GeneratorCard>;
    const label = card.params?.mainTitle?.trim() || card.params?.refTemplateTitle?.trim() || '封面生成器卡';
    return { id: node.id, kind: 'generator', label };
  }
  if (node.type === 'imageCard') {
    const card = node.data as Partial<CanvasImageCard>;
    return { id: node.id, kind: 'image', label: card.title?.trim() || '本地图片卡' };
  }
  const card = node.data as Partial<ResultCard>;
  const title = card.titleSnapshot?.trim() || '结果卡';
  return { id: node.id, kind: 'result', label: `${title} (${card.aspectRatio ?? ''} · 第${card.batchIndex ?? ''}批)` };
}

const EDITABLE_TAGS = new Set(['INPUT', 'TEXTAREA', 'SELECT']);

function selfContentEditable(el: HTMLElement): boolean {
  if (el.isContentEditable) return true;
  const attr = el.getAttribute('contenteditable');
  return attr !== null && attr.toLowerCase() !== 'false';
}

/** True when a key press on this target is typing: a form field, or inside editable content. */
export function isEditableTarget(target: EventTarget | null | undefined): boolean {
  if (!target || typeof (target as Element).closest !== 'function') return false;
  const el = target as HTMLElement;
  if (EDITABLE_TAGS.has(el.tagName) || selfContentEditable(el)) return true;
  return el.closest('input, textarea, select, [contenteditable="true"]') !== null;
}

export const TEMPLATE_DRAG_TYPE = 'application/vantoro-template-id';

/** True for a drag of files (not of a template from the sidebar). */
export function isFileDrag(event: { dataTransfer?: DataTransfer | null } | null | undefined): boolean {
  const transfer = event?.dataTransfer;
  if (!transfer) return false;
  const types = Array.from(transfer.types ?? []);
  if (types.includes(TEMPLATE_DRAG_TYPE)) return false;
  return types.includes('Files') || (transfer.files?.length ?? 0) > 0;
}

const IMAGE_NAME = /\.(png|jpe?g|webp)$/i;
const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/webp']);

/** The notice when a drop carries none of the image files the page takes. */
export const UNSUPPORTED_DROP_TEXT = '当前仅支持拖入 PNG / JPG / WebP 格式的图片文件';

/** The PNG, JPEG and WebP files among the given ones, by name or by type. */
export function filterImageFiles(files: FileList | readonly File[] | null | undefined): File[] {
  if (!files) return [];
  return Array.from(files).filter((f) => IMAGE_NAME.test(f.name.trim()) || IMAGE_TYPES.has(f.type));
}

function isDropZone(value: string | null): value is DropZone {
  return value !== null && Object.prototype.hasOwnProperty.call(DROP_ZONE_PRIORITY, value);
}

function elementsAt(x: number, y: number): Element[] {
  if (typeof document.elementsFromPoint === 'function') return document.elementsFromPoint(x, y);
  const top = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(x, y) : null;
  return top ? [top] : [];
}

const MODAL_ZONE = '[data-drop-zone="template-library-modal"]';

/**
 * The drop zone at a window point: the zone with the lowest priority number among the zones
 * enclosing the elements there. Over a dialog only the template picker's own zone counts.
 */
export function resolveDropZone(x: number, y: number): DropTarget | null {
  if (!Number.isFinite(x) || !Number.isFinite(y) || x < 0 || y < 0) return null;
  const elements = elementsAt(x, y);
  if (elements.length === 0) return null;

  const dialog =
    elements.find((el) => el.getAttribute('role') === 'dialog') ?? elements[0].closest('[role="dialog"]');
  if (dialog && !(dialog.matches(MODAL_ZONE) || dialog.querySelector(MODAL_ZONE) !== null)) return null;

  let best: { zone: DropZone; element: Element } | null = null;
  for (const el of elements) {
    const zoneElement = el.closest('[data-drop-zone]');
    if (!zoneElement) continue;
    const zone = zoneElement.getAttribute('data-drop-zone');
    if (!isDropZone(zone)) continue;
    if (!best || DROP_ZONE_PRIORITY[zone] < DROP_ZONE_PRIORITY[best.zone]) best = { zone, element: zoneElement };
  }
  if (!best) return null;
  const cardId = best.element.getAttribute('data-card-id');
  return cardId ? { zone: best.zone, cardId } : { zone: best.zone };
}

type FlowPositionConverter = (x: number, y: number) => { x: number; y: number };
let flowPositionConverter: FlowPositionConverter | null = null;

/** The mounted canvas registers its screen-to-canvas converter here (null when it unmounts). */
export function setFlowPositionConverter(converter: FlowPositionConverter | null): void {
  flowPositionConverter = converter;
}

/** The canvas point under a window point, or null when no canvas is mounted. */
export function clientToFlowPosition(x: number, y: number): { x: number; y: number } | null {
  if (!flowPositionConverter) return null;
  const p = flowPositionConverter(x, y);
  return { x: p.x, y: p.y };
}
