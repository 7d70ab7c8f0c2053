// Small pieces shared by the sidebar panels: the panel header, the icon buttons of the rows,
// the empty-list note, the inline rename field and the inline deletion prompt.
import { useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { Search, X, type LucideIcon } from 'lucide-react';
import { useStudioStore } from '../store';

export function PanelHeader(props: {
  icon: ReactNode;
  title: string;
  subtitle?: ReactNode;
  closeTitle: string;
  closeLabel: string;
}) {
  const setDrawerOpen = useStudioStore((s) => s.setDrawerOpen);
  return (
    <div className="pop-header-halftone flex items-start gap-2 border-b-[2.5px] border-[var(--border-subtle)] bg-[var(--modal-header-bg)] px-3 py-2.5 text-[var(--modal-header-ink)]">
      <span className="mt-0.5 shrink-0">{props.icon}</span>
      <div className="min-w-0 flex-1">
        <h2 className="truncate text-[13px] font-black leading-tight">{props.title}</h2>
        {props.subtitle != null && <p className="mt-0.5 text-[10.5px] font-bold leading-snug opacity-80">{props.subtitle}</p>}
      </div>
      <button
        type="button"
        className="pop-btn relative z-10 flex h-6 w-6 shrink-0 items-center justify-center rounded-md bg-[var(--bg-surface)] text-[var(--text-primary)]"
        title={props.closeTitle}
        aria-label={props.closeLabel}
        onClick={() => setDrawerOpen(false)}
      >
        <X size={13} strokeWidth={3} />
      </button>
    </div>
  );
}

// The square icon button of a list row (the title repeats the label unless given); `danger`
// marks a deletion, `small` the tight rows of the template and portrait tiles.
export function IconButton(props: {
  icon: LucideIcon;
  label: string;
  title?: string;
  danger?: boolean;
  small?: boolean;
  className?: string;
  onClick: (e: MouseEvent<HTMLButtonElement>) => void;
}) {
  const Icon = props.icon;
  const size = props.small ? 'h-5 w-5 rounded' : 'h-6 w-6 rounded-md';
  return (
    <button
      type="button"
      className={`vt-subtle-btn ${props.danger ? 'vt-danger-text' : ''} flex ${size} shrink-0 items-center justify-center ${props.className ?? ''}`}
      title={props.title ?? props.label}
      aria-label={props.label}
      onClick={props.onClick}
    >
      <Icon size={props.small ? 10 : 12} strokeWidth={props.small ? 2.8 : 2.6} />
    </button>
  );
}

/** The search box above a list. */
export function SearchField(props: { placeholder: string; value: string; onChange: (text: string) => void }) {
  return (
    <label className="relative block">
      <Search size={13} strokeWidth={2.6} className="pointer-events-none absolute left-2 top-1/2 -translate-y-1/2 opacity-60" />
      <input
        type="search"
        className="pop-input w-full rounded-md py-1 pl-7 pr-2 text-[11.5px] font-bold"
        placeholder={props.placeholder}
        value={props.value}
        onChange={(e) => props.onChange(e.target.value)}
      />
    </label>
  );
}

/** The dashed note that stands in for an empty list. */
export function EmptyNote({ children }: { children: ReactNode }) {
  return (
    <p className="rounded-lg border-2 border-dashed border-[var(--border-hairline)] px-3 py-6 text-center text-[12px] font-bold leading-relaxed text-[var(--text-secondary)]">
      {children}
    </p>
  );
}

// A focused field that commits on Enter or on leaving it. The commit is sent only for a
// non-blank text that differs from the old one; the field closes either way. Escape
// closes without committing, and the blur that follows the close commits nothing.
export function RenameField(props: {
  initial: string;
  label: string;
  onCommit: (text: string) => void;
  onClose: () => void;
  className?: string;
}) {
  const [text, setText] = useState(props.initial);
  const settled = useRef(false);
  const finish = (commit: boolean) => {
    if (settled.current) return;
    settled.current = true;
    const trimmed = text.trim();
    if (commit && trimmed && trimmed !== props.initial) props.onCommit(trimmed);
    props.onClose();
  };
  return (
    <input
      autoFocus
      aria-label={props.label}
      className={`pop-input min-w-0 rounded-md px-2 py-1 text-[12px] font-bold ${props.className ?? ''}`}
      value={text}
      onChange={(e) => setText(e.target.value)}
      onClick={(e) => e.stopPropagation()}
      onKeyDown={(e) => {
        e.stopPropagation();
        if (e.nativeEvent.isComposing) return;
        if (e.key === 'Enter') {
          e.preventDefault();
          finish(true);
        } else if (e.key === 'Escape') {
          e.preventDefault();
          finish(false);
        }
      }}
      onBlur={() => finish(true)}
    />
  );
}

export interface PromptChoice {
  label: string;
  onChoose: () => void;
  danger?: boolean;
}

// The inline confirmation every deletion of the sidebar asks before it is sent.
export function ConfirmPrompt(props: { message: ReactNode; choices: PromptChoice[] }) {
  return (
    <div
      className="vt-warning-box rounded-lg px-2.5 py-2 text-[11.5px] font-bold leading-snug"
      onClick={(e) => e.stopPropagation()}
    >
      <p>{props.message}</p>
      <div className="mt-2 flex flex-wrap justify-end gap-1.5">
        {props.choices.map((choice) => (
          <button
            key={choice.label}
            type="button"
            className={`rounded-md px-2 py-1 text-[11px] font-black ${choice.danger ? 'vt-danger-box' : 'vt-subtle-btn'}`}
            onClick={(e) => {
              e.stopPropagation();
              choice.onChoose();
            }}
          >
            {choice.label}
          </button>
        ))}
      </div>
    </div>
  );
}

// The usual two-button prompt: "取消" and a confirming button. Either choice closes the
// prompt; the confirming one then sends the deletion.
export function DeletePrompt(props: {
  message: ReactNode;
  confirmLabel?: string;
  onConfirm: () => void;
  onClose: () => void;
}) {
  return (
    <ConfirmPrompt
      message={props.message}
      choices={[
        { label: '取消', onChoose: props.onClose },
        {
          label: props.confirmLabel ?? '确认删除',
          onChoose: () => {
            props.onClose();
            props.onConfirm();
          },
          danger: true,
        },
      ]}
    />
  );
}
