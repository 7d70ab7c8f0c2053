// A text field of the generator card: typing changes only the card's local text; the text is
// saved when the field loses focus and at the end of an input-method composition.
import { memo, useCallback, type ChangeEvent, type CompositionEvent, type FocusEvent } from 'react';
import type { TextFieldKey } from './cardLogic';
import { NO_DRAG } from './parts';

type FieldElement = HTMLInputElement | HTMLTextAreaElement;

export interface CardTextFieldProps {
  fieldKey: TextFieldKey;
  value: string;
  placeholder: string;
  label?: string;
  rows?: number;
  className?: string;
  onChangeText: (key: TextFieldKey, value: string) => void;
  onCommitText: (key: TextFieldKey, value: string) => void;
  onCompositionStart: () => void;
  onCompositionEnd: (key: TextFieldKey, value: string) => void;
}

export const CardTextField = memo(function CardTextField({
  fieldKey,
  value,
  placeholder,
  label,
  rows,
  className = '',
  onChangeText,
  onCommitText,
  onCompositionStart,
  onCompositionEnd,
}: CardTextFieldProps) {
  const handleChange = useCallback(
    (event: ChangeEvent<FieldElement>) => onChangeText(fieldKey, event.target.value),
    [fieldKey, onChangeText],
  );
  const handleBlur = useCallback(
    (event: FocusEvent<FieldElement>) => onCommitText(fieldKey, event.currentTarget.value),
    [fieldKey, onCommitText],
  );
  const handleCompositionEnd = useCallback(
    (event: CompositionEvent<FieldElement>) => onCompositionEnd(fieldKey, event.currentTarget.value),
    [fieldKey, onCompositionEnd],
  );

  const common = {
    value,
    placeholder,
    'aria-label': label,
    onChange: handleChange,
    onBlur: handleBlur,
    onCompositionStart,
    onCompositionEnd: handleCompositionEnd,
    className: `pop-input ${NO_DRAG} w-full rounded-lg px-2.5 outline-none placeholder:text-[var(--text-secondary)] placeholder:opacity-70 ${className}`,
  };
  return rows ? <textarea {...common} rows={rows} /> : <input type="text" {...common} />;
});
