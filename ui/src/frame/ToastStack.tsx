// The notices, top right, oldest first; a click dismisses one.
import type { ToastKind } from '../api/types';
import { useStudioStore } from '../store';

const TOAST_LOOK: Record<ToastKind, string> = {
  error: 'bg-[#FF2E63] text-white shadow-[3px_3px_0_#111111]',
  success: 'bg-[#00E676] text-[#111111] shadow-[3px_3px_0_#FF2E63]',
  info: 'bg-[#FFD600] text-[#111111] shadow-[3px_3px_0_#FF2E63]',
};

export function ToastStack() {
  const toasts = useStudioStore((s) => s.toasts);
  const maximized = useStudioStore((s) => s.canvasMaximized);
  const dismissToast = useStudioStore((s) => s.dismissToast);
  return (
    <div
      data-testid="toast-stack"
      className={`pointer-events-none fixed right-5 z-[100] flex max-w-[380px] flex-col items-end gap-[10px] ${
        maximized ? 'top-4' : 'top-16'
      }`}
    >
      {toasts.map((t) => (
        <div
          key={t.id}
          role="status"
          data-testid="toast"
          data-kind={t.kind}
          onClick={() => dismissToast(t.id)}
          className={`pointer-events-auto cursor-pointer rounded-lg border-[2.5px] border-black px-3.5 py-2 text-xs leading-snug font-bold break-words whitespace-pre-wrap transition-transform duration-150 -rotate-[0.8deg] hover:rotate-0 ${TOAST_LOOK[t.kind] ?? TOAST_LOOK.info}`}
        >
          {t.text}
        </div>
      ))}
    </div>
  );
}
