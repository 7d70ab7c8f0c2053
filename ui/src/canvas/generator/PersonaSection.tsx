// Section 2 of a persona workflow: the portrait photo, chosen among the saved personas or
// added from disk; image files dropped here replace it.
import { memo } from 'react';
import { Upload } from 'lucide-react';
import { toDisplayUrl } from '../../api/helpers';
import type { Persona } from '../../api/types';
import { personaChoice } from './cardLogic';
import { CanvasScaledImage } from '../CanvasScaledImage';
import { NO_DRAG, SectionTitle } from './parts';
import type { DropZoneHandlers } from './useCardDropZone';

export const PersonaSection = memo(function PersonaSection({
  cardId,
  personas,
  personaImagePath,
  isDropTarget,
  dropHandlers,
  onChoose,
  onAdd,
}: {
  cardId: string;
  personas: readonly Persona[];
  personaImagePath: string | null;
  isDropTarget: boolean;
  dropHandlers: DropZoneHandlers;
  onChoose: (localFilePath: string) => void;
  onAdd: () => void;
}) {
  const { chosenId, unlistedPath } = personaChoice(personas, personaImagePath);
  return (
    <section
      data-drop-zone="generator-persona"
      data-card-id={cardId}
      aria-label="出镜人像槽位（支持拖入照片）"
      {...dropHandlers}
      className={`flex flex-col gap-2 rounded-lg transition-shadow ${
        isDropTarget ? 'ring-[3px] ring-[var(--accent-emerald)] ring-offset-2 ring-offset-[var(--bg-surface)]' : ''
      }`}
    >
      <SectionTitle
        title="2. 你的出镜人像"
        hint={
          isDropTarget ? (
            <span className="vt-emerald-text font-black">松手设为本卡出镜人像</span>
          ) : (
            '保留五官 · 可直接拖入照片替换'
          )
        }
      />
      <div className="flex items-center gap-2">
        <div className={`${NO_DRAG} flex min-w-0 flex-1 gap-2 overflow-x-auto pb-1`}>
          {personas.map((persona) => {
            const pressed = persona.id === chosenId;
            return (
              <button
                key={persona.id}
                type="button"
                title={persona.label}
                aria-pressed={pressed}
                onClick={() => onChoose(persona.localFilePath)}
                className={`${NO_DRAG} h-11 w-11 shrink-0 overflow-hidden rounded-lg bg-[var(--bg-input)] ${
                  pressed ? 'border-[2.5px] border-[#FF2E63] shadow-[2px_2px_0_var(--ink-border)]' : 'border-2 border-[var(--border-subtle)]'
                }`}
              >
                <CanvasScaledImage src={toDisplayUrl(persona.localFilePath)} alt={persona.label} fit="cover" draggable={false} className="h-full w-full object-cover" />
              </button>
            );
          })}
          {unlistedPath ? (
            <div className="h-11 w-11 shrink-0 overflow-hidden rounded-lg border-[2.5px] border-[var(--accent-amber)] bg-[var(--bg-input)]">
              <CanvasScaledImage src={toDisplayUrl(unlistedPath)} alt="当前人像" fit="cover" draggable={false} className="h-full w-full object-cover" />
            </div>
          ) : null}
        </div>
        <button
          type="button"
          onClick={onAdd}
          className={`vt-subtle-btn ${NO_DRAG} flex shrink-0 items-center gap-1 rounded-lg px-2.5 py-1.5 text-[11.5px] font-bold`}
        >
          {personas.length === 0 ? (
            <>
              <Upload size={13} strokeWidth={2.6} aria-hidden="true" />
              上传本人照
            </>
          ) : (
            '+新增'
          )}
        </button>
      </div>
    </section>
  );
});
