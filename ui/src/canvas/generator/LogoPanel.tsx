// The card's logo panel: the product logos of the library with a search, each a checkbox
// that adds it to the card or takes it off (an automatic match is excluded instead).
import { memo, useCallback, type WheelEvent } from 'react';
import { Search, X } from 'lucide-react';
import { toDisplayUrl } from '../../api/helpers';
import type { ProductLogo } from '../../api/types';
import { CanvasScaledImage } from '../CanvasScaledImage';
import { filterPanelLogos } from './cardLogic';
import { NO_DRAG, TickBox } from './parts';

const keepWheel = (event: WheelEvent) => event.stopPropagation();

export const LogoPanel = memo(function LogoPanel({
  logos,
  search,
  activeAutoIds,
  selectedIds,
  onSearch,
  onToggle,
  onClose,
}: {
  logos: readonly ProductLogo[];
  search: string;
  activeAutoIds: ReadonlySet<string>;
  selectedIds: ReadonlySet<string>;
  onSearch: (text: string) => void;
  onToggle: (logoId: string) => void;
  onClose: () => void;
}) {
  const shown = filterPanelLogos(logos, search);
  const clear = useCallback(() => onSearch(''), [onSearch]);
  return (
    <div
      role="dialog"
      aria-label="产品Logo选择面板"
      onWheel={keepWheel}
      className={`pop-modal ${NO_DRAG} nowheel absolute right-0 top-full z-30 mt-2 flex w-[356px] flex-col gap-2 p-2.5`}
    >
      <div className="flex items-center gap-2">
        <div className="relative flex min-w-0 flex-1 items-center">
          <Search size={13} className="pointer-events-none absolute left-2 text-[var(--text-secondary)]" aria-hidden="true" />
          <input
            type="text"
            value={search}
            onChange={(event) => onSearch(event.target.value)}
            aria-label="搜索库内产品Logo"
            placeholder={`搜索产品名或触发词（共 ${logos.length} 个）…`}
            className={`pop-input ${NO_DRAG} w-full rounded-lg py-1.5 pl-7 pr-7 text-[11.5px] outline-none`}
          />
          {search ? (
            <button
              type="button"
              onClick={clear}
              title="清空Logo搜索词"
              aria-label="清空Logo搜索词"
              className={`${NO_DRAG} absolute right-1.5 flex h-5 w-5 items-center justify-center rounded-full text-[var(--text-secondary)] hover:text-[var(--pop-magenta)]`}
            >
              <X size={13} strokeWidth={3} />
            </button>
          ) : null}
        </div>
        <button
          type="button"
          onClick={onClose}
          className={`pop-btn ${NO_DRAG} shrink-0 rounded-lg bg-[var(--pop-yellow)] px-3 py-1.5 text-[11.5px] text-[#111]`}
        >
          完成
        </button>
      </div>
      {shown.length === 0 ? (
        <p className="px-2 py-4 text-center text-[11.5px] font-semibold text-[var(--text-secondary)]">
          未找到匹配的库内 Logo，可点右上角「传图」或「维护」新增
        </p>
      ) : (
        <div className="grid max-h-[264px] grid-cols-2 gap-1.5 overflow-y-auto pr-0.5">
          {shown.map((logo) => {
            const auto = activeAutoIds.has(logo.id);
            const checked = auto || selectedIds.has(logo.id);
            return (
              <button
                key={logo.id}
                type="button"
                role="checkbox"
                aria-checked={checked}
                aria-label={`选择产品Logo ${logo.name}`}
                onClick={() => onToggle(logo.id)}
                className={`${NO_DRAG} flex min-w-0 items-center gap-2 rounded-lg border-2 p-1.5 text-left transition-colors ${
                  checked
                    ? 'border-[var(--ink-border)] bg-[var(--surface-hover)]'
                    : 'border-[var(--border-hairline)] bg-[var(--bg-surface-elevated)] hover:border-[var(--border-hover)]'
                }`}
              >
                <CanvasScaledImage
                  src={toDisplayUrl(logo.localAssetPath)}
                  alt=""
                  fit="contain"
                  draggable={false}
                  className="h-7 w-7 shrink-0 rounded-md border border-[var(--border-hairline)] bg-white object-contain p-0.5"
                />
                <span className="flex min-w-0 flex-1 flex-col">
                  <span className="truncate text-[11.5px] font-bold text-[var(--text-primary)]">{logo.name}</span>
                  {auto ? <span className="vt-amber-text truncate text-[9.5px] font-bold">文案已自动匹配</span> : null}
                </span>
                <TickBox checked={checked} />
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
});
