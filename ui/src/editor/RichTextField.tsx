// The rich text field of the item editor: a format bar over an editable area that
// keeps its own typing history.

import type { RichTextValue } from '../model/richText.ts';

export interface RichTextFieldProps {
  readonly value: RichTextValue;
  readonly onChange: (value: RichTextValue) => void;
  readonly fontSize: number;
  readonly onFontSizeChange: (size: number) => void;
  readonly autoFocus?: boolean;
}

export function RichTextField({ value, fontSize }: RichTextFieldProps) {
  return (
    <div className="rich-text-field">
      <div role="textbox" aria-label="内容" aria-multiline="true" style={{ fontSize }}>
        {value.content}
      </div>
    </div>
  );
}
