// Confirmation of card deletions. Enter confirms, Escape and a click outside cancel; a key
// press on one of the dialog's own buttons does what that button does (so Enter on "取消"
// cancels), and nothing runs twice while a deletion is under way.
import { useEffect, useRef, useState } from 'react';
import { Trash2, TriangleAlert } from 'lucide-react';
import type { DeleteKind, DeleteTarget } from '../api/types';
import { useStudioStore } from '../store';
import { DialogFrame } from './DialogFrame';

const KIND_NAMES: Record<DeleteKind, string> = {
  generator: '生成器卡',
  image: '图片卡',
  result: '结果卡',
};

export function deleteDialogTitle(targets: readonly DeleteTarget[]): string {
  if (targets.length === 1) return `确认删除${KIND_NAMES[targets[0].kind] ?? '画布卡片'}？`;
  return `确认删除选中的 ${targets.length} 张画布卡片？`;
}

export function deleteDialogWarning(targets: readonly DeleteTarget[]): string {
  if (targets.some((t) => t.kind === 'generator')) {
    return '提示：删除「生成器卡」会一并清理其在当前画布关联的结果卡节点，但您已生成的所有高清封面原图仍会完整保留在「历史成片库」中，绝不丢失。';
  }
  if (targets.every((t) => t.kind === 'image')) {
    return '提示：仅从当前画布移除该图片卡，不会删除您电脑文件夹中的原始照片，也不影响已派生的封面生成器卡。';
  }
  return '提示：仅从当前画布移除该卡片节点，已生成的高清封面原图仍安全保留在「历史成片库」中。';
}

export function DeleteConfirmDialog() {
  const targets = useStudioStore((s) => s.pendingDeleteTargets);
  const cancelDeleteCards = useStudioStore((s) => s.cancelDeleteCards);
  const confirmDeleteCards = useStudioStore((s) => s.confirmDeleteCards);
  const [working, setWorking] = useState(false);
  // Read by the key handler, which may see a second key press before a re-render.
  const workingRef = useRef(false);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  const open = targets.length > 0;

  const confirm = async () => {
    if (workingRef.current) return;
    workingRef.current = true;
    setWorking(true);
    try {
      await confirmDeleteCards();
    } finally {
      workingRef.current = false;
      if (mounted.current) setWorking(false);
    }
  };
  const cancel = () => {
    if (!workingRef.current) cancelDeleteCards();
  };

  const latest = useRef({ confirm, cancel });
  latest.current = { confirm, cancel };
  useEffect(() => {
    if (!open) return undefined;
    const onKey = (e: KeyboardEvent) => {
      if (e.key !== 'Enter' || e.isComposing) return;
      const target = e.target as Element | null;
      // The dialog's own buttons answer Enter themselves (the browser clicks the focused one).
      if (target instanceof HTMLButtonElement && target.closest('[data-delete-dialog]')) return;
      e.preventDefault();
      if (e.repeat) return;
      void latest.current.confirm();
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);

  if (!open) return null;
  const single = targets.length === 1;

  return (
    <DialogFrame
      title={deleteDialogTitle(targets)}
      icon={<TriangleAlert size={18} strokeWidth={2.75} />}
      closeLabel="取消删除"
      onClose={cancel}
      onBackdropClick={cancel}
      panelClassName="max-w-md"
      headerStyle={{ background: 'var(--pop-magenta)', color: '#fff' }}
      focusPanel
      panelProps={{ 'data-delete-dialog': '' }}
    >
      <div className="flex flex-col gap-4 p-5 text-[13px] text-(--text-primary)">
        <p className="leading-relaxed">
          {single ? (
            <>
              即将从当前无限画布删除 「<strong className="font-black">{targets[0].label}</strong>」。
            </>
          ) : (
            <>
              即将从当前无限画布批量移除已选中的 <strong className="font-black">{targets.length}</strong> 张卡片。
            </>
          )}
        </p>
        <div className="vt-warning-box rounded-lg px-3 py-2 text-xs leading-relaxed font-bold">
          {deleteDialogWarning(targets)}
        </div>
        <div className="flex justify-end gap-2">
          <button
            type="button"
            disabled={working}
            onClick={cancel}
            className="vt-subtle-btn rounded-md px-4 py-1.5 text-[13px] font-bold disabled:cursor-not-allowed disabled:opacity-60"
          >
            取消
          </button>
          <button
            type="button"
            disabled={working}
            onClick={() => void confirm()}
            className="vt-danger-box inline-flex items-center gap-1.5 rounded-md px-4 py-1.5 text-[13px] font-black disabled:cursor-not-allowed disabled:opacity-60"
          >
            <Trash2 size={14} strokeWidth={2.5} />
            {working ? '正在删除…' : '确认删除'}
          </button>
        </div>
      </div>
    </DialogFrame>
  );
}
