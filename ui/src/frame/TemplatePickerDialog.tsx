// The template picker of a generator card: group chips, a grid of templates, and a drop zone
// that saves dropped images into the shown group.
import { useMemo, type DragEvent, type ReactNode } from 'react';
import { Folder, ImagePlus, LayoutGrid } from 'lucide-react';
import { DEFAULT_TEMPLATE_GROUP_ID, DEFAULT_TEMPLATE_GROUP_NAME, templateGroupName, toDisplayUrl } from '../api/helpers';
import { ScaledImage } from '../canvas/ScaledImage';
import type { TemplateItem } from '../api/types';
import { filterImageFiles, isFileDrag, UNSUPPORTED_DROP_TEXT } from '../canvas/canvasHelpers';
import { useStudioStore } from '../store';
import { DialogFrame } from './DialogFrame';

const ZONE = 'template-library-modal' as const;

export function TemplatePickerDialog() {
  const cardId = useStudioStore((s) => s.templatePickerCardId);
  if (cardId === null) return null;
  return <TemplatePickerPanel cardId={cardId} />;
}

function TemplatePickerPanel({ cardId }: { cardId: string }) {
  const groups = useStudioStore((s) => s.templateGroups);
  const templates = useStudioStore((s) => s.templates);
  const modalGroupId = useStudioStore((s) => s.templatePickerModalGroupId);
  const zoneActive = useStudioStore((s) => s.activeDropTarget?.zone === ZONE);
  const setTemplatePickerCardId = useStudioStore((s) => s.setTemplatePickerCardId);
  const applyTemplateToCard = useStudioStore((s) => s.applyTemplateToCard);
  const uploadTemplatesToGroup = useStudioStore((s) => s.uploadTemplatesToGroup);
  const importDroppedTemplatesFromFiles = useStudioStore((s) => s.importDroppedTemplatesFromFiles);
  const setTemplatePickerModalGroupId = useStudioStore((s) => s.setTemplatePickerModalGroupId);
  const setActiveDropTarget = useStudioStore((s) => s.setActiveDropTarget);
  const pushToast = useStudioStore((s) => s.pushToast);

  const filter = modalGroupId === 'all' || groups.some((g) => g.id === modalGroupId) ? modalGroupId : 'all';
  const targetGroupId = filter === 'all' ? DEFAULT_TEMPLATE_GROUP_ID : filter;
  const targetGroupName = templateGroupName(groups, targetGroupId);
  const groupNames = useMemo(() => new Map(groups.map((g) => [g.id, g.name])), [groups]);
  const shown = filter === 'all' ? templates : templates.filter((t) => t.groupId === filter);

  const onPanelDragOver = (e: DragEvent<HTMLDivElement>) => {
    if (!isFileDrag(e.nativeEvent)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'copy';
    if (useStudioStore.getState().activeDropTarget?.zone !== ZONE) setActiveDropTarget({ zone: ZONE });
  };
  const onPanelDragLeave = (e: DragEvent<HTMLDivElement>) => {
    const next = e.relatedTarget as Node | null;
    if (next && e.currentTarget.contains(next)) return;
    if (useStudioStore.getState().activeDropTarget?.zone === ZONE) setActiveDropTarget(null);
  };
  const onPanelDrop = (e: DragEvent<HTMLDivElement>) => {
    if (!isFileDrag(e.nativeEvent)) return;
    e.preventDefault();
    e.stopPropagation();
    setActiveDropTarget(null);
    const files = filterImageFiles(Array.from(e.dataTransfer.files));
    if (files.length === 0) {
      pushToast('info', UNSUPPORTED_DROP_TEXT);
      return;
    }
    void importDroppedTemplatesFromFiles(targetGroupId, files);
  };

  // The layer around the panel takes drags and drops itself, so that files let go on it
  // reach none of the zones under the dialog.
  const onLayerDragOver = (e: DragEvent<HTMLDivElement>) => {
    if (!isFileDrag(e.nativeEvent)) return;
    e.preventDefault();
    e.stopPropagation();
    e.dataTransfer.dropEffect = 'none';
  };
  const onLayerDrop = (e: DragEvent<HTMLDivElement>) => {
    e.preventDefault();
    e.stopPropagation();
    if (useStudioStore.getState().activeDropTarget !== null) setActiveDropTarget(null);
  };

  return (
    <DialogFrame
      title="从精选封面模板库选图"
      icon={<LayoutGrid size={18} strokeWidth={2.75} />}
      closeLabel="关闭模板选择窗"
      onClose={() => setTemplatePickerCardId(null)}
      panelClassName="max-w-3xl max-h-[82vh]"
      headerStyle={{ background: 'var(--modal-header-bg)', color: 'var(--modal-header-ink)' }}
      focusPanel
      headerExtra={
        <button
          type="button"
          onClick={() => void uploadTemplatesToGroup(targetGroupId)}
          className="relative z-10 inline-flex shrink-0 items-center gap-1.5 rounded-md border-2 border-[#111] bg-[#111] px-2.5 py-1 text-xs font-black text-(--pop-yellow) hover:-translate-x-px hover:-translate-y-px"
        >
          <ImagePlus size={14} strokeWidth={2.5} />
          上传新模板
        </button>
      }
      layerProps={{ onDragOver: onLayerDragOver, onDragEnter: onLayerDragOver, onDrop: onLayerDrop }}
      panelProps={{
        'data-drop-zone': ZONE,
        onDragEnter: onPanelDragOver,
        onDragOver: onPanelDragOver,
        onDragLeave: onPanelDragLeave,
        onDrop: onPanelDrop,
      }}
    >
      <div className="flex shrink-0 flex-wrap gap-2 border-b-2 border-(--border-hairline) px-4 py-3">
        <FilterChip selected={filter === 'all'} onClick={() => setTemplatePickerModalGroupId('all')}>
          全部 ({templates.length})
        </FilterChip>
        {groups.map((g) => (
          <FilterChip key={g.id} selected={filter === g.id} onClick={() => setTemplatePickerModalGroupId(g.id)}>
            <Folder size={12} strokeWidth={2.5} />
            {g.name} ({g.templateCount})
          </FilterChip>
        ))}
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto p-4">
        {shown.length === 0 ? (
          <p className="py-16 text-center text-[13px] font-bold text-(--text-secondary)">
            当前分组暂无封面模板，可点击右上角「上传新模板」导入图片。
          </p>
        ) : (
          <div className="grid grid-cols-2 gap-3 sm:grid-cols-3">
            {shown.map((t) => (
              <TemplateTile
                key={t.id}
                template={t}
                groupName={groupNames.get(t.groupId) ?? DEFAULT_TEMPLATE_GROUP_NAME}
                onPick={() => void applyTemplateToCard(cardId, t)}
              />
            ))}
          </div>
        )}
      </div>

      {zoneActive && (
        <div
          data-testid="template-drop-overlay"
          className="pointer-events-none absolute inset-2 z-20 flex flex-col items-center justify-center gap-2 rounded-xl border-[3px] border-dashed border-(--pop-magenta) bg-(--warning-bg) text-(--warning-ink)"
        >
          <span className="text-lg font-black">松手自动保存至模板库</span>
          <span className="text-xs font-bold">目标分组：「{targetGroupName}」</span>
        </div>
      )}
    </DialogFrame>
  );
}

function FilterChip({
  selected,
  onClick,
  children,
}: {
  selected: boolean;
  onClick: () => void;
  children: ReactNode;
}) {
  return (
    <button
      type="button"
      aria-pressed={selected}
      onClick={onClick}
      className={`${selected ? 'vt-amber-chip' : 'vt-subtle-btn'} inline-flex items-center gap-1 rounded-full px-3 py-1 text-xs font-bold`}
    >
      {children}
    </button>
  );
}

function TemplateTile({
  template,
  groupName,
  onPick,
}: {
  template: TemplateItem;
  groupName: string;
  onPick: () => void;
}) {
  return (
    <button
      type="button"
      onClick={onPick}
      className="group flex flex-col gap-1.5 rounded-lg border-2 border-(--border-subtle) bg-(--bg-surface-elevated) p-2 text-left hover:border-(--border-hover)"
    >
      <span className="relative block aspect-[3/4] w-full overflow-hidden rounded-md bg-(--bg-input)">
        <ScaledImage
          src={toDisplayUrl(template.localAssetPath)}
          alt={template.title}
          fit="contain"
          draggable={false}
          loading="lazy"
          className="h-full w-full object-contain transition-transform duration-200 group-hover:scale-105"
        />
        <span className="pop-sticker absolute top-1.5 left-1.5 rounded px-1.5 text-[10px]">
          {template.nativeAspectRatio}
        </span>
      </span>
      <span className="truncate text-xs font-black text-(--text-primary)">{template.title}</span>
      <span className="truncate text-[11px] font-semibold text-(--text-secondary)">{groupName}</span>
    </button>
  );
}
