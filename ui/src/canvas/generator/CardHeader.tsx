// The card's header (the place to grab it) and its workflow switch.
import { memo } from 'react';
import { Trash2, WandSparkles } from 'lucide-react';
import type { WorkflowDefinition } from '../../api/types';
import { CARD_FALLBACK_TITLE, workflowButtonText } from './cardLogic';
import { NO_DRAG, pressClass } from './parts';

export const CardHeader = memo(function CardHeader({
  derived,
  onDelete,
}: {
  /** The card was promoted from a result or image card. */
  derived: boolean;
  onDelete: () => void;
}) {
  return (
    <div className="pop-header-halftone flex items-center gap-2 rounded-t-[9.5px] border-b-[2.5px] border-[var(--border-subtle)] bg-[var(--gen-header-bg)] px-3 py-2 text-[var(--gen-header-ink)]">
      <WandSparkles size={16} strokeWidth={2.6} aria-hidden="true" />
      <span className="text-[14px] font-black tracking-[0.3px]">{CARD_FALLBACK_TITLE}</span>
      {derived ? <span className="pop-sticker-cyan rounded-md px-1.5 py-px text-[10px]">衍生精修</span> : null}
      <span className="rounded-[5px] bg-[#111111] px-1.5 py-px text-[9.5px] font-black tracking-[1px] text-[#FFD600]">
        DRAG
      </span>
      <button
        type="button"
        title="删除此生成器卡（需二次确认）"
        aria-label="删除此生成器卡"
        onClick={onDelete}
        className={`pop-btn ${NO_DRAG} relative z-[1] ml-auto flex h-7 w-7 items-center justify-center rounded-lg bg-[var(--bg-surface)] text-[var(--pop-magenta)]`}
      >
        <Trash2 size={14} strokeWidth={2.6} />
      </button>
    </div>
  );
});

export const WorkflowSwitch = memo(function WorkflowSwitch({
  workflows,
  workflowId,
  onSwitch,
}: {
  workflows: readonly WorkflowDefinition[];
  workflowId: string;
  onSwitch: (workflowId: string) => void;
}) {
  if (workflows.length === 0) return null;
  return (
    <div className="grid grid-cols-2 gap-2">
      {workflows.map((workflow) => {
        const pressed = workflow.workflow_id === workflowId;
        return (
          <button
            key={workflow.workflow_id}
            type="button"
            aria-pressed={pressed}
            onClick={() => onSwitch(workflow.workflow_id)}
            className={`pop-btn ${NO_DRAG} rounded-lg px-2 py-1.5 text-[11.5px] ${pressClass(pressed)}`}
          >
            {workflowButtonText(workflow.workflow_id)}
          </button>
        );
      })}
    </div>
  );
});
