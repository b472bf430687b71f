import type { CSSProperties } from 'react';
import { THEME_PRESETS } from './themes';

export interface ThemePickerProps {
  theme: string;
  /** App sets `theme` and closes the dialog. */
  onSelect(theme: string): void;
  /** App switches the dialog to the editor (modal kind "themeEditor"). */
  onCustomize(): void;
  onClose(): void;
}

const rowButton: CSSProperties = { flex: 1, padding: '8px 16px', borderRadius: '4px', cursor: 'pointer' };

/**
 * Swatches whose colour is too light for a white label: the nearest grey that reads at 4.5:1 on
 * that swatch.
 */
const SWATCH_TEXT: Record<string, string> = {
  blue: '#1e1e1e',
  purple: '#0f0f0f',
  green: '#393939',
  sunset: '#333333',
  ocean: '#1e1e1e',
  forest: '#393939',
};

export function ThemePicker({ theme, onSelect, onCustomize, onClose }: ThemePickerProps) {
  return (
    <div>
      <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: '12px', marginBottom: '20px' }}>
        {THEME_PRESETS.map((preset) => {
          const current = preset.name === theme;
          const lightSwatch = preset.name === 'light' || preset.name === 'minimalist';
          return (
            <button
              key={preset.name}
              type="button"
              aria-pressed={current}
              onClick={() => onSelect(preset.name)}
              style={{
                padding: '16px',
                borderRadius: '8px',
                background: preset.color,
                color: lightSwatch ? '#111827' : (SWATCH_TEXT[preset.name] ?? 'white'),
                cursor: 'pointer',
                display: 'flex',
                flexDirection: 'column',
                alignItems: 'center',
                justifyContent: 'center',
                gap: '8px',
                transition: 'all 0.2s ease',
                border: current ? '2px solid #3b82f6' : '1px solid #e5e7eb',
                transform: current ? 'scale(1.05)' : 'scale(1)',
              }}
            >
              <span style={{ fontSize: '32px' }} aria-hidden="true">
                {preset.icon}
              </span>
              <span style={{ fontWeight: 500 }}>{preset.label}</span>
            </button>
          );
        })}
      </div>
      <div style={{ display: 'flex', gap: '8px' }}>
        <button
          type="button"
          onClick={onCustomize}
          style={{ ...rowButton, border: '1px solid #3b82f6', background: 'white', color: '#1d6ff5' }}
        >
          🎨 自定义主题
        </button>
        <button type="button" className="panel-control" onClick={onClose} style={{ ...rowButton, border: '1px solid #ddd' }}>
          关闭
        </button>
      </div>
    </div>
  );
}
