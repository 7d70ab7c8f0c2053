// The aspect ratios sent at once (one image each); the order of choosing is kept.
import { memo } from 'react';
import { RATIO_OPTIONS } from '../canvasHelpers';
import { NO_DRAG, TickBox } from './parts';

export const RatioSection = memo(function RatioSection({
  ratios,
  onToggle,
}: {
  ratios: readonly string[];
  onToggle: (ratio: string) => void;
}) {
  return (
    <section className="flex flex-col gap-2">
      <div className="flex items-baseline justify-between gap-2">
        <h3 className="text-[12.5px] font-black text-[var(--text-primary)]">并发输出尺寸（多选同时出图）</h3>
        <span className="vt-cyan-text text-[11px] font-black">{`已勾选 ${ratios.length} 个尺寸`}</span>
      </div>
      <div className="grid grid-cols-4 gap-2">
        {RATIO_OPTIONS.map((ratio) => {
          const checked = ratios.includes(ratio);
          return (
            <button
              key={ratio}
              type="button"
              role="checkbox"
              aria-checked={checked}
              aria-label={`输出尺寸 ${ratio}`}
              onClick={() => onToggle(ratio)}
              className={`pop-btn ${NO_DRAG} flex items-center justify-between gap-1 rounded-lg px-2 py-1.5 text-[12px] ${
                checked ? 'bg-[var(--surface-hover)] text-[var(--text-primary)]' : 'bg-[var(--bg-surface-elevated)] text-[var(--text-secondary)]'
              }`}
            >
              <span>{ratio}</span>
              <TickBox checked={checked} />
            </button>
          );
        })}
      </div>
    </section>
  );
});
