// The pointer's canvas position for the minimap caption. Kept outside React state so that a
// pointer move re-renders the caption alone, not the canvas.
import { useSyncExternalStore } from 'react';

export interface PointerPosition {
  x: number;
  y: number;
}

export interface PointerStore {
  set: (position: PointerPosition | null) => void;
  get: () => PointerPosition | null;
  subscribe: (listener: () => void) => () => void;
}

export function createPointerStore(): PointerStore {
  let current: PointerPosition | null = null;
  const listeners = new Set<() => void>();
  return {
    set(position) {
      if (position === current) return;
      if (position && current && position.x === current.x && position.y === current.y) return;
      current = position;
      for (const listener of listeners) listener();
    },
    get: () => current,
    subscribe(listener) {
      listeners.add(listener);
      return () => {
        listeners.delete(listener);
      };
    },
  };
}

export function usePointerPosition(store: PointerStore): PointerPosition | null {
  return useSyncExternalStore(store.subscribe, store.get, store.get);
}
