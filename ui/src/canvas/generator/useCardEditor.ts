// The generator card's editing state and its stable handlers. The card keeps only its three
// texts being edited (and whether an input-method composition runs); every control saves the
// whole parameter set, built from the card as the store holds it at that moment and the texts
// as typed, so a text not saved yet travels with any other control's save.
import { useCallback, useLayoutEffect, useRef, useState } from 'react';
import type { GeneratorCard, GeneratorCardParams } from '../../api/types';
import { useStudioStore } from '../../store';
import { buildCardParams, storedTexts, type CardTexts, type TextFieldKey } from './cardLogic';

const TEXT_KEYS: readonly TextFieldKey[] = ['mainTitle', 'subTitle', 'extraPrompt'];

/** A control's change: fixed values, or values computed from the parameter set being built. */
export type ParamsChange =
  | Partial<GeneratorCardParams>
  | ((built: GeneratorCardParams) => Partial<GeneratorCardParams>);

export interface CardEditor {
  texts: CardTexts;
  /** Typing: changes the local text only. */
  changeText: (key: TextFieldKey, value: string) => void;
  /** Leaving a field: saves when a text differs from the stored one. */
  commitText: (key: TextFieldKey, value: string) => void;
  startComposition: () => void;
  /** The end of an input-method composition: saves the composed value. */
  endComposition: (key: TextFieldKey, value: string) => void;
  /** Saves the whole parameter set with the change on top. */
  save: (change?: ParamsChange, markRatiosCustomized?: boolean) => Promise<void>;
  switchWorkflow: (workflowId: string) => Promise<void>;
  dispatch: () => Promise<void>;
  /** The card as the store holds it now (the node's copy when the store no longer has it). */
  currentCard: () => GeneratorCard;
  /** The texts as typed right now. */
  currentTexts: () => CardTexts;
}

function sameTexts(a: CardTexts, b: CardTexts): boolean {
  return TEXT_KEYS.every((key) => a[key] === b[key]);
}

export function useCardEditor(card: GeneratorCard): CardEditor {
  const stored = storedTexts(card.params);
  const [texts, setTexts] = useState<CardTexts>(stored);
  const [seenStored, setSeenStored] = useState<CardTexts>(stored);
  const [composing, setComposing] = useState(false);

  // A field takes its stored value when that value changes (a template applied, another
  // save), except while a composition is running.
  let shown = texts;
  if (!composing && !sameTexts(seenStored, stored)) {
    const next = { ...texts };
    for (const key of TEXT_KEYS) if (stored[key] !== seenStored[key]) next[key] = stored[key];
    setSeenStored(stored);
    setTexts(next);
    shown = next;
  }

  const cardRef = useRef(card);
  const textsRef = useRef(shown);
  useLayoutEffect(() => {
    cardRef.current = card;
    textsRef.current = texts;
  });

  const currentCard = useCallback((): GeneratorCard => {
    const id = cardRef.current.id;
    const held = useStudioStore.getState().activeProject?.generatorCards.find((c) => c.id === id);
    return held ?? cardRef.current;
  }, []);

  const currentTexts = useCallback(() => textsRef.current, []);

  const setText = useCallback((key: TextFieldKey, value: string) => {
    textsRef.current = { ...textsRef.current, [key]: value };
    setTexts(textsRef.current);
  }, []);

  const save = useCallback(
    (change?: ParamsChange, markRatiosCustomized = false): Promise<void> => {
      const current = currentCard();
      const built = buildCardParams(current.params, textsRef.current);
      const extra = typeof change === 'function' ? change(built) : change;
      const params = extra ? { ...built, ...extra } : built;
      return useStudioStore
        .getState()
        .saveGeneratorCard(current.id, current.workflowId, params, markRatiosCustomized);
    },
    [currentCard],
  );

  const commitText = useCallback(
    (key: TextFieldKey, value: string) => {
      setText(key, value);
      if (sameTexts(storedTexts(currentCard().params), textsRef.current)) return;
      void save();
    },
    [currentCard, save, setText],
  );

  const startComposition = useCallback(() => setComposing(true), []);

  const endComposition = useCallback(
    (key: TextFieldKey, value: string) => {
      setComposing(false);
      commitText(key, value);
    },
    [commitText],
  );

  const switchWorkflow = useCallback(
    (workflowId: string): Promise<void> => {
      const current = currentCard();
      if (current.workflowId === workflowId) return Promise.resolve();
      const params = buildCardParams(current.params, textsRef.current);
      return useStudioStore.getState().saveGeneratorCard(current.id, workflowId, params, false);
    },
    [currentCard],
  );

  const dispatch = useCallback((): Promise<void> => {
    const current = currentCard();
    const params = buildCardParams(current.params, textsRef.current);
    return useStudioStore.getState().triggerBatchGeneration(current.id, current.workflowId, params);
  }, [currentCard]);

  return {
    texts: shown,
    changeText: setText,
    commitText,
    startComposition,
    endComposition,
    save,
    switchWorkflow,
    dispatch,
    currentCard,
    currentTexts,
  };
}
