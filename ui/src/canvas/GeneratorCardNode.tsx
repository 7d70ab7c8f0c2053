// The generator card on the canvas: the user sets up one cover (workflow, reference image,
// portrait, titles, description, product logos, model, tier, pop-out effect, ratios), sees the
// estimated price and dispatches the batch. The card keeps only its texts being edited and its
// logo panel; every change goes through the store at once.
import { memo, useCallback, useMemo, type ClipboardEvent } from 'react';
import { Handle, Position, type Node, type NodeProps } from '@xyflow/react';
import { matchAutoLogos, resolveModel, resolveQualityTier } from '../api/helpers';
import { studioApi } from '../api/studioApi';
import type { GeneratorCard } from '../api/types';
import { useStudioStore } from '../store';
import { CardHeader, WorkflowSwitch } from './generator/CardHeader';
import { CardTextField } from './generator/CardTextField';
import { DispatchButton } from './generator/DispatchButton';
import { LogoSection } from './generator/LogoSection';
import { ModelBox } from './generator/ModelBox';
import { PersonaSection } from './generator/PersonaSection';
import { RatioSection } from './generator/RatioSection';
import { ReferenceSection } from './generator/ReferenceSection';
import { cardTitle, deriveCard, toggleLogo, toggleRatio } from './generator/cardLogic';
import { SectionTitle } from './generator/parts';
import { useCardDropZone } from './generator/useCardDropZone';
import { useCardEditor } from './generator/useCardEditor';

export type GeneratorCardFlowNode = Node<GeneratorCard & Record<string, unknown>, 'generatorCard'>;

const CUSTOM_REF_TITLE = '自定义参考封面';
const PASTED_REF_TITLE = '剪贴板粘贴参考图';
const PASTED_REF_NOTICE = '已粘贴剪贴板图片作为参考封面';
const CUSTOM_LOGO_NOTICE = '已附加自定义产品 Logo 参考图';

const ignore = () => {};

function GeneratorCardNodeView({ data, selected }: NodeProps<GeneratorCardFlowNode>) {
  const card: GeneratorCard = data;
  const cardId = card.id;
  const params = card.params;

  const workflows = useStudioStore((s) => s.workflows);
  const personas = useStudioStore((s) => s.personas);
  const productLogos = useStudioStore((s) => s.productLogos);
  const submitting = useStudioStore((s) => s.submittingCardIds[cardId] === true);
  const isRefTarget = useStudioStore(
    (s) => s.activeDropTarget?.zone === 'generator-ref' && s.activeDropTarget.cardId === cardId,
  );
  const isPersonaTarget = useStudioStore(
    (s) => s.activeDropTarget?.zone === 'generator-persona' && s.activeDropTarget.cardId === cardId,
  );

  const editor = useCardEditor(card);
  const { texts, save, currentCard, currentTexts, changeText, commitText, startComposition, endComposition } =
    editor;
  const derived = useMemo(
    () => deriveCard(card, texts, workflows, productLogos),
    [card, texts, workflows, productLogos],
  );

  const refDrop = useCardDropZone('generator-ref', 'ref', cardId);
  const personaDrop = useCardDropZone('generator-persona', 'persona', cardId);

  // ---- handlers (stable: they read the card and the texts at the moment they run)

  const onDelete = useCallback(() => {
    const current = currentCard();
    useStudioStore
      .getState()
      .requestDeleteCards([{ id: current.id, kind: 'generator', label: cardTitle(currentTexts().mainTitle, current.params) }]);
  }, [currentCard, currentTexts]);

  const onPickTemplate = useCallback(() => {
    useStudioStore.getState().setTemplatePickerCardId(cardId);
  }, [cardId]);

  const onUploadRef = useCallback(() => {
    studioApi.pickAndImportImageFile().then((path) => {
      if (path) void save({ refImageSource: path, refTemplateTitle: CUSTOM_REF_TITLE });
    }, ignore);
  }, [save]);

  const onPaste = useCallback(
    (event: ClipboardEvent<HTMLDivElement>) => {
      const items = event.clipboardData?.items;
      if (!items) return;
      const item = Array.from(items).find((entry) => entry.type.startsWith('image/'));
      if (!item) return;
      event.preventDefault();
      const file = item.getAsFile();
      if (!file) return;
      studioApi.importClipboardBlob(file).then((path) => {
        void save({ refImageSource: path, refTemplateTitle: PASTED_REF_TITLE });
        useStudioStore.getState().pushToast('success', PASTED_REF_NOTICE);
      }, ignore);
    },
    [save],
  );

  const onChoosePersona = useCallback((path: string) => void save({ personaImagePath: path }), [save]);

  const onAddPersona = useCallback(() => {
    const store = useStudioStore.getState();
    void store.addPersonaFromDisk(store.personas.length === 0).then((persona) => {
      if (persona) void save({ personaImagePath: persona.localFilePath });
    });
  }, [save]);

  const onToggleLogo = useCallback(
    (logoId: string) =>
      void save((built) => {
        const { activeAutoLogos, dismissedAutoLogos } = matchAutoLogos(
          useStudioStore.getState().productLogos,
          built.mainTitle,
          built.subTitle,
          built.extraPrompt,
          built.excludedAutoLogoIds,
        );
        return toggleLogo(
          logoId,
          built,
          new Set(activeAutoLogos.map((logo) => logo.id)),
          new Set(dismissedAutoLogos.map((logo) => logo.id)),
        );
      }),
    [save],
  );

  const onDismissAuto = useCallback(
    (logoId: string) =>
      void save((built) =>
        built.excludedAutoLogoIds.includes(logoId)
          ? {}
          : { excludedAutoLogoIds: [...built.excludedAutoLogoIds, logoId] },
      ),
    [save],
  );

  const onRemoveSelected = useCallback(
    (logoId: string) => void save((built) => ({ selectedLogoIds: built.selectedLogoIds.filter((id) => id !== logoId) })),
    [save],
  );

  const onRemoveCustom = useCallback(
    (path: string) => void save((built) => ({ customLogoPaths: built.customLogoPaths.filter((p) => p !== path) })),
    [save],
  );

  const onRestoreAuto = useCallback(() => void save({ excludedAutoLogoIds: [] }), [save]);

  const onUploadCustom = useCallback(() => {
    studioApi.pickAndImportImageFile().then((path) => {
      if (!path) return;
      if ((currentCard().params.customLogoPaths ?? []).includes(path)) return;
      void save((built) => ({ customLogoPaths: [...built.customLogoPaths, path] }));
      useStudioStore.getState().pushToast('success', CUSTOM_LOGO_NOTICE);
    }, ignore);
  }, [currentCard, save]);

  const onMaintain = useCallback(() => useStudioStore.getState().setRailTab('logos'), []);

  const onModel = useCallback(
    (choice: string) => {
      const model = resolveModel(choice);
      void save((built) => ({ modelId: model.model_id, qualityTier: resolveQualityTier(model, built.qualityTier) }));
    },
    [save],
  );

  const onTier = useCallback((tier: string) => void save({ qualityTier: tier }), [save]);

  const onPopFx = useCallback((value: string) => void save({ subjectPopFx: value }), [save]);

  const onToggleRatio = useCallback(
    (ratio: string) => {
      const next = toggleRatio(currentCard().params.aspectRatios ?? [], ratio);
      if (next) void save({ aspectRatios: next }, true);
    },
    [currentCard, save],
  );

  const onSwitchWorkflow = useCallback((id: string) => void editor.switchWorkflow(id), [editor.switchWorkflow]);
  const onDispatch = useCallback(() => void editor.dispatch(), [editor.dispatch]);

  // ---- layout

  const textHandlers = {
    onChangeText: changeText,
    onCommitText: commitText,
    onCompositionStart: startComposition,
    onCompositionEnd: endComposition,
  };
  const withPersona = derived.requiresPersona;
  const offset = withPersona ? 1 : 0;
  const highlighted = selected || isRefTarget;

  return (
    <div
      data-drop-zone="generator-ref"
      data-card-id={cardId}
      onPaste={onPaste}
      {...refDrop}
      className={`pop-card relative w-[412px] text-[var(--text-primary)] ${highlighted ? 'pop-card-selected' : ''}`}
    >
      <Handle type="target" position={Position.Left} className="vantoro-hidden-handle" isConnectable={false} />
      {isRefTarget ? (
        <span className="pop-sticker pointer-events-none absolute -top-4 right-14 z-10 rounded-md px-2 py-0.5 text-[11px]">
          松手替换此卡参考封面
        </span>
      ) : null}
      <CardHeader derived={Boolean(card.sourceResultCardId)} onDelete={onDelete} />
      <div className="flex flex-col gap-3.5 p-3">
        <WorkflowSwitch workflows={workflows} workflowId={card.workflowId} onSwitch={onSwitchWorkflow} />
        <ReferenceSection
          refImageSource={params.refImageSource ?? ''}
          refTemplateTitle={params.refTemplateTitle}
          onPickTemplate={onPickTemplate}
          onUpload={onUploadRef}
        />
        {withPersona ? (
          <PersonaSection
            cardId={cardId}
            personas={personas}
            personaImagePath={params.personaImagePath}
            isDropTarget={isPersonaTarget}
            dropHandlers={personaDrop}
            onChoose={onChoosePersona}
            onAdd={onAddPersona}
          />
        ) : null}
        <section className="flex flex-col gap-2">
          <SectionTitle title={`${2 + offset}. 封面标题文字`} hint="严格继承原模板文字颜色、底框与特效" />
          <CardTextField
            fieldKey="mainTitle"
            value={texts.mainTitle}
            placeholder="输入主标题（继承原模板字体配色/底框，底部主题图标动态更新）"
            // The hint is one size down so that it fits the card's width whole.
            className="py-2 text-[13px] font-bold placeholder:text-[12px]"
            {...textHandlers}
          />
          <CardTextField
            fieldKey="subTitle"
            value={texts.subTitle}
            placeholder="选填副标题（留空则自动擦除原模板多余副标题与底条）"
            className="py-1.5 text-[12px] font-semibold"
            {...textHandlers}
          />
        </section>
        <LogoSection
          title={`${3 + offset}. 扩展画面描述 & 产品 Logo`}
          descriptionField={
            <CardTextField
              fieldKey="extraPrompt"
              value={texts.extraPrompt}
              rows={2}
              label="扩展画面描述"
              placeholder="可不填（系统已按标题自动重绘背景、展示画面与穿搭表情）；如需指定细节或提及产品可在此补充…"
              className="resize-none py-1.5 text-[11.5px] leading-[1.5]"
              {...textHandlers}
            />
          }
          productLogos={productLogos}
          activeAutoLogos={derived.activeAutoLogos}
          dismissedAutoLogos={derived.dismissedAutoLogos}
          extraSelectedLogos={derived.extraSelectedLogos}
          selectedLogoIds={params.selectedLogoIds ?? []}
          customLogoPaths={derived.customLogoPaths}
          onToggleLogo={onToggleLogo}
          onDismissAuto={onDismissAuto}
          onRemoveSelected={onRemoveSelected}
          onRemoveCustom={onRemoveCustom}
          onRestoreAuto={onRestoreAuto}
          onUploadCustom={onUploadCustom}
          onMaintain={onMaintain}
        />
        <ModelBox
          model={derived.model}
          tier={derived.tier}
          references={derived.refs + derived.countedLogos}
          perImageCredits={derived.perImageCredits}
          subjectPopFx={params.subjectPopFx}
          typographyWarning={derived.typographyWarning}
          onModel={onModel}
          onTier={onTier}
          onPopFx={onPopFx}
        />
        <RatioSection ratios={params.aspectRatios ?? []} onToggle={onToggleRatio} />
        <DispatchButton
          submitting={submitting}
          count={derived.ratioCount}
          totalCredits={derived.totalCredits}
          onDispatch={onDispatch}
        />
      </div>
      <Handle type="source" position={Position.Right} className="vantoro-hidden-handle" isConnectable={false} />
    </div>
  );
}

// The card shows only its record and whether it is selected; the library's other per-node props
// (position while dragging, measured size, z-index) never change what it draws.
export const GeneratorCardNode = memo(
  GeneratorCardNodeView,
  (before, after) => before.data === after.data && before.selected === after.selected,
);
