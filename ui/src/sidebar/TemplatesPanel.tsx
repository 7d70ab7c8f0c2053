// The template library: groups (create, rename, delete), the drop overlay and the grid of
// draggable template tiles.
import { memo, useState, type FormEvent } from 'react';
import { FolderPlus, ImagePlus, LayoutTemplate, Pencil, Trash2 } from 'lucide-react';
import { useStudioStore } from '../store';
import { toDisplayUrl } from '../api/helpers';
import { ScaledImage } from '../canvas/ScaledImage';
import { TEMPLATE_DRAG_TYPE } from '../canvas/canvasHelpers';
import type { TemplateGroup, TemplateItem } from '../api/types';
import { ConfirmPrompt, DeletePrompt, EmptyNote, IconButton, PanelHeader, RenameField } from './widgets';
import {
  DEFAULT_TEMPLATE_GROUP_ID,
  effectiveTemplateGroupId,
  templateGroupName,
  templateTargetGroupId,
} from './sidebarLogic';
import { TEMPLATE_ZONE } from './useTemplateDropZone';

export function TemplatesPanel() {
  const templateGroups = useStudioStore((s) => s.templateGroups);
  const templates = useStudioStore((s) => s.templates);
  const selectedTemplateGroupId = useStudioStore((s) => s.selectedTemplateGroupId);
  const dropActive = useStudioStore((s) => s.activeDropTarget?.zone === TEMPLATE_ZONE);
  const setSelectedTemplateGroupId = useStudioStore((s) => s.setSelectedTemplateGroupId);
  const uploadTemplatesToGroup = useStudioStore((s) => s.uploadTemplatesToGroup);
  const createTemplateGroup = useStudioStore((s) => s.createTemplateGroup);
  const renameTemplateGroup = useStudioStore((s) => s.renameTemplateGroup);
  const deleteTemplateGroup = useStudioStore((s) => s.deleteTemplateGroup);

  const [newGroupOpen, setNewGroupOpen] = useState(false);
  const [newGroupName, setNewGroupName] = useState('');
  const [renamingGroupId, setRenamingGroupId] = useState<string | null>(null);
  const [deletingGroupId, setDeletingGroupId] = useState<string | null>(null);
  const [renamingTemplateId, setRenamingTemplateId] = useState<string | null>(null);
  const [deletingTemplateId, setDeletingTemplateId] = useState<string | null>(null);

  const effective = effectiveTemplateGroupId(selectedTemplateGroupId, templateGroups);
  const targetGroup = templateTargetGroupId(effective);
  const currentGroup = templateGroups.find((g) => g.id === effective) ?? null;
  const shown = effective === 'all' ? templates : templates.filter((t) => t.groupId === effective);

  const closeNewGroup = () => {
    setNewGroupOpen(false);
    setNewGroupName('');
  };

  const submitNewGroup = async (e: FormEvent) => {
    e.preventDefault();
    const name = newGroupName.trim();
    if (!name) return;
    const id = await createTemplateGroup(name);
    if (id) {
      setSelectedTemplateGroupId(id);
      closeNewGroup();
    }
  };

  const selectGroup = (id: string) => {
    setSelectedTemplateGroupId(id);
    setDeletingGroupId(null);
  };

  const removeGroup = async (group: TemplateGroup, withTemplates: boolean) => {
    setDeletingGroupId(null);
    if (await deleteTemplateGroup(group.id, withTemplates)) setSelectedTemplateGroupId(DEFAULT_TEMPLATE_GROUP_ID);
  };

  return (
    <div className="relative flex h-full min-h-0 flex-col">
      <PanelHeader
        icon={<LayoutTemplate size={16} strokeWidth={2.6} />}
        title="精选爆款封面模板库"
        subtitle="支持直接拖入本地照片保存 · 点击或拖入画布即用"
        closeTitle="收起模板抽屉"
        closeLabel="收起抽屉面板"
      />

      <div className="flex flex-col gap-2 border-b border-[var(--border-hairline)] px-3 py-2.5">
        <div className="flex gap-2">
          <button
            type="button"
            className="pop-cta flex flex-1 items-center justify-center gap-1.5 rounded-lg px-2 py-1.5 text-[12px]"
            aria-label="上传自定义封面模板"
            onClick={() => void uploadTemplatesToGroup(targetGroup)}
          >
            <ImagePlus size={14} strokeWidth={2.6} />
            上传自定义模板
          </button>
          <button
            type="button"
            className="vt-subtle-btn flex items-center gap-1 rounded-lg px-2 py-1.5 text-[12px] font-black"
            aria-label="新建模板分组"
            aria-expanded={newGroupOpen}
            onClick={() => (newGroupOpen ? closeNewGroup() : setNewGroupOpen(true))}
          >
            <FolderPlus size={14} strokeWidth={2.6} />
            新建分组
          </button>
        </div>

        {newGroupOpen && (
          <form className="flex gap-1.5" onSubmit={submitNewGroup}>
            <input
              autoFocus
              className="pop-input min-w-0 flex-1 rounded-md px-2 py-1 text-[12px] font-bold"
              placeholder="输入新分组名称（如：科技号）…"
              value={newGroupName}
              onChange={(e) => setNewGroupName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === 'Escape') {
                  e.preventDefault();
                  e.stopPropagation();
                  closeNewGroup();
                }
              }}
            />
            <button type="submit" className="vt-amber-chip rounded-md px-2.5 py-1 text-[12px] font-black">
              确定
            </button>
          </form>
        )}

        <div className="flex flex-wrap gap-1.5">
          <GroupChip label={`全部 (${templates.length})`} pressed={effective === 'all'} onClick={() => selectGroup('all')} />
          {templateGroups.map((g) => (
            <GroupChip
              key={g.id}
              label={`${g.name} (${g.templateCount})`}
              pressed={effective === g.id}
              onClick={() => selectGroup(g.id)}
            />
          ))}
        </div>

        {currentGroup && (
          <div className="flex flex-col gap-1.5">
            <div className="flex items-center gap-1.5 text-[11.5px] font-black">
              {renamingGroupId === currentGroup.id ? (
                <RenameField
                  key={currentGroup.id}
                  className="flex-1"
                  initial={currentGroup.name}
                  label="编辑分组名称"
                  onCommit={(name) => void renameTemplateGroup(currentGroup.id, name)}
                  onClose={() => setRenamingGroupId(null)}
                />
              ) : (
                <span className="min-w-0 flex-1 truncate">当前分组：{currentGroup.name}</span>
              )}
              <IconButton icon={Pencil} label="重命名当前分组" onClick={() => setRenamingGroupId(currentGroup.id)} />
              {!currentGroup.isDefault && currentGroup.id !== DEFAULT_TEMPLATE_GROUP_ID && (
                <IconButton
                  icon={Trash2}
                  danger
                  label="删除当前自定义分组"
                  onClick={() => setDeletingGroupId(currentGroup.id)}
                />
              )}
            </div>
            {deletingGroupId === currentGroup.id && (
              <GroupDeletePrompt
                group={currentGroup}
                count={templates.filter((t) => t.groupId === currentGroup.id).length}
                onChoose={(withTemplates) => void removeGroup(currentGroup, withTemplates)}
                onCancel={() => setDeletingGroupId(null)}
              />
            )}
          </div>
        )}
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto px-3 py-3">
        {shown.length === 0 ? (
          <EmptyNote>当前分组暂无模板。点击上方「上传自定义模板」或直接拖入图片即可添加。</EmptyNote>
        ) : (
          <div className="grid grid-cols-2 gap-3">
            {shown.map((t) => (
              <TemplateTile
                key={t.id}
                template={t}
                groups={templateGroups}
                renaming={renamingTemplateId === t.id}
                deleting={deletingTemplateId === t.id}
                onRename={setRenamingTemplateId}
                onAskDelete={setDeletingTemplateId}
              />
            ))}
          </div>
        )}
      </div>

      {dropActive && (
        <div
          aria-label="松手保存到模板库提示"
          className="pointer-events-none absolute inset-2 z-20 flex flex-col items-center justify-center gap-2 rounded-xl border-[3px] border-dashed border-[var(--pop-magenta)] bg-[var(--warning-bg)] text-center"
        >
          <span className="pop-sticker rounded-md px-2.5 py-1 text-[13px]">松手自动保存至模板库</span>
          <span className="text-[12px] font-black text-[var(--warning-ink)]">
            目标分组：「{templateGroupName(templateGroups, targetGroup)}」
          </span>
        </div>
      )}
    </div>
  );
}

function GroupChip(props: { label: string; pressed: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      aria-pressed={props.pressed}
      className={`rounded-md px-2 py-0.5 text-[11px] font-black ${props.pressed ? 'vt-amber-chip' : 'vt-subtle-btn'}`}
      onClick={props.onClick}
    >
      {props.label}
    </button>
  );
}

function GroupDeletePrompt(props: {
  group: TemplateGroup;
  count: number;
  onChoose: (withTemplates: boolean) => void;
  onCancel: () => void;
}) {
  if (props.count === 0) {
    return (
      <DeletePrompt
        message={`确认删除空分组「${props.group.name}」？`}
        onClose={props.onCancel}
        onConfirm={() => props.onChoose(false)}
      />
    );
  }
  return (
    <ConfirmPrompt
      message={`分组「${props.group.name}」内有 ${props.count} 张模板，请选择删除方式：`}
      choices={[
        { label: '仅删除分组（组内模板自动移回默认分组）', onChoose: () => props.onChoose(false) },
        { label: '连同组内模板一并删除', onChoose: () => props.onChoose(true), danger: true },
        { label: '取消', onChoose: props.onCancel },
      ]}
    />
  );
}

const TemplateTile = memo(function TemplateTile(props: {
  template: TemplateItem;
  groups: TemplateGroup[];
  renaming: boolean;
  deleting: boolean;
  onRename: (id: string | null) => void;
  onAskDelete: (id: string | null) => void;
}) {
  const { template: t } = props;
  const spawnCardFromTemplate = useStudioStore((s) => s.spawnCardFromTemplate);
  const renameTemplateItem = useStudioStore((s) => s.renameTemplateItem);
  const moveTemplateItem = useStudioStore((s) => s.moveTemplateItem);
  const deleteTemplateItem = useStudioStore((s) => s.deleteTemplateItem);
  const spawn = () => void spawnCardFromTemplate(t);

  return (
    <div
      className="group flex min-w-0 flex-col gap-1.5 rounded-lg border-2 border-[var(--border-subtle)] bg-[var(--bg-surface-elevated)] p-1.5 shadow-[2px_2px_0_var(--ink-border)]"
      draggable={!props.renaming}
      data-template-id={t.id}
      onDragStart={(e) => {
        e.dataTransfer.setData(TEMPLATE_DRAG_TYPE, t.id);
        e.dataTransfer.effectAllowed = 'copy';
      }}
    >
      <button
        type="button"
        className="relative block aspect-[3/4] w-full overflow-hidden rounded-md border-2 border-[var(--border-subtle)] bg-[var(--bg-input)]"
        onClick={spawn}
      >
        <ScaledImage
          src={toDisplayUrl(t.localAssetPath)}
          alt={t.title}
          fit="contain"
          draggable={false}
          loading="lazy"
          className="h-full w-full object-contain transition-transform duration-200 group-hover:scale-[1.05]"
        />
        <span className="pop-sticker absolute left-1 top-1 rounded px-1 text-[9.5px]">{t.nativeAspectRatio}</span>
      </button>

      {props.renaming ? (
        <RenameField
          initial={t.title}
          label="编辑模板名称"
          onCommit={(title) => void renameTemplateItem(t.id, title)}
          onClose={() => props.onRename(null)}
        />
      ) : (
        <div className="flex min-w-0 items-center gap-1">
          <button
            type="button"
            className="min-w-0 flex-1 truncate text-left text-[11.5px] font-black text-[var(--text-primary)]"
            title={t.title}
            onClick={spawn}
          >
            {t.title}
          </button>
          <IconButton icon={Pencil} small title="自定义命名模板" label="重命名模板" onClick={() => props.onRename(t.id)} />
          <IconButton icon={Trash2} small danger title="删除此模板" label="删除模板" onClick={() => props.onAskDelete(t.id)} />
        </div>
      )}

      <select
        aria-label={`移动模板 ${t.title} 到其他分组`}
        className="pop-input w-full min-w-0 rounded px-1 py-0.5 text-[10.5px] font-bold"
        value={t.groupId}
        onChange={(e) => {
          if (e.target.value !== t.groupId) void moveTemplateItem(t.id, e.target.value);
        }}
      >
        {props.groups.map((g) => (
          <option key={g.id} value={g.id}>
            分组：{g.name}
          </option>
        ))}
      </select>

      {props.deleting && (
        <DeletePrompt
          message="确认删除此模板？"
          onClose={() => props.onAskDelete(null)}
          onConfirm={() => void deleteTemplateItem(t.id)}
        />
      )}
    </div>
  );
});
