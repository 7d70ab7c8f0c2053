// The frame every dialog shares: a dimmed layer over the whole window centring a panel with
// a halftone header (icon, title, close button). Escape anywhere closes it while it is open.
import { useEffect, useId, useRef, type CSSProperties, type ReactNode, type HTMLAttributes } from 'react';
import { X } from 'lucide-react';

export interface DialogFrameProps {
  title: string;
  icon: ReactNode;
  closeLabel: string;
  onClose: () => void;
  /** Utility classes of the panel's width and height limits. */
  panelClassName?: string;
  /** Header fill and ink. */
  headerStyle: CSSProperties;
  /** Extra controls in the header, before the close button. */
  headerExtra?: ReactNode;
  /** Called for a click on the layer outside the panel (only the deletion dialog uses it). */
  onBackdropClick?: () => void;
  /** Attributes and handlers of the layer (drag guards). */
  layerProps?: HTMLAttributes<HTMLDivElement>;
  /** Attributes and handlers of the panel (drop zones). */
  panelProps?: HTMLAttributes<HTMLDivElement> & Record<`data-${string}`, string | undefined>;
  /** Focus the panel itself when the dialog opens (when no field takes the focus). */
  focusPanel?: boolean;
  children: ReactNode;
}

export function useEscape(onEscape: () => void, active = true): void {
  const latest = useRef(onEscape);
  latest.current = onEscape;
  useEffect(() => {
    if (!active) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Escape' || e.isComposing) return;
      e.preventDefault();
      latest.current();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [active]);
}

export function DialogFrame({
  title,
  icon,
  closeLabel,
  onClose,
  panelClassName = 'max-w-lg',
  headerStyle,
  headerExtra,
  onBackdropClick,
  layerProps,
  panelProps,
  focusPanel = false,
  children,
}: DialogFrameProps) {
  const titleId = useId();
  const panelRef = useRef<HTMLDivElement>(null);
  useEscape(onClose);
  useEffect(() => {
    if (focusPanel) panelRef.current?.focus();
  }, [focusPanel]);

  const { className: panelExtraClass, ...panelRest } = panelProps ?? {};
  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby={titleId}
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/70 p-4 backdrop-blur-[2px]"
      {...layerProps}
      onClick={(e) => {
        if (e.target === e.currentTarget) onBackdropClick?.();
      }}
    >
      <div
        ref={panelRef}
        tabIndex={-1}
        className={`pop-modal relative flex w-full flex-col overflow-hidden outline-none ${panelClassName} ${panelExtraClass ?? ''}`}
        {...panelRest}
      >
        <div
          className="pop-header-halftone flex shrink-0 items-center gap-2 border-b-[3px] border-(--border-subtle) px-4 py-3"
          style={headerStyle}
        >
          <span className="flex shrink-0 items-center">{icon}</span>
          <h2 id={titleId} className="min-w-0 flex-1 truncate text-[15px] font-black">
            {title}
          </h2>
          {headerExtra}
          <button
            type="button"
            aria-label={closeLabel}
            title={closeLabel}
            onClick={onClose}
            className="relative z-10 flex h-7 w-7 shrink-0 items-center justify-center rounded-md border-2 border-[#111] bg-white text-[#111] hover:bg-(--pop-yellow)"
          >
            <X size={16} strokeWidth={3} />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}
