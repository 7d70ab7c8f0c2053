// The template library, product logos, personas and the history gallery.
import { studioApi } from '../api/studioApi';
import { fileNameWithoutExtension, parseKeywordList, templateGroupName } from '../api/helpers';
import type { ProductLogo, TemplateLibrary } from '../api/types';
import { showFailure } from './shared';
import type { StudioActions, StudioGet, StudioSet } from './types';

type LibraryActions = Pick<
  StudioActions,
  | 'createTemplateGroup'
  | 'renameTemplateGroup'
  | 'deleteTemplateGroup'
  | 'uploadTemplatesToGroup'
  | 'importTemplateFromFile'
  | 'importDroppedTemplatesFromPaths'
  | 'importDroppedTemplatesFromFiles'
  | 'renameTemplateItem'
  | 'moveTemplateItem'
  | 'deleteTemplateItem'
  | 'addProductLogosFromDialog'
  | 'importProductLogoFromFile'
  | 'updateProductLogoItem'
  | 'replaceProductLogoImage'
  | 'deleteProductLogoItem'
  | 'addPersonaFromDisk'
  | 'setDefaultPersona'
  | 'deletePersona'
  | 'loadHistoryGallery'
  | 'permanentlyDeleteHistoryCover'
>;

/** Templates an import added: never reported as fewer than one. */
function importedCount(library: TemplateLibrary, heldBefore: number): number {
  return Math.max(1, library.templates.length - heldBefore);
}

export function createLibraryActions(set: StudioSet, get: StudioGet): LibraryActions {
  const applyLibrary = (library: TemplateLibrary) =>
    set({ templateGroups: library.groups, templates: library.templates });
  const applyLogos = (logos: ProductLogo[]) => set({ productLogos: logos });

  /** Sends a command; applies its answer (none means nothing was done) and shows the notice made from it. */
  const command = async <T>(
    send: () => Promise<T | null>,
    apply: (answer: T) => void,
    notice?: (answer: T) => void,
  ): Promise<boolean> => {
    try {
      const answer = await send();
      if (!answer) return false;
      apply(answer);
      notice?.(answer);
      return true;
    } catch (error) {
      showFailure(get, error);
      return false;
    }
  };
  const libraryCommand = (
    send: () => Promise<TemplateLibrary | null>,
    notice?: (library: TemplateLibrary) => void,
  ) => command(send, applyLibrary, notice);
  const logoCommand = (send: () => Promise<ProductLogo[] | null>, notice?: () => void) =>
    command(send, applyLogos, notice);

  return {
    createTemplateGroup: async (name) => {
      const heldIds = new Set(get().templateGroups.map((g) => g.id));
      try {
        const library = await studioApi.createTemplateGroup(name);
        applyLibrary(library);
        const created = library.groups.find((g) => !heldIds.has(g.id));
        get().pushToast('success', `已新建模板分组「${created ? created.name : name.trim()}」`);
        return created ? created.id : null;
      } catch (error) {
        showFailure(get, error);
        return null;
      }
    },

    renameTemplateGroup: (groupId, name) =>
      libraryCommand(() => studioApi.renameTemplateGroup(groupId, name)),

    deleteTemplateGroup: (groupId, deleteTemplates) =>
      libraryCommand(
        () => studioApi.deleteTemplateGroup(groupId, deleteTemplates),
        () =>
          get().pushToast(
            'info',
            deleteTemplates ? '已删除分组及其组内模板' : '已删除分组，组内模板已自动移回默认分组',
          ),
      ),

    uploadTemplatesToGroup: (groupId) => {
      const heldBefore = get().templates.length;
      return libraryCommand(
        () => studioApi.pickAndImportTemplates(groupId),
        (library) =>
          get().pushToast(
            'success',
            `成功导入 ${importedCount(library, heldBefore)} 张自定义封面模板`,
          ),
      );
    },

    importTemplateFromFile: (groupId, file) =>
      libraryCommand(
        () => studioApi.importCustomTemplateFile(groupId, file),
        () => get().pushToast('success', `已上传自定义模板「${fileNameWithoutExtension(file.name)}」`),
      ),

    importDroppedTemplatesFromPaths: async (groupId, paths) => {
      if (paths.length === 0) return false;
      const heldBefore = get().templates.length;
      return libraryCommand(
        () => studioApi.importDroppedTemplatesFromPaths(groupId, paths),
        (library) =>
          get().pushToast(
            'success',
            `已拖入并保存 ${importedCount(library, heldBefore)} 张封面模板到「${templateGroupName(library.groups, groupId)}」`,
          ),
      );
    },

    importDroppedTemplatesFromFiles: async (groupId, files) => {
      if (files.length === 0) return false;
      let lastLibrary: TemplateLibrary | null = null;
      const saved: File[] = [];
      for (const file of files) {
        try {
          lastLibrary = await studioApi.importCustomTemplateFile(groupId, file);
          saved.push(file);
        } catch (error) {
          showFailure(get, error);
        }
      }
      if (lastLibrary) applyLibrary(lastLibrary);
      if (saved.length === 0) return false;
      const group = templateGroupName(get().templateGroups, groupId);
      get().pushToast(
        'success',
        saved.length === 1
          ? `已保存模板「${fileNameWithoutExtension(saved[0].name)}」到「${group}」`
          : `已拖入并保存 ${saved.length} 张封面模板到「${group}」`,
      );
      return true;
    },

    renameTemplateItem: (templateId, title) =>
      libraryCommand(() => studioApi.renameTemplateItem(templateId, title)),

    moveTemplateItem: (templateId, targetGroupId) =>
      libraryCommand(
        () => studioApi.moveTemplateItem(templateId, targetGroupId),
        (library) =>
          get().pushToast(
            'success',
            `已移动模板至「${templateGroupName(library.groups, targetGroupId, '目标分组')}」`,
          ),
      ),

    deleteTemplateItem: (templateId) =>
      libraryCommand(
        () => studioApi.deleteTemplateItem(templateId),
        () => get().pushToast('info', '已从模板库移除该封面模板'),
      ),

    addProductLogosFromDialog: (name, keywordText) => {
      const keywords =
        keywordText && keywordText.trim() !== '' ? parseKeywordList(name ?? '', keywordText) : null;
      const sentName = name && name.trim() !== '' ? name.trim() : null;
      return logoCommand(
        () => studioApi.pickAndAddProductLogo(sentName, keywords),
        () => get().pushToast('success', '已添加新的产品 Logo 到本地图库'),
      );
    },

    importProductLogoFromFile: (file, name, keywordText) => {
      const resolvedName = name?.trim() || fileNameWithoutExtension(file.name).trim() || '自定义产品';
      const keywords = parseKeywordList(resolvedName, keywordText ?? '');
      return logoCommand(
        () => studioApi.importProductLogoFile(resolvedName, keywords, file),
        () => get().pushToast('success', `已添加产品 Logo「${resolvedName}」`),
      );
    },

    updateProductLogoItem: (logoId, name, keywordText) =>
      logoCommand(
        () => studioApi.updateProductLogo(logoId, name, parseKeywordList(name, keywordText)),
        () => get().pushToast('success', `已保存「${name.trim()}」Logo 配置`),
      ),

    replaceProductLogoImage: (logoId, name, keywordText) =>
      logoCommand(
        () =>
          studioApi.pickAndReplaceProductLogoImage(
            logoId,
            name,
            parseKeywordList(name, keywordText),
          ),
        () => get().pushToast('success', `已更换「${name.trim()}」的 Logo 图标`),
      ),

    deleteProductLogoItem: (logoId) =>
      logoCommand(
        () => studioApi.deleteProductLogo(logoId),
        () => get().pushToast('info', '已从产品 Logo 库移除该条目'),
      ),

    addPersonaFromDisk: async (makeDefault) => {
      try {
        const persona = await studioApi.pickAndAddPersona(makeDefault);
        if (!persona) return null;
        const payload = await studioApi.bootstrap();
        set({ personas: payload.personas });
        get().pushToast('success', `已添加常用出镜人像「${persona.label}」`);
        return persona;
      } catch (error) {
        showFailure(get, error);
        return null;
      }
    },

    setDefaultPersona: async (personaId) => {
      try {
        set({ personas: await studioApi.setDefaultPersona(personaId) });
        get().pushToast('success', '已设为新建卡片默认自动填入人像');
      } catch (error) {
        showFailure(get, error);
      }
    },

    deletePersona: async (personaId) => {
      try {
        set({ personas: await studioApi.deletePersona(personaId) });
      } catch (error) {
        showFailure(get, error);
      }
    },

    loadHistoryGallery: async (aspectRatio, projectId, searchQuery) => {
      try {
        const covers = await studioApi.listHistoryCovers(
          aspectRatio ?? null,
          projectId ?? null,
          searchQuery ?? null,
        );
        set({ historyCovers: covers });
      } catch (error) {
        showFailure(get, error);
      }
    },

    permanentlyDeleteHistoryCover: async (historyId) => {
      try {
        const clearedIds = new Set(await studioApi.deleteHistoryCover(historyId));
        set((s) => ({
          historyCovers: s.historyCovers.filter((h) => h.id !== historyId),
          activeProject: s.activeProject
            ? {
                ...s.activeProject,
                resultCards: s.activeProject.resultCards.map((c) =>
                  clearedIds.has(c.id) || c.historyCoverId === historyId
                    ? { ...c, localFilePath: null }
                    : c,
                ),
              }
            : null,
        }));
        get().pushToast('info', '已从历史成片库及本机磁盘彻底清理该图片');
      } catch (error) {
        showFailure(get, error);
      }
    },
  };
}
