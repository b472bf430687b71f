import { act, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { installStylesheet } from '../styles/testStylesheet';
import { INVALID_MOMENT_MESSAGE, type TimerMode } from './timer';
import { TimerDisplay } from './TimerDisplay';
import { TimerSetup } from './TimerSetup';
import { useTimer, type TimerRestoreValues } from './useTimer';

const NOW = new Date(2025, 0, 31, 8, 0, 0, 0);

/** The root view's use of the timer: stored values, header slot, setup dialog; counts its own renders. */
let hostRenders = 0;
function Host({ restored }: { restored?: TimerRestoreValues }) {
  hostRenders += 1;
  const [setupOpen, setSetupOpen] = useState(false);
  // Handed over at the first render, as App hands over what it read from storage.
  const timer = useTimer(undefined, restored);
  return (
    <>
      {(timer.startDate || timer.targetDate) && <TimerDisplay text={timer.text} style={timer.style} onReset={timer.reset} />}
      <button onClick={() => setSetupOpen(true)}>设置</button>
      {setupOpen && (
        <TimerSetup
          style={timer.style}
          onStyleChange={timer.setStyle}
          onStart={(mode, moment) => {
            timer.start(mode, moment);
            setSetupOpen(false);
          }}
          onCancel={() => setSetupOpen(false)}
        />
      )}
    </>
  );
}

const display = () => document.querySelector('.timer-display');
const input = (name: string) => document.querySelector(`input[name="${name}"]`) as HTMLInputElement;

function startFromSetup(mode: TimerMode, date: string, time: string) {
  fireEvent.click(screen.getByText('设置'));
  fireEvent.click(screen.getByText(mode === 'countup' ? '⏱️ 正计时' : '⏲️ 倒计时'));
  fireEvent.change(input('date'), { target: { value: date } });
  fireEvent.change(input('time'), { target: { value: time } });
  fireEvent.click(screen.getByText('开始计时'));
}

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  localStorage.clear();
  hostRenders = 0;
});
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('running a timer', () => {
  it('a countdown shows its text at once, ticks every second, and a tick re-renders only the display', () => {
    render(<Host />);
    startFromSetup('countdown', '2025-02-01', '09:00');
    expect(screen.queryByText('开始计时')).toBeNull();
    expect(display()?.textContent).toBe('还剩 1天 1时 0分 0秒');
    expect(display()?.className).toBe('timer-display timer-gradient');
    expect(localStorage.getItem('targetDate')).toBe(new Date(2025, 1, 1, 9, 0).toISOString());
    expect(localStorage.getItem('timerMode')).toBe('countdown');
    expect(localStorage.getItem('timerStartDate')).toBeNull();

    const rendersBefore = hostRenders;
    act(() => vi.advanceTimersByTime(999));
    expect(display()?.textContent).toBe('还剩 1天 1时 0分 0秒');
    act(() => vi.advanceTimersByTime(1));
    expect(display()?.textContent).toBe('还剩 1天 0时 59分 59秒');
    act(() => vi.advanceTimersByTime(5000));
    expect(display()?.textContent).toBe('还剩 1天 0时 59分 54秒');
    expect(hostRenders).toBe(rendersBefore);
  });

  it('a countdown reaching its target switches to "已超时" and keeps counting', () => {
    render(<Host restored={{ mode: 'countdown', targetDate: new Date(NOW.getTime() + 2000) }} />);
    expect(display()?.textContent).toBe('还剩 0天 0时 0分 2秒');
    act(() => vi.advanceTimersByTime(2000));
    expect(display()?.textContent).toBe('已超时 0天 0时 0分 0秒');
    act(() => vi.advanceTimersByTime(3000));
    expect(display()?.textContent).toBe('已超时 0天 0时 0分 3秒');
  });

  it('a count-up after a countdown replaces it and leaves the countdown target stored', () => {
    render(<Host />);
    startFromSetup('countdown', '2025-02-01', '09:00');
    startFromSetup('countup', '2025-01-30', '08:00');
    expect(display()?.textContent).toBe('已经过去 1天 0时 0分 0秒');
    expect(localStorage.getItem('timerStartDate')).toBe(new Date(2025, 0, 30, 8, 0).toISOString());
    expect(localStorage.getItem('targetDate')).toBe(new Date(2025, 1, 1, 9, 0).toISOString());
    expect(localStorage.getItem('timerMode')).toBe('countup');
  });

  it('reset removes the two dates, keeps mode and style, and hides the display', () => {
    render(<Host />);
    startFromSetup('countup', '2025-01-30', '08:00');
    startFromSetup('countdown', '2025-02-01', '09:00');
    fireEvent.click(screen.getByText('设置'));
    fireEvent.click(screen.getByText('🌈 彩虹流光'));
    fireEvent.click(screen.getByText('取消'));
    fireEvent.click(screen.getByTitle('重置计时器'));
    expect(display()).toBeNull();
    expect(localStorage.getItem('timerStartDate')).toBeNull();
    expect(localStorage.getItem('targetDate')).toBeNull();
    expect(localStorage.getItem('timerMode')).toBe('countdown');
    expect(localStorage.getItem('timerStyle')).toBe('rainbow');
    act(() => vi.advanceTimersByTime(5000));
    expect(display()).toBeNull();
  });
});

describe('restore at start', () => {
  it('continues the restored mode, shows while either date is set, and stores the same instant again', () => {
    const start = new Date(2025, 0, 30, 8, 0);
    const target = new Date(2025, 0, 31, 8, 0, 10);
    render(<Host restored={{ mode: 'countdown', startDate: start, targetDate: target, style: 'neon' }} />);
    expect(display()?.textContent).toBe('还剩 0天 0时 0分 10秒');
    expect(display()?.className).toBe('timer-display timer-neon');
    expect(localStorage.getItem('targetDate')).toBe(target.toISOString());
    expect(localStorage.getItem('timerMode')).toBe('countdown');
    // The count-up start is not the running mode's date: restored but not rewritten.
    expect(localStorage.getItem('timerStartDate')).toBeNull();
  });

  it('treats a date that is not a valid moment as absent', () => {
    render(<Host restored={{ mode: 'countup', startDate: new Date('not a date') }} />);
    expect(display()).toBeNull();
    expect(localStorage.length).toBe(0);
  });

  it('a count-up restored with a start still ahead counts towards it', () => {
    render(<Host restored={{ mode: 'countup', startDate: new Date(2025, 0, 31, 8, 1) }} />);
    expect(display()?.textContent).toBe('还有 0天 0时 1分 0秒 开始');
    act(() => vi.advanceTimersByTime(60_000));
    expect(display()?.textContent).toBe('已经过去 0天 0时 0分 0秒');
  });
});

describe('TimerSetup', () => {
  it('picking a style stores it at once and "取消" keeps it', () => {
    render(<Host />);
    fireEvent.click(screen.getByText('设置'));
    fireEvent.click(screen.getByText('💫 霓虹发光'));
    expect(localStorage.getItem('timerStyle')).toBe('neon');
    expect(screen.getByText('💫 霓虹发光').getAttribute('aria-pressed')).toBe('true');
    expect(screen.getByText('✨ 渐变光泽').getAttribute('aria-pressed')).toBe('false');
    fireEvent.click(screen.getByText('取消'));
    expect(screen.queryByText('开始计时')).toBeNull();
    expect(localStorage.getItem('timerStyle')).toBe('neon');
    expect(localStorage.getItem('timerMode')).toBeNull();
    fireEvent.click(screen.getByText('设置'));
    expect(screen.getByText('💫 霓虹发光').getAttribute('aria-pressed')).toBe('true');
  });

  it('moves "active" and the hidden mode field between the mode buttons; each opening starts at count-up', () => {
    render(<Host />);
    fireEvent.click(screen.getByText('设置'));
    const up = screen.getByText('⏱️ 正计时');
    const down = screen.getByText('⏲️ 倒计时');
    const state = () => [up.classList.contains('active'), down.classList.contains('active'), up.getAttribute('aria-pressed'), down.getAttribute('aria-pressed'), input('mode').value];
    expect(state()).toEqual([true, false, 'true', 'false', 'countup']);
    fireEvent.click(down);
    expect(state()).toEqual([false, true, 'false', 'true', 'countdown']);
    fireEvent.change(input('date'), { target: { value: '2025-02-01' } });
    fireEvent.click(screen.getByText('取消'));
    fireEvent.click(screen.getByText('设置'));
    expect([input('mode').value, input('date').value, input('time').value]).toEqual(['countup', '', '']);
  });

  it.each([
    ['275760-09-14', '00:00'],
    ['999999-12-31', '23:59'],
  ])('refuses %s %s with a message and starts nothing', (date, time) => {
    const onStart = vi.fn();
    render(<TimerSetup style="gradient" onStyleChange={() => {}} onStart={onStart} onCancel={() => {}} />);
    fireEvent.change(input('date'), { target: { value: date } });
    fireEvent.change(input('time'), { target: { value: time } });
    expect(input('date').value).toBe(date);
    fireEvent.submit(input('date').form!);
    expect(onStart).not.toHaveBeenCalled();
    expect(screen.getByRole('alert').textContent).toBe(INVALID_MOMENT_MESSAGE);
  });

  it('does nothing when date or time is empty', () => {
    const onStart = vi.fn();
    render(<TimerSetup style="gradient" onStyleChange={() => {}} onStart={onStart} onCancel={() => {}} />);
    fireEvent.change(input('date'), { target: { value: '2025-02-01' } });
    fireEvent.submit(input('date').form!);
    expect(onStart).not.toHaveBeenCalled();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  describe('colours from the stylesheet', () => {
    let removeStylesheet = () => {};
    beforeAll(() => {
      removeStylesheet = installStylesheet();
    });
    afterAll(() => removeStylesheet());
    afterEach(() => {
      document.body.className = '';
    });

    const background = (el: Element) => getComputedStyle(el).backgroundColor;
    const color = (el: Element) => getComputedStyle(el).color;

    // Only the dark theme darkens the controls: every other theme keeps the white panel's look.
    it.each([
      ['dark', 'rgb(55, 65, 81)', 'rgb(249, 250, 251)', 'rgb(76, 29, 149)'],
      ['cyberpunk', 'rgb(255, 255, 255)', 'rgb(17, 24, 39)', 'rgb(237, 233, 254)'],
      ['light', 'rgb(255, 255, 255)', 'rgb(17, 24, 39)', 'rgb(237, 233, 254)'],
    ])('under %s the fields, cancel, the modes and the styles take their colours', (theme, control, text, chosen) => {
      document.body.className = `${theme}-theme`;
      render(<TimerSetup style="glass" onStyleChange={() => {}} onStart={() => {}} onCancel={() => {}} />);
      const unchosen = [input('date'), input('time'), screen.getByText('取消'), screen.getByText('✨ 渐变光泽'), screen.getByText('⏲️ 倒计时')];
      for (const el of unchosen) {
        expect([background(el), color(el)]).toEqual([control, text]);
      }
      for (const current of [screen.getByText('🔮 玻璃质感'), screen.getByText('⏱️ 正计时')]) {
        expect([background(current), color(current)]).toEqual([chosen, text]);
      }
    });
  });
});
