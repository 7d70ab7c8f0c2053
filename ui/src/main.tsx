import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@xyflow/react/dist/style.css';
import './styles/studio.css';
import { StudioApp } from './frame/StudioApp';
import { useStudioStore } from './store';
import { markPlatform } from './frame/platform';

markPlatform(document.documentElement, navigator.userAgent);
// Start-up begins before the first render: its commands need not wait for the loading screen.
void useStudioStore.getState().initStudio();
createRoot(document.getElementById('root')!).render(
  <StrictMode>
    <StudioApp />
  </StrictMode>,
);
