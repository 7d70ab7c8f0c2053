// The page-drag handlers of the sidebar's template zone (the rail's templates button and
// the drawer while it shows the templates panel).
import type { DragEvent } from 'react';
import { useStudioStore } from '../store';
import { filterImageFiles, isFileDrag, UNSUPPORTED_DROP_TEXT } from '../canvas/canvasHelpers';
import { effectiveTemplateGroupId, templateTargetGroupId } from './sidebarLogic';

export const TEMPLATE_ZONE = 'template-library' as const;

export function useTemplateDropZone() {
  const setActiveDropTarget = useStudioStore((s) => s.setActiveDropTarget);

  const onDragOver = (e: DragEvent<HTMLElement>) => {
    if (!isFileDrag(e)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'copy';
    if (useStudioStore.getState().activeDropTarget?.zone !== TEMPLATE_ZONE) setActiveDropTarget({ zone: TEMPLATE_ZONE });
  };

  const onDragLeave = (e: DragEvent<HTMLElement>) => {
    const next = e.relatedTarget;
    if (next instanceof Node && e.currentTarget.contains(next)) return;
    if (useStudioStore.getState().activeDropTarget?.zone === TEMPLATE_ZONE) setActiveDropTarget(null);
  };

  const onDrop = (e: DragEvent<HTMLElement>) => {
    if (!isFileDrag(e)) return;
    e.preventDefault();
    e.stopPropagation();
    setActiveDropTarget(null);
    const images = filterImageFiles(Array.from(e.dataTransfer.files));
    const state = useStudioStore.getState();
    if (images.length === 0) {
      state.pushToast('info', UNSUPPORTED_DROP_TEXT);
      return;
    }
    const target = templateTargetGroupId(effectiveTemplateGroupId(state.selectedTemplateGroupId, state.templateGroups));
    const panelShown = state.activeRailTab === 'templates' && state.drawerOpen && !state.sidebarCollapsed;
    if (!panelShown) state.setRailTab('templates');
    void state.importDroppedTemplatesFromFiles(target, images);
  };

  return { onDragOver, onDragLeave, onDrop };
}
