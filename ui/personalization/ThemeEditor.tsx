import type { CSSProperties } from 'react';
import type { CustomTheme } from '../data/types';
import { storeCustomTheme } from '../data/preferences';

export interface ThemeEditorProps {
  customTheme: CustomTheme;
  /** Each colour change, at once; App puts the record into `customTheme` (memory only). */
  onChange(next: CustomTheme): void;
  /**
   * Called after the editor has stored the shown record under "customTheme"; App then sets the
   * theme to "custom" and closes the dialog. App need not store the record itself.
   */
  onApply(): void;
  /** Back to the picker; the edits stay in memory, unsaved. */
  onBack(): void;
}

type ColourField = keyof Omit<CustomTheme, 'name'>;

const FIELDS: readonly [ColourField, string][] = [
  ['backgroundColor', '背景颜色'],
  ['cardBackground', '卡片背景色'],
  ['textColor', '文字颜色'],
  ['accentColor', '强调色'],
];

const rowButton: CSSProperties = { flex: 1, padding: '8px 16px', borderRadius: '4px', cursor: 'pointer' };

export function ThemeEditor({ customTheme, onChange, onApply, onBack }: ThemeEditorProps) {
  return (
    <div>
      {FIELDS.map(([field, text]) => (
        <div key={field} style={{ marginBottom: '20px' }}>
          <label htmlFor={`custom-theme-${field}`} style={{ display: 'block', marginBottom: '8px' }}>
            {text}
          </label>
          <input
            id={`custom-theme-${field}`}
            type="color"
            value={customTheme[field]}
            onChange={(event) => onChange({ ...customTheme, [field]: event.target.value })}
            style={{ width: '100%', height: '40px', borderRadius: '4px', border: '1px solid #ddd' }}
          />
        </div>
      ))}
      <div style={{ display: 'flex', gap: '8px' }}>
        <button
          type="button"
          onClick={() => {
            storeCustomTheme(customTheme);
            onApply();
          }}
          style={{ ...rowButton, border: 'none', background: '#3b82f6', color: '#1e1e1e' }}
        >
          应用自定义主题
        </button>
        <button
          type="button"
          onClick={onBack}
          style={{ ...rowButton, border: '1px solid #ddd', background: 'white', color: '#111827' }}
        >
          返回
        </button>
      </div>
    </div>
  );
}
