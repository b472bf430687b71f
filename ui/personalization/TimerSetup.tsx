import { useState, type CSSProperties, type FormEvent } from 'react';
import { INVALID_MOMENT_MESSAGE, parseLocalMoment, TIMER_STYLES, type TimerMode, type TimerStyle } from './timer';

export interface TimerSetupProps {
  style: TimerStyle;
  /** App passes the timer's `setStyle`, which stores the choice at once. */
  onStyleChange(style: TimerStyle): void;
  /** Called with a valid moment only; App starts the timer and closes the dialog. */
  onStart(mode: TimerMode, moment: Date): void;
  onCancel(): void;
}

const block: CSSProperties = { marginBottom: '16px' };
const label: CSSProperties = { display: 'block', marginBottom: '8px' };
const twoColumns: CSSProperties = { display: 'grid', gridTemplateColumns: '1fr 1fr', gap: '8px' };
const fieldLook: CSSProperties = { width: '100%', padding: '8px', borderRadius: '4px', border: '1px solid #ddd' };

const MODES: readonly { value: TimerMode; text: string }[] = [
  { value: 'countup', text: '⏱️ 正计时' },
  { value: 'countdown', text: '⏲️ 倒计时' },
];

/**
 * The timer setup form. Built afresh on each opening: mode count-up, date and time empty. Style
 * buttons act at once, independent of the submit.
 */
export function TimerSetup({ style, onStyleChange, onStart, onCancel }: TimerSetupProps) {
  const [mode, setMode] = useState<TimerMode>('countup');
  const [error, setError] = useState('');
  // The date and time inputs alike: typing into either clears a shown error.
  const field = { required: true, className: 'panel-control', style: fieldLook, onInput: () => setError('') };

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const data = new FormData(event.currentTarget);
    const date = String(data.get('date') ?? '');
    const time = String(data.get('time') ?? '');
    const chosenMode: TimerMode = data.get('mode') === 'countdown' ? 'countdown' : 'countup';
    if (!date || !time) return;
    const moment = parseLocalMoment(date, time);
    if (!moment) {
      setError(INVALID_MOMENT_MESSAGE);
      return;
    }
    onStart(chosenMode, moment);
  };

  return (
    <form onSubmit={submit}>
      <div style={block}>
        <label style={label}>计时器模式</label>
        <div style={twoColumns}>
          {MODES.map(({ value, text }) => {
            const active = value === mode;
            // The chosen mode is marked the way the chosen style is, so the two rows read alike.
            return (
              <button
                key={value}
                type="button"
                className={`panel-control timer-style-choice mode-btn mode-btn-${value}${active ? ' active' : ''}`}
                aria-pressed={active}
                onClick={() => setMode(value)}
                style={{
                  padding: '12px',
                  borderRadius: '8px',
                  border: active ? '2px solid #667eea' : '1px solid #ddd',
                  fontWeight: active ? 600 : 400,
                  cursor: 'pointer',
                  transition: 'all 0.2s ease',
                }}
              >
                {text}
              </button>
            );
          })}
        </div>
        <input type="hidden" name="mode" value={mode} readOnly />
      </div>

      <div style={block}>
        <label style={label} htmlFor="timer-date">
          日期
        </label>
        <input id="timer-date" type="date" name="date" {...field} />
      </div>

      <div style={block}>
        <label style={label} htmlFor="timer-time">
          时间
        </label>
        <input id="timer-time" type="time" name="time" {...field} />
        {error && (
          <p role="alert" style={{ marginTop: '8px', color: '#ef4444', fontSize: '14px' }}>
            {error}
          </p>
        )}
      </div>

      <div style={block}>
        <label style={label}>计时器样式</label>
        <div style={twoColumns}>
          {TIMER_STYLES.map((def) => {
            const current = def.value === style;
            return (
              <button
                key={def.value}
                type="button"
                className="panel-control timer-style-choice"
                aria-pressed={current}
                onClick={() => onStyleChange(def.value)}
                style={{
                  padding: '12px',
                  borderRadius: '8px',
                  fontSize: '14px',
                  cursor: 'pointer',
                  transition: 'all 0.2s ease',
                  border: current ? '2px solid #667eea' : '1px solid #ddd',
                  fontWeight: current ? 600 : 400,
                }}
              >
                {def.emoji} {def.label}
              </button>
            );
          })}
        </div>
      </div>

      <div style={{ display: 'flex', justifyContent: 'flex-end', gap: '8px' }}>
        <button
          type="button"
          className="panel-control"
          onClick={onCancel}
          style={{ padding: '8px 16px', borderRadius: '4px', border: '1px solid #ddd', cursor: 'pointer' }}
        >
          取消
        </button>
        <button
          type="submit"
          style={{ padding: '8px 16px', borderRadius: '4px', border: 'none', background: '#3b82f6', color: '#1e1e1e', cursor: 'pointer' }}
        >
          开始计时
        </button>
      </div>
    </form>
  );
}
