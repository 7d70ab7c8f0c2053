// The one studio store: state keys with their defaults and every action.
import { create } from 'zustand';
import { createAccountActions } from './accountActions';
import { createCardActions } from './cardActions';
import { createCoreActions } from './core';
import { initialStudioData } from './defaults';
import { createLibraryActions } from './libraryActions';
import { createProjectActions } from './projectActions';
import type { StudioState } from './types';
import { createViewActions } from './viewActions';

export const useStudioStore = create<StudioState>()((set, get) => ({
  ...initialStudioData(),
  ...createCoreActions(set, get),
  ...createViewActions(set, get),
  ...createAccountActions(set, get),
  ...createProjectActions(set, get),
  ...createCardActions(set, get),
  ...createLibraryActions(set, get),
}));
