// Small building blocks shared by the sections of the generator card.
import type { ReactNode } from 'react';
import { Check } from 'lucide-react';

/** Class of the canvas library that keeps a pointer press on an element from dragging the node. */
export const NO_DRAG = 'nodrag';

export function SectionTitle({ title, hint }: { title: string; hint?: ReactNode }) {
  return (
    <div className="flex items-baseline justify-between gap-2">
      <h3 className="shrink-0 text-[12.5px] font-black tracking-[0.2px] text-[var(--text-primary)]">{title}</h3>
      {hint ? <span className="truncate text-[10.5px] font-semibold text-[var(--text-secondary)]">{hint}</span> : null}
    </div>
  );
}

/** The tick box of a checkbox-like toggle: a yellow tick on black when checked. */
export function TickBox({ checked }: { checked: boolean }) {
  return (
    <span
      aria-hidden="true"
      className={`flex h-4 w-4 shrink-0 items-center justify-center rounded-[4px] border-2 ${
        checked ? 'border-[#111111] bg-[#111111] text-[#FFD600]' : 'border-[var(--border-subtle)] bg-[var(--bg-input)]'
      }`}
    >
      {checked ? <Check size={11} strokeWidth={4} /> : null}
    </span>
  );
}

/** Buttons of the card share the pop outline; a pressed one is yellow. */
export function pressClass(pressed: boolean): string {
  return pressed
    ? 'bg-[var(--pop-yellow)] text-[#111]'
    : 'bg-[var(--bg-surface-elevated)] text-[var(--text-primary)]';
}
