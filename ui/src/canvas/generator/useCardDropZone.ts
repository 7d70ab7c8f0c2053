// Page drags of image files onto a generator card: the whole card replaces the reference
// image, its persona section the portrait photo. Only file drags are taken (a template dragged
// from the sidebar passes through to the canvas); the innermost zone handles the event.
import { useCallback, useMemo, type DragEvent } from 'react';
import type { DropZone } from '../../api/types';
import { useStudioStore } from '../../store';
import type { GeneratorSlot } from '../../store/types';
import { filterImageFiles, isFileDrag, UNSUPPORTED_DROP_TEXT } from '../canvasHelpers';

export interface DropZoneHandlers {
  onDragEnter: (event: DragEvent<HTMLElement>) => void;
  onDragOver: (event: DragEvent<HTMLElement>) => void;
  onDragLeave: (event: DragEvent<HTMLElement>) => void;
  onDrop: (event: DragEvent<HTMLElement>) => void;
}

function isTarget(zone: DropZone, cardId: string): boolean {
  const active = useStudioStore.getState().activeDropTarget;
  return active !== null && active.zone === zone && active.cardId === cardId;
}

export function useCardDropZone(
  zone: 'generator-ref' | 'generator-persona',
  slot: GeneratorSlot,
  cardId: string,
): DropZoneHandlers {
  const onDragOver = useCallback(
    (event: DragEvent<HTMLElement>) => {
      if (!isFileDrag(event.nativeEvent)) return;
      event.preventDefault();
      event.stopPropagation();
      event.dataTransfer.dropEffect = 'copy';
      if (!isTarget(zone, cardId)) useStudioStore.getState().setActiveDropTarget({ zone, cardId });
    },
    [zone, cardId],
  );

  const onDragLeave = useCallback(
    (event: DragEvent<HTMLElement>) => {
      if (!isFileDrag(event.nativeEvent)) return;
      event.stopPropagation();
      const next = event.relatedTarget;
      if (next instanceof Node && event.currentTarget.contains(next)) return;
      if (isTarget(zone, cardId)) useStudioStore.getState().setActiveDropTarget(null);
    },
    [zone, cardId],
  );

  const onDrop = useCallback(
    (event: DragEvent<HTMLElement>) => {
      if (!isFileDrag(event.nativeEvent)) return;
      event.preventDefault();
      event.stopPropagation();
      const store = useStudioStore.getState();
      store.setActiveDropTarget(null);
      const images = filterImageFiles(Array.from(event.dataTransfer.files));
      if (images.length === 0) {
        store.pushToast('info', UNSUPPORTED_DROP_TEXT);
        return;
      }
      void store.applyDroppedImageToGeneratorSlot(cardId, slot, { kind: 'file', file: images[0] });
    },
    [slot, cardId],
  );

  return useMemo(
    () => ({ onDragEnter: onDragOver, onDragOver, onDragLeave, onDrop }),
    [onDragOver, onDragLeave, onDrop],
  );
}
