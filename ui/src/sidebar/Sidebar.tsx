// The left column of the studio: a 68 px icon rail with five tabs and a 300 px drawer
// showing the chosen tab's panel. All five panels stay mounted while the sidebar is part
// of the page (collapsed or with the drawer closed too), so their open forms, typed texts
// and filters survive; only the chosen one is shown. At start only the chosen panel is drawn;
// the hidden ones follow once the studio's first frame is on screen, so that they do not hold
// it back.
import { useEffect, useRef, useState, type ComponentType } from 'react';
import { ChevronsLeft, FolderKanban, History, LayoutTemplate, Tags, UserRound, type LucideProps } from 'lucide-react';
import { useStudioStore } from '../store';
import type { RailTab } from '../store/types';
import { TEMPLATE_ZONE, useTemplateDropZone } from './useTemplateDropZone';
import { TemplatesPanel } from './TemplatesPanel';
import { LogosPanel } from './LogosPanel';
import { ProjectsPanel } from './ProjectsPanel';
import { PersonasPanel } from './PersonasPanel';
import { HistoryPanel } from './HistoryPanel';

export interface RailTabEntry {
  id: RailTab;
  label: string;
  icon: ComponentType<LucideProps>;
}

export const RAIL_TABS: readonly RailTabEntry[] = [
  { id: 'templates', label: '精选模板', icon: LayoutTemplate },
  { id: 'logos', label: '产品Logo', icon: Tags },
  { id: 'projects', label: '画布工程', icon: FolderKanban },
  { id: 'personas', label: '常用人像', icon: UserRound },
  { id: 'history', label: '历史成片', icon: History },
];

const PANELS: Record<RailTab, ComponentType> = {
  templates: TemplatesPanel,
  logos: LogosPanel,
  projects: ProjectsPanel,
  personas: PersonasPanel,
  history: HistoryPanel,
};

export function Sidebar() {
  const activeRailTab = useStudioStore((s) => s.activeRailTab);
  const drawerOpen = useStudioStore((s) => s.drawerOpen);
  const sidebarCollapsed = useStudioStore((s) => s.sidebarCollapsed);
  const templateDropActive = useStudioStore((s) => s.activeDropTarget?.zone === TEMPLATE_ZONE);
  const setRailTab = useStudioStore((s) => s.setRailTab);
  const setSidebarCollapsed = useStudioStore((s) => s.setSidebarCollapsed);
  const templateDrop = useTemplateDropZone();
  const templatesShown = drawerOpen && activeRailTab === 'templates';
  const everyPanel = useAfterFirstFrame();
  const shownPanels = useRef(new Set<RailTab>());
  shownPanels.current.add(activeRailTab);
  if (templateDropActive) shownPanels.current.add('templates');

  return (
    <aside
      className="flex h-full shrink-0 select-none"
      hidden={sidebarCollapsed}
     
      data-sidebar=""
    >
      <nav className="flex w-[68px] shrink-0 flex-col items-center gap-2 border-r-[3px] border-[var(--ink-border)] bg-[var(--rail-bg)] px-1.5 py-3 text-[var(--rail-text)]">
        {RAIL_TABS.map((tab) => {
          const pressed = drawerOpen && activeRailTab === tab.id;
          const isTemplates = tab.id === 'templates';
          const dropTile = isTemplates && templateDropActive;
          const Icon = tab.icon;
          return (
            <button
              key={tab.id}
              type="button"
              aria-pressed={pressed}
              data-rail-tab={tab.id}
              {...(isTemplates ? { 'data-drop-zone': TEMPLATE_ZONE, ...templateDrop } : {})}
              className={`flex w-[56px] flex-col items-center gap-1 rounded-lg px-0.5 py-2 text-[10.5px] font-black leading-tight transition-transform ${
                dropTile
                  ? 'scale-[1.05] border-2 border-dashed border-[#111111] bg-[#FFD600] text-[#111111]'
                  : pressed
                    ? 'bg-[var(--rail-active-bg)] text-[var(--rail-active-text)] shadow-[var(--rail-active-shadow)]'
                    : 'hover:bg-white/10'
              }`}
              onClick={() => setRailTab(tab.id)}
            >
              <Icon size={19} strokeWidth={2.5} />
              <span>{tab.label}</span>
            </button>
          );
        })}
        <button
          type="button"
          className="mt-auto flex w-[56px] flex-col items-center gap-1 rounded-lg border-2 border-[#111111] bg-[var(--pop-cyan)] px-0.5 py-2 text-[10.5px] font-black leading-tight text-[#111111] shadow-[3px_3px_0_var(--pop-yellow)]"
          title="完全收起左侧工作流栏（让无限画布占满全屏宽度）"
          aria-label="完全收起左侧边栏"
          onClick={() => setSidebarCollapsed(true)}
        >
          <ChevronsLeft size={18} strokeWidth={2.8} />
          <span>全收起</span>
        </button>
      </nav>
      <div
        className="h-full w-[300px] shrink-0 overflow-hidden border-r-[3px] border-[var(--border-subtle)] bg-[var(--bg-surface)] text-[var(--text-primary)]"
        hidden={!drawerOpen}
        {...(templatesShown ? { 'data-drop-zone': TEMPLATE_ZONE, ...templateDrop } : {})}
      >
        {RAIL_TABS.map(({ id }) => {
          const Panel = PANELS[id];
          return (
            <section key={id} className="h-full" hidden={activeRailTab !== id} data-sidebar-panel={id}>
              {(everyPanel || shownPanels.current.has(id)) && <Panel />}
            </section>
          );
        })}
      </div>
    </aside>
  );
}

/** False until the frame after the first commit has been painted (a task after the next animation frame). */
function useAfterFirstFrame(): boolean {
  const [passed, setPassed] = useState(false);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const frame = requestAnimationFrame(() => {
      timer = setTimeout(() => setPassed(true), 0);
    });
    return () => {
      cancelAnimationFrame(frame);
      if (timer !== undefined) clearTimeout(timer);
    };
  }, []);
  return passed;
}
