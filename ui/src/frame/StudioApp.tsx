// The page's root: start-up, the window-wide drag guards, the routing of native file drops,
// and the loading, error and studio screens.
import { useEffect, useRef } from 'react';
import { AlertTriangle, RefreshCw } from 'lucide-react';
import { studioApi } from '../api/studioApi';
import { clientToFlowPosition, isFileDrag, resolveDropZone } from '../canvas/canvasHelpers';
import { InfiniteCanvas } from '../canvas/InfiniteCanvas';
import { Sidebar } from '../sidebar/Sidebar';
import { useStudioStore } from '../store';
import { DeleteConfirmDialog } from './DeleteConfirmDialog';
import { KieKeyDialog } from './KieKeyDialog';
import { Lightbox } from './Lightbox';
import { createNativeDropHandler } from './nativeDrop';
import { SettingsDialog } from './SettingsDialog';
import { TemplatePickerDialog } from './TemplatePickerDialog';
import { ToastStack } from './ToastStack';
import { TopBar } from './TopBar';

export function StudioApp() {
  const ready = useStudioStore((s) => s.ready);
  const initError = useStudioStore((s) => s.initError);
  const started = useRef(false);

  useEffect(() => {
    if (started.current) return;
    started.current = true;
    void useStudioStore.getState().initStudio();
  }, []);

  useWindowDragGuards();
  useNativeFileDrop();

  if (initError !== null) return <ErrorScreen message={initError} />;
  if (ready) return <Studio />;
  return <LoadingScreen />;
}

/** A file let go outside every drop zone must never make the web view open it. */
function useWindowDragGuards() {
  useEffect(() => {
    const guard = (e: DragEvent) => {
      if (isFileDrag(e)) e.preventDefault();
    };
    const end = () => useStudioStore.getState().setActiveDropTarget(null);
    window.addEventListener('dragover', guard);
    window.addEventListener('drop', guard);
    window.addEventListener('dragend', end);
    return () => {
      window.removeEventListener('dragover', guard);
      window.removeEventListener('drop', guard);
      window.removeEventListener('dragend', end);
    };
  }, []);
}

function useNativeFileDrop() {
  useEffect(() => {
    let gone = false;
    let stop: (() => void) | null = null;
    const handle = createNativeDropHandler({
      getState: useStudioStore.getState,
      resolveDropZone,
      clientToFlowPosition,
    });
    studioApi
      .onNativeFileDrop(handle)
      .then((unsubscribe) => {
        if (gone) unsubscribe();
        else stop = unsubscribe;
      })
      .catch(() => {
        // Without the subscription, files dragged from the system are not taken; the rest works.
      });
    return () => {
      gone = true;
      stop?.();
      stop = null;
    };
  }, []);
}

function Studio() {
  const maximized = useStudioStore((s) => s.canvasMaximized);
  return (
    <div className="flex h-full w-full flex-col">
      {!maximized && <TopBar />}
      <div className="flex min-h-0 flex-1">
        {!maximized && <Sidebar />}
        <main className="relative min-w-0 flex-1">
          <InfiniteCanvas />
        </main>
      </div>
      <KieKeyDialog />
      <SettingsDialog />
      <TemplatePickerDialog />
      <DeleteConfirmDialog />
      <Lightbox />
      <ToastStack />
    </div>
  );
}

function LoadingScreen() {
  return (
    <div data-testid="loading-screen" className="pop-canvas-bg flex h-full w-full items-center justify-center">
      <div className="flex flex-col items-center gap-5">
        <img
          src="/builtin/app-icon.png"
          alt="Vantoro"
          draggable={false}
          className="h-14 w-14 rounded-xl border-[3px] border-[#111] shadow-[4px_4px_0_#111]"
        />
        <span className="pop-sticker rounded-lg px-4 py-2 text-sm">⚡ 正在加载 Vantoro 本地画布工作台…</span>
      </div>
    </div>
  );
}

function ErrorScreen({ message }: { message: string }) {
  const initStudio = useStudioStore((s) => s.initStudio);
  return (
    <div data-testid="error-screen" className="pop-canvas-bg flex h-full w-full items-center justify-center p-6">
      <div className="pop-modal flex w-full max-w-md flex-col items-center gap-4 p-8 text-center">
        <span className="pop-sticker-magenta rounded-md px-3 py-1 text-sm">OOPS!</span>
        <AlertTriangle size={40} strokeWidth={2.5} className="vt-danger-text" />
        <h1 className="text-lg font-black text-(--text-primary)">初始化工作台失败</h1>
        <p className="text-[13px] font-semibold break-words whitespace-pre-wrap text-(--text-secondary)">{message}</p>
        <button
          type="button"
          onClick={() => void initStudio(true)}
          className="pop-cta inline-flex items-center gap-2 rounded-lg px-4 py-2 text-[13px]"
        >
          <RefreshCw size={15} strokeWidth={2.75} />
          重新加载工作台
        </button>
      </div>
    </div>
  );
}
