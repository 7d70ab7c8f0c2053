// The dispatch button: the number of images and the estimated price, or the busy state while
// the card's dispatch is in flight.
import { memo } from 'react';
import { LoaderCircle, Rocket } from 'lucide-react';
import { formatCredits, formatYuan } from '../../api/helpers';
import { NO_DRAG } from './parts';

export function dispatchText(count: number, totalCredits: number): string {
  return `立即生成 · 共 ${count} 张（预计 ${formatCredits(totalCredits)} 积分 ≈ ${formatYuan(totalCredits)}）`;
}

export const DispatchButton = memo(function DispatchButton({
  submitting,
  count,
  totalCredits,
  onDispatch,
}: {
  submitting: boolean;
  count: number;
  totalCredits: number;
  onDispatch: () => void;
}) {
  return (
    <button
      type="button"
      disabled={submitting}
      onClick={onDispatch}
      className={`pop-cta ${NO_DRAG} flex w-full items-center justify-center gap-2 rounded-xl px-3 py-3 text-[13.5px] disabled:cursor-wait disabled:opacity-80`}
    >
      {submitting ? (
        <>
          <LoaderCircle size={16} strokeWidth={3} className="animate-spin" aria-hidden="true" />
          正在提交生图任务…
        </>
      ) : (
        <>
          <Rocket size={16} strokeWidth={2.8} aria-hidden="true" />
          {dispatchText(count, totalCredits)}
        </>
      )}
    </button>
  );
});
