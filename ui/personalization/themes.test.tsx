import { fireEvent, render, screen } from '@testing-library/react';
import { useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { installStylesheet } from '../styles/testStylesheet';
import { applyStartTheme, applyTheme, CUSTOM_THEME_PROPERTIES, DEFAULT_CUSTOM_THEME, startTheme, THEME_IDS, type StartTheme } from './themes';
import { ThemeEditor } from './ThemeEditor';
import { ThemePicker } from './ThemePicker';
import { useTheme } from './useTheme';

const themeClasses = () => [...document.body.classList].filter((c) => c.endsWith('-theme'));
const rootProperty = (name: string) => document.documentElement.style.getPropertyValue(name);

beforeEach(() => {
  localStorage.clear();
  document.body.className = '';
  document.documentElement.removeAttribute('style');
});
afterEach(() => localStorage.clear());

describe('applyTheme', () => {
  it.each(THEME_IDS.map((id) => [id]))('%s: its class alone, stored under "theme"', (id) => {
    document.body.classList.add('dark-theme', 'custom-theme', 'keep-me');
    applyTheme(id, DEFAULT_CUSTOM_THEME);
    expect(themeClasses()).toEqual([`${id}-theme`]);
    expect(document.body.classList.contains('keep-me')).toBe(true);
    expect(localStorage.getItem('theme')).toBe(id);
  });

  it('sets the four custom properties for "custom" and leaves them when a preset follows', () => {
    const colours = { ...DEFAULT_CUSTOM_THEME, backgroundColor: '#101010', cardBackground: '#202020', textColor: '#303030', accentColor: '#404040' };
    applyTheme('custom', colours);
    applyTheme('ocean', DEFAULT_CUSTOM_THEME);
    expect(themeClasses()).toEqual(['ocean-theme']);
    expect([rootProperty('--custom-bg'), rootProperty('--custom-card-bg'), rootProperty('--custom-text'), rootProperty('--custom-accent')]).toEqual([
      '#101010',
      '#202020',
      '#303030',
      '#404040',
    ]);
  });

  it('does not set the custom properties under a preset', () => {
    applyTheme('dark', { ...DEFAULT_CUSTOM_THEME, backgroundColor: '#123456' });
    expect(rootProperty('--custom-bg')).toBe('');
  });

  it.each([['retro'], ['two words']])('an unknown identifier %j is stored as given and clears the old class', (id) => {
    document.body.classList.add('sunset-theme');
    expect(() => applyTheme(id, DEFAULT_CUSTOM_THEME)).not.toThrow();
    expect(themeClasses().filter((c) => c === 'sunset-theme')).toEqual([]);
    expect(localStorage.getItem('theme')).toBe(id);
  });
});

/** Wires the hook and the two dialog contents the way the root view does, start-up effect first. */
function Harness({ start }: { start?: StartTheme }) {
  const [kind, setKind] = useState<'theme' | 'themeEditor' | null>(null);
  useEffect(() => {
    const stored = localStorage.getItem('theme');
    if (stored) control.setTheme(stored);
    const custom = localStorage.getItem('customTheme');
    if (custom) control.setCustomTheme(JSON.parse(custom));
    // Once, and declared before useTheme(), as App's start-up restore is.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  const control = useTheme(start);
  return (
    <>
      <button onClick={() => setKind('theme')}>open</button>
      {kind === 'theme' && (
        <ThemePicker
          theme={control.theme}
          onSelect={(id) => {
            control.setTheme(id);
            setKind(null);
          }}
          onCustomize={() => setKind('themeEditor')}
          onClose={() => setKind(null)}
        />
      )}
      {kind === 'themeEditor' && (
        <ThemeEditor
          customTheme={control.customTheme}
          onChange={control.setCustomTheme}
          onApply={() => {
            control.setTheme('custom');
            setKind(null);
          }}
          onBack={() => setKind('theme')}
        />
      )}
    </>
  );
}

const colourInput = (label: string) => screen.getByLabelText(label) as HTMLInputElement;

describe('useTheme with the picker and the editor', () => {
  it('first start with nothing stored applies and stores "light"', () => {
    render(<Harness />);
    expect(themeClasses()).toEqual(['light-theme']);
    expect(localStorage.getItem('theme')).toBe('light');
  });

  it('a stored theme survives the first apply: start-up reads it before it is overwritten', () => {
    localStorage.setItem('theme', 'dark');
    render(<Harness />);
    expect(themeClasses()).toEqual(['dark-theme']);
    expect(localStorage.getItem('theme')).toBe('dark');
  });

  it('a stored theme is on the page before the first render, and the first render never shows another', () => {
    const stored = { ...DEFAULT_CUSTOM_THEME, accentColor: '#123456' };
    localStorage.setItem('theme', 'custom');
    localStorage.setItem('customTheme', JSON.stringify(stored));
    applyStartTheme(localStorage);
    const [accentProperty] = CUSTOM_THEME_PROPERTIES.find(([, field]) => field === 'accentColor')!;
    expect(themeClasses()).toEqual(['custom-theme']);
    expect(rootProperty(accentProperty)).toBe('#123456');
    const observer = new MutationObserver(() => undefined);
    observer.observe(document.body, { attributes: true, attributeFilter: ['class'], attributeOldValue: true });
    render(<Harness start={startTheme()} />);
    // Every class the body had on the way (each change's value before it): never another theme's.
    const passed = observer.takeRecords().map((record) => record.oldValue ?? '');
    observer.disconnect();
    const otherTheme = (classes: string) => classes.split(' ').some((c) => c.endsWith('-theme') && c !== 'custom-theme');
    expect(passed.filter(otherTheme)).toEqual([]);
    expect(themeClasses()).toEqual(['custom-theme']);
    expect(rootProperty(accentProperty)).toBe('#123456');
  });

  it('picking a preset applies and stores it and closes the picker', () => {
    render(<Harness />);
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByText('赛博朋克'));
    expect(themeClasses()).toEqual(['cyberpunk-theme']);
    expect(localStorage.getItem('theme')).toBe('cyberpunk');
    expect(screen.queryByText('关闭')).toBeNull();
  });

  it('applying the untouched custom theme stores the default record and sets its colours', () => {
    render(<Harness />);
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByText('🎨 自定义主题'));
    fireEvent.click(screen.getByText('应用自定义主题'));
    expect(themeClasses()).toEqual(['custom-theme']);
    expect(localStorage.getItem('theme')).toBe('custom');
    expect(localStorage.getItem('customTheme')).toBe(
      '{"name":"自定义","backgroundColor":"#ffffff","cardBackground":"#f9fafb","textColor":"#111827","accentColor":"#667eea"}',
    );
    expect(rootProperty('--custom-accent')).toBe('#667eea');
  });

  it('under a preset, edits left with "返回" change nothing on screen or in storage', () => {
    render(<Harness />);
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByText('🎨 自定义主题'));
    fireEvent.change(colourInput('背景颜色'), { target: { value: '#ff0000' } });
    fireEvent.click(screen.getByText('返回'));
    expect(themeClasses()).toEqual(['light-theme']);
    expect(rootProperty('--custom-bg')).toBe('');
    expect(localStorage.getItem('customTheme')).toBeNull();
    // The edit lives on in memory: the editor opened again shows it.
    fireEvent.click(screen.getByText('🎨 自定义主题'));
    expect(colourInput('背景颜色').value).toBe('#ff0000');
  });

  it('while custom is current, each colour change shows at once but is stored only on apply', () => {
    localStorage.setItem('theme', 'custom');
    localStorage.setItem('customTheme', JSON.stringify({ ...DEFAULT_CUSTOM_THEME, accentColor: '#000001' }));
    render(<Harness />);
    expect(rootProperty('--custom-accent')).toBe('#000001');
    fireEvent.click(screen.getByText('open'));
    fireEvent.click(screen.getByText('🎨 自定义主题'));
    fireEvent.change(colourInput('强调色'), { target: { value: '#00ff00' } });
    fireEvent.change(colourInput('文字颜色'), { target: { value: '#0000ff' } });
    expect(rootProperty('--custom-accent')).toBe('#00ff00');
    expect(rootProperty('--custom-text')).toBe('#0000ff');
    expect(JSON.parse(localStorage.getItem('customTheme')!).accentColor).toBe('#000001');
    fireEvent.click(screen.getByText('返回'));
    fireEvent.click(screen.getByText('关闭'));
    expect(rootProperty('--custom-accent')).toBe('#00ff00');
  });
});

describe('ThemePicker', () => {
  const presetButtons = () => screen.getAllByRole('button').slice(0, 10);

  it('lists the ten presets in order and marks the current one only', () => {
    render(<ThemePicker theme="ocean" onSelect={() => {}} onCustomize={() => {}} onClose={() => {}} />);
    expect(presetButtons().map((b) => b.textContent)).toEqual([
      '☀️浅色',
      '🌙深色',
      '🌊海洋蓝',
      '💜梦幻紫',
      '🌲森林绿',
      '🌅日落',
      '🌊海洋',
      '🌲森林',
      '🤖赛博朋克',
      '⬜极简',
    ]);
    const marked = presetButtons().filter((b) => b.style.border === '2px solid rgb(59, 130, 246)');
    expect(marked.map((b) => b.textContent)).toEqual(['🌊海洋']);
    expect(marked[0].style.transform).toBe('scale(1.05)');
  });

  it.each([['custom'], ['retro']])('marks no preset while the theme is %s', (theme) => {
    render(<ThemePicker theme={theme} onSelect={() => {}} onCustomize={() => {}} onClose={() => {}} />);
    expect(presetButtons().filter((b) => b.getAttribute('aria-pressed') === 'true')).toEqual([]);
    expect(presetButtons().every((b) => b.style.transform === 'scale(1)')).toBe(true);
  });

  it('"关闭" turns dark only under the dark theme on the page', () => {
    const removeStylesheet = installStylesheet();
    try {
      const colours = () => {
        const close = getComputedStyle(screen.getByText('关闭'));
        return [close.backgroundColor, close.color];
      };
      applyTheme('dark', DEFAULT_CUSTOM_THEME);
      const { rerender } = render(<ThemePicker theme="dark" onSelect={() => {}} onCustomize={() => {}} onClose={() => {}} />);
      expect(colours()).toEqual(['rgb(55, 65, 81)', 'rgb(249, 250, 251)']);
      applyTheme('cyberpunk', DEFAULT_CUSTOM_THEME);
      rerender(<ThemePicker theme="cyberpunk" onSelect={() => {}} onCustomize={() => {}} onClose={() => {}} />);
      expect(colours()).toEqual(['rgb(255, 255, 255)', 'rgb(17, 24, 39)']);
    } finally {
      removeStylesheet();
    }
  });
});
