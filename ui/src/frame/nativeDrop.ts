// Routing of the files the system drags onto the window ("vantoro://native-file-drop"):
// the zone under the pointer is highlighted while the drag moves, and a drop ends in the
// store action of that zone.
import type { DropTarget, DropZone, NativeFileDropPayload } from '../api/types';
import type { StudioState } from '../store';
import { DEFAULT_TEMPLATE_GROUP_ID } from '../api/helpers';
import { UNSUPPORTED_DROP_TEXT } from '../canvas/canvasHelpers';

/** A dropped image lands with its top-left corner this far up and left of the pointer. */
export const CANVAS_DROP_OFFSET = 140;

export interface ResolvedZone {
  zone: DropZone;
  cardId?: string | null;
}

export interface NativeDropDeps {
  getState: () => StudioState;
  resolveDropZone: (clientX: number, clientY: number) => ResolvedZone | null | undefined;
  clientToFlowPosition: (clientX: number, clientY: number) => { x: number; y: number } | null | undefined;
}

/** Whether a layer that covers the whole window (a dialog or the full-size view) is open. */
export function windowCoverOpen(s: StudioState): boolean {
  return (
    s.kieKeyModalOpen ||
    s.settingsModalOpen ||
    s.templatePickerCardId !== null ||
    s.pendingDeleteTargets.length > 0 ||
    s.lightboxImageSrc !== null
  );
}

/** The group id when it is a real group other than "all", else the default group. */
export function dropGroupId(groupId: string, s: StudioState): string {
  if (groupId !== 'all' && s.templateGroups.some((g) => g.id === groupId)) return groupId;
  return DEFAULT_TEMPLATE_GROUP_ID;
}

/**
 * The zone at a window point as a drop may use it. While a dialog covers the window, the
 * zones under it are out of reach: only the template picker's own panel accepts files, and a
 * point on a dialog's backdrop has no zone at all.
 */
export function reachableZone(deps: NativeDropDeps, x: number, y: number): ResolvedZone | null {
  const found = deps.resolveDropZone(x, y) ?? null;
  if (!found) return null;
  const s = deps.getState();
  if (windowCoverOpen(s)) {
    return found.zone === 'template-library-modal' && s.templatePickerCardId !== null ? found : null;
  }
  return found;
}

function sameTarget(a: DropTarget | null, b: ResolvedZone | null): boolean {
  if (!a || !b) return a === null && b === null;
  return a.zone === b.zone && (a.cardId ?? null) === (b.cardId ?? null);
}

function toTarget(zone: ResolvedZone, fileCount: number | undefined): DropTarget {
  const target: DropTarget = { zone: zone.zone };
  if (zone.cardId) target.cardId = zone.cardId;
  if (fileCount !== undefined) target.fileCount = fileCount;
  return target;
}

/** Makes the handler of the native drop events; it remembers the file count of the drag. */
export function createNativeDropHandler(deps: NativeDropDeps): (payload: NativeFileDropPayload) => void {
  let fileCount: number | undefined;

  return (payload) => {
    const paths = Array.isArray(payload.paths) ? payload.paths : [];
    const imagePaths = Array.isArray(payload.imagePaths) ? payload.imagePaths : [];
    const s = deps.getState();

    switch (payload.kind) {
      case 'enter': {
        fileCount = imagePaths.length > 0 ? imagePaths.length : paths.length > 0 ? paths.length : undefined;
        const zone = reachableZone(deps, payload.clientX, payload.clientY);
        s.setActiveDropTarget(zone ? toTarget(zone, fileCount) : null);
        return;
      }
      case 'over': {
        const zone = reachableZone(deps, payload.clientX, payload.clientY);
        if (sameTarget(s.activeDropTarget, zone)) return;
        s.setActiveDropTarget(zone ? toTarget(zone, fileCount) : null);
        return;
      }
      case 'leave':
        fileCount = undefined;
        s.setActiveDropTarget(null);
        return;
      case 'drop': {
        fileCount = undefined;
        s.setActiveDropTarget(null);
        const zone = reachableZone(deps, payload.clientX, payload.clientY);
        if (!zone) return;
        if (imagePaths.length === 0) {
          s.pushToast('info', UNSUPPORTED_DROP_TEXT);
          return;
        }
        routeDrop(deps, zone, payload.clientX, payload.clientY, imagePaths);
        return;
      }
      default:
        return;
    }
  };
}

function routeDrop(deps: NativeDropDeps, zone: ResolvedZone, x: number, y: number, imagePaths: string[]): void {
  const s = deps.getState();
  switch (zone.zone) {
    case 'template-library': {
      const groupId = dropGroupId(s.selectedTemplateGroupId, s);
      if (s.activeRailTab !== 'templates' || !s.drawerOpen) s.setRailTab('templates');
      void s.importDroppedTemplatesFromPaths(groupId, imagePaths);
      return;
    }
    case 'template-library-modal':
      void s.importDroppedTemplatesFromPaths(dropGroupId(s.templatePickerModalGroupId, s), imagePaths);
      return;
    case 'generator-persona':
    case 'generator-ref':
      if (!zone.cardId) return;
      void s.applyDroppedImageToGeneratorSlot(zone.cardId, zone.zone === 'generator-persona' ? 'persona' : 'ref', {
        kind: 'path',
        path: imagePaths[0],
      });
      return;
    case 'infinite-canvas': {
      const p = deps.clientToFlowPosition(x, y) ?? null;
      void s.addImageCardsFromPaths(
        imagePaths,
        p ? { x: p.x - CANVAS_DROP_OFFSET, y: p.y - CANVAS_DROP_OFFSET } : null,
      );
      return;
    }
    default:
      return;
  }
}
