// The projects: create, open, rename and delete (after a confirmation).
import { useState, type FormEvent } from 'react';
import { FolderKanban, Pencil, Plus, Trash2 } from 'lucide-react';
import { useStudioStore } from '../store';
import type { ProjectSummary } from '../api/types';
import { DeletePrompt, IconButton, PanelHeader, RenameField } from './widgets';

export const DEFAULT_NEW_PROJECT_NAME = '新建选题画布';

export function ProjectsPanel() {
  const projects = useStudioStore((s) => s.projects);
  const activeProjectId = useStudioStore((s) => s.activeProject?.project.id ?? null);
  const createNewProject = useStudioStore((s) => s.createNewProject);

  const [newName, setNewName] = useState('');
  const [renamingId, setRenamingId] = useState<string | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);

  const submit = (e: FormEvent) => {
    e.preventDefault();
    const name = newName.trim();
    void createNewProject(name || DEFAULT_NEW_PROJECT_NAME);
    setNewName('');
  };

  const canDelete = projects.length > 1;

  return (
    <div className="flex h-full min-h-0 flex-col">
      <PanelHeader
        icon={<FolderKanban size={16} strokeWidth={2.6} />}
        title="多画布工程归档"
        closeTitle="收起工程面板"
        closeLabel="收起工程面板"
      />
      <form className="flex gap-1.5 border-b border-[var(--border-hairline)] px-3 py-2.5" onSubmit={submit}>
        <input
          className="pop-input min-w-0 flex-1 rounded-md px-2 py-1 text-[12px] font-bold"
          placeholder="新选题/账号画布名称…"
          value={newName}
          onChange={(e) => setNewName(e.target.value)}
        />
        <button type="submit" className="pop-cta flex items-center gap-1 rounded-md px-2.5 py-1 text-[12px]">
          <Plus size={13} strokeWidth={3} />
          新建
        </button>
      </form>
      <ul className="flex min-h-0 flex-1 flex-col gap-2 overflow-y-auto px-3 py-2.5">
        {projects.map((p) => (
          <ProjectRow
            key={p.id}
            project={p}
            active={p.id === activeProjectId}
            canDelete={canDelete}
            renaming={renamingId === p.id}
            deleting={canDelete && deletingId === p.id}
            onRename={setRenamingId}
            onAskDelete={setDeletingId}
          />
        ))}
      </ul>
    </div>
  );
}

function ProjectRow(props: {
  project: ProjectSummary;
  active: boolean;
  canDelete: boolean;
  renaming: boolean;
  deleting: boolean;
  onRename: (id: string | null) => void;
  onAskDelete: (id: string | null) => void;
}) {
  const { project: p } = props;
  const switchProject = useStudioStore((s) => s.switchProject);
  const renameProject = useStudioStore((s) => s.renameProject);
  const deleteProject = useStudioStore((s) => s.deleteProject);

  return (
    <li
      className={`cursor-pointer rounded-lg border-2 p-2 shadow-[2px_2px_0_var(--ink-border)] ${
        props.active ? 'vt-amber-chip' : 'border-[var(--border-subtle)] bg-[var(--bg-surface-elevated)] hover:bg-[var(--surface-hover)]'
      }`}
      aria-current={props.active ? 'true' : undefined}
      data-project-id={p.id}
      onClick={() => void switchProject(p.id)}
    >
      <div className="flex items-center gap-1.5">
        {props.renaming ? (
          <div className="min-w-0 flex-1">
            <RenameField
              className="w-full"
              initial={p.name}
              label="编辑工程名称"
              onCommit={(name) => void renameProject(p.id, name)}
              onClose={() => props.onRename(null)}
            />
            <ProjectCounts project={p} />
          </div>
        ) : (
          // The click bubbles to the row, which opens the project.
          <button type="button" className="min-w-0 flex-1 text-left">
            <span className="block truncate text-[12.5px] font-black" title={p.name}>
              {p.name}
            </span>
            <ProjectCounts project={p} />
          </button>
        )}
        <IconButton
          icon={Pencil}
          label="重命名工程"
          onClick={(e) => {
            e.stopPropagation();
            props.onRename(p.id);
          }}
        />
        {props.canDelete && (
          <IconButton
            icon={Trash2}
            danger
            title="删除画布工程（不影响历史成片库）"
            label="删除画布工程"
            onClick={(e) => {
              e.stopPropagation();
              props.onAskDelete(p.id);
            }}
          />
        )}
      </div>
      {props.deleting && (
        <div className="mt-2">
          <DeletePrompt
            message={`确认删除画布工程「${p.name}」？历史成片库中的原图不受影响。`}
            onClose={() => props.onAskDelete(null)}
            onConfirm={() => void deleteProject(p.id)}
          />
        </div>
      )}
    </li>
  );
}

function ProjectCounts(props: { project: ProjectSummary }) {
  return (
    <span className="mt-0.5 block text-[10.5px] font-bold opacity-75">
      生成卡 {props.project.generatorCount} · 结果卡 {props.project.resultCount}
    </span>
  );
}
