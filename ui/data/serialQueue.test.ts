import { describe, expect, it } from 'vitest';
import { createSerialQueue } from './serialQueue';

const later = () => new Promise<void>((resolve) => setTimeout(resolve, 1));

describe('serial queue', () => {
  it('starts a job at once when idle, and each later one only after the one before has settled', async () => {
    const queue = createSerialQueue();
    const log: string[] = [];
    const job = (name: string, fail = false) => async () => {
      log.push(`${name} start`);
      await later();
      log.push(`${name} end`);
      if (fail) throw `${name} failed`;
      return name;
    };
    const a = queue.run(job('a', true));
    expect(log).toEqual(['a start']);
    const b = queue.run(job('b'));
    const c = queue.run(job('c'));
    expect(log).toEqual(['a start']);
    await expect(a).rejects.toBe('a failed');
    await expect(b).resolves.toBe('b');
    await expect(c).resolves.toBe('c');
    expect(log).toEqual(['a start', 'a end', 'b start', 'b end', 'c start', 'c end']);

    await queue.idle();
    queue.run(job('d'));
    expect(log.at(-1)).toBe('d start');
    await queue.idle();
    expect(log.at(-1)).toBe('d end');
  });

  it('a job that throws before its first wait rejects without stopping the queue', async () => {
    const queue = createSerialQueue();
    const broken = queue.run(() => {
      throw new Error('at once');
    });
    await expect(broken).rejects.toThrow('at once');
    await expect(queue.run(async () => 'next')).resolves.toBe('next');
  });
});
