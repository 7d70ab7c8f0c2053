// The product-logo library: add (dialog or drop), search, edit and delete.
import { memo, useState, type ChangeEvent, type DragEvent } from 'react';
import { ImagePlus, Pencil, Tags, Trash2 } from 'lucide-react';
import { useStudioStore } from '../store';
import { toDisplayUrl } from '../api/helpers';
import { ScaledImage } from '../canvas/ScaledImage';
import type { ProductLogo } from '../api/types';
import { DeletePrompt, EmptyNote, IconButton, PanelHeader, SearchField } from './widgets';
import { filterLogos, pickLogoDropFiles } from './sidebarLogic';

export function LogosPanel() {
  const productLogos = useStudioStore((s) => s.productLogos);
  const addProductLogosFromDialog = useStudioStore((s) => s.addProductLogosFromDialog);
  const importProductLogoFromFile = useStudioStore((s) => s.importProductLogoFromFile);

  const [newName, setNewName] = useState('');
  const [newKeywords, setNewKeywords] = useState('');
  const [search, setSearch] = useState('');
  const [editingId, setEditingId] = useState<string | null>(null);
  const [deletingId, setDeletingId] = useState<string | null>(null);

  const shown = filterLogos(productLogos, search);

  const addFromDialog = async () => {
    if (await addProductLogosFromDialog(newName, newKeywords)) {
      setNewName('');
      setNewKeywords('');
    }
  };

  const onDragOver = (e: DragEvent<HTMLElement>) => {
    if (!Array.from(e.dataTransfer.types).includes('Files')) return;
    e.preventDefault();
    e.dataTransfer.dropEffect = 'copy';
  };

  const onDrop = async (e: DragEvent<HTMLElement>) => {
    if (!Array.from(e.dataTransfer.types).includes('Files')) return;
    e.preventDefault();
    e.stopPropagation();
    const files = pickLogoDropFiles(e.dataTransfer.files);
    if (files.length === 0) return;
    const single = files.length === 1;
    const name = newName;
    const keywords = newKeywords;
    for (const file of files) {
      await (single ? importProductLogoFromFile(file, name, keywords) : importProductLogoFromFile(file));
    }
    setNewName('');
    setNewKeywords('');
  };

  return (
    <div className="flex h-full min-h-0 flex-col">
      <PanelHeader
        icon={<Tags size={16} strokeWidth={2.6} />}
        title={`产品 Logo 图库管理（${productLogos.length}）`}
        subtitle="文案提及时自动匹配 · 可增删、改词或换图标"
        closeTitle="收起产品Logo面板"
        closeLabel="收起产品Logo面板"
      />

      <div className="flex flex-col gap-2 border-b border-[var(--border-hairline)] px-3 py-2.5">
        <div className="flex flex-col gap-1.5 rounded-lg border-2 border-dashed border-[var(--border-hairline)] bg-[var(--bg-surface-elevated)] p-2">
          <LogoField
            label="新产品Logo名称"
            placeholder="选填产品名（如：豆包工作，留空取文件名）"
            value={newName}
            onChange={setNewName}
          />
          <LogoField
            label="新产品触发关键词"
            placeholder="选填触发词，逗号分隔（如：豆包工作, 豆包办公）"
            value={newKeywords}
            onChange={setNewKeywords}
            rows={2}
          />
          <button
            type="button"
            className="pop-cta flex items-center justify-center gap-1.5 rounded-lg px-2 py-1.5 text-[12px]"
            aria-label="选择图片添加产品Logo"
            onClick={() => void addFromDialog()}
          >
            <ImagePlus size={14} strokeWidth={2.6} />
            选择图片添加产品 Logo
          </button>
        </div>
        <SearchField placeholder="搜索产品名或触发词…" value={search} onChange={setSearch} />
      </div>

      <div
        className="min-h-0 flex-1 overflow-y-auto px-3 py-2.5"
        data-logo-drop-list=""
        onDragOver={onDragOver}
        onDrop={(e) => void onDrop(e)}
      >
        {shown.length === 0 ? (
          <EmptyNote>暂无匹配的产品 Logo，可点击上方按钮或拖入图标文件添加。</EmptyNote>
        ) : (
          <ul className="flex flex-col gap-2">
            {shown.map((logo) =>
              editingId === logo.id ? (
                <LogoEditor key={logo.id} logo={logo} onClose={() => setEditingId(null)} />
              ) : (
                <LogoRow
                  key={logo.id}
                  logo={logo}
                  deleting={deletingId === logo.id}
                  onEdit={() => {
                    setEditingId(logo.id);
                    setDeletingId(null);
                  }}
                  onAskDelete={setDeletingId}
                />
              ),
            )}
          </ul>
        )}
      </div>
    </div>
  );
}

const LogoRow = memo(function LogoRow(props: {
  logo: ProductLogo;
  deleting: boolean;
  onEdit: () => void;
  onAskDelete: (id: string | null) => void;
}) {
  const { logo } = props;
  const deleteProductLogoItem = useStudioStore((s) => s.deleteProductLogoItem);
  return (
    <li className="rounded-lg border-2 border-[var(--border-subtle)] bg-[var(--bg-surface-elevated)] p-2 shadow-[2px_2px_0_var(--ink-border)]">
      <div className="flex items-center gap-2">
        <ScaledImage
          src={toDisplayUrl(logo.localAssetPath)}
          alt={logo.name}
          fit="contain"
          draggable={false}
          loading="lazy"
          className="h-9 w-9 shrink-0 rounded-md border-2 border-[var(--border-subtle)] bg-white object-contain p-0.5"
        />
        <div className="min-w-0 flex-1">
          <div className="flex items-center gap-1.5">
            <span className="truncate text-[12px] font-black" title={logo.name}>
              {logo.name}
            </span>
            <span
              className={`shrink-0 rounded px-1 text-[9.5px] font-black ${logo.isBuiltin ? 'vt-cyan-chip' : 'vt-emerald-chip'}`}
            >
              {logo.isBuiltin ? '预置' : '自建'}
            </span>
          </div>
          <p className="truncate text-[10.5px] font-bold text-[var(--text-secondary)]" title={logo.keywords.join(', ')}>
            触发词：{logo.keywords.join(' / ')}
          </p>
        </div>
        <IconButton
          icon={Pencil}
          title="编辑名称、触发词或更换图标"
          label={`编辑产品Logo ${logo.name}`}
          onClick={props.onEdit}
        />
        <IconButton
          icon={Trash2}
          danger
          title="删除此产品Logo"
          label={`删除产品Logo ${logo.name}`}
          onClick={() => props.onAskDelete(logo.id)}
        />
      </div>
      {props.deleting && (
        <div className="mt-2">
          <DeletePrompt
            message={`确认删除「${logo.name}」Logo？`}
            onClose={() => props.onAskDelete(null)}
            onConfirm={() => void deleteProductLogoItem(logo.id)}
          />
        </div>
      )}
    </li>
  );
});

function LogoEditor(props: { logo: ProductLogo; onClose: () => void }) {
  const { logo } = props;
  const updateProductLogoItem = useStudioStore((s) => s.updateProductLogoItem);
  const replaceProductLogoImage = useStudioStore((s) => s.replaceProductLogoImage);
  const [name, setName] = useState(logo.name);
  const [keywords, setKeywords] = useState(logo.keywords.join(', '));

  const save = async () => {
    if (await updateProductLogoItem(logo.id, name, keywords)) props.onClose();
  };

  return (
    <li className="rounded-lg border-[2.5px] border-[var(--pop-magenta)] bg-[var(--bg-surface)] p-2 shadow-[3px_3px_0_var(--ink-border)]">
      <div className="flex items-center gap-2">
        <ScaledImage
          src={toDisplayUrl(logo.localAssetPath)}
          alt={logo.name}
          fit="contain"
          draggable={false}
          className="h-12 w-12 shrink-0 rounded-md border-2 border-[var(--border-subtle)] bg-white object-contain p-0.5"
        />
        <button
          type="button"
          className="vt-subtle-btn rounded-md px-2 py-1 text-[11px] font-black"
          onClick={() => void replaceProductLogoImage(logo.id, name.trim() ? name : logo.name, keywords)}
        >
          更换图标文件
        </button>
      </div>
      <div className="mt-2 flex flex-col gap-1.5">
        <LogoField autoFocus label="编辑产品Logo名称" placeholder="产品名称" value={name} onChange={setName} />
        <LogoField label="编辑产品Logo触发词" placeholder="触发词（逗号分隔）" value={keywords} onChange={setKeywords} />
      </div>
      <div className="mt-2 flex justify-end gap-1.5">
        <button type="button" className="vt-subtle-btn rounded-md px-2.5 py-1 text-[11px] font-black" onClick={props.onClose}>
          取消
        </button>
        <button type="button" className="vt-amber-chip rounded-md px-2.5 py-1 text-[11px] font-black" onClick={() => void save()}>
          保存
        </button>
      </div>
    </li>
  );
}

// A text field of the logo forms; with `rows` a box whose placeholder may wrap (the keyword
// hint is longer than the drawer is wide; a line break separates keywords like a comma).
function LogoField(props: {
  label: string;
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
  autoFocus?: boolean;
  rows?: number;
}) {
  const common = {
    autoFocus: props.autoFocus,
    'aria-label': props.label,
    placeholder: props.placeholder,
    value: props.value,
    onChange: (e: ChangeEvent<HTMLInputElement | HTMLTextAreaElement>) => props.onChange(e.target.value),
  };
  const look = 'pop-input rounded-md px-2 py-1 text-[11.5px] font-bold';
  return props.rows ? (
    <textarea {...common} rows={props.rows} className={`${look} resize-none leading-snug`} />
  ) : (
    <input {...common} className={look} />
  );
}
