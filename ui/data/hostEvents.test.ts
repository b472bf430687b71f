import { afterEach, describe, expect, it, vi } from 'vitest';
import { installFakeHost, removeFakeHost } from './fakeHost';
import { HOST_EVENTS_WAKE, onHostEvent, resetHostEvents, type HostEvent } from './hostEvents';

afterEach(() => {
  resetHostEvents();
  removeFakeHost();
});

describe('host events', () => {
  it('takes what waits at once and on every wake; keeps events of a type nobody hears yet', async () => {
    const queue: HostEvent[] = [
      { type: 'later', n: 0 },
      { type: 'add-request', url: 'https://a.example/' },
    ];
    const calls = installFakeHost(() => queue.splice(0));
    const heard: HostEvent[] = [];
    const stop = onHostEvent('add-request', (event) => heard.push(event));
    await vi.waitFor(() => expect(heard).toEqual([{ type: 'add-request', url: 'https://a.example/' }]));

    queue.push({ type: 'add-request', url: 'https://b.example/' });
    window.dispatchEvent(new CustomEvent(HOST_EVENTS_WAKE));
    await vi.waitFor(() => expect(heard).toHaveLength(2));
    expect(calls.every((call) => call.cmd === 'take_host_events')).toBe(true);

    // The event of a type that had no listener is delivered when one comes, and only once.
    const later: HostEvent[] = [];
    onHostEvent('later', (event) => later.push(event));
    expect(later).toEqual([{ type: 'later', n: 0 }]);

    stop();
    queue.push({ type: 'add-request', url: 'https://c.example/' });
    window.dispatchEvent(new CustomEvent(HOST_EVENTS_WAKE));
    await vi.waitFor(() => expect(calls.length).toBeGreaterThanOrEqual(4));
    expect(heard).toHaveLength(2);
  });

  it('a wake while taking takes again afterwards, so nothing waits for the next wake', async () => {
    const queue: HostEvent[] = [];
    let release: () => void = () => {};
    let first = true;
    installFakeHost(async () => {
      if (first) {
        first = false;
        await new Promise<void>((resolve) => (release = resolve));
        return []; // what waited when this take began
      }
      return queue.splice(0);
    });
    const heard: unknown[] = [];
    onHostEvent('x', (event) => heard.push(event.n));
    queue.push({ type: 'x', n: 1 });
    window.dispatchEvent(new CustomEvent(HOST_EVENTS_WAKE));
    release();
    await vi.waitFor(() => expect(heard).toEqual([1]));
  });
});
