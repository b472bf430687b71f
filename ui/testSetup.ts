// Loaded before every test file. The program reports to the console on purpose (the messages are
// part of its behaviour), so every test starts with console.log and console.error as silent spies:
// a test asserts on them with expect(console.error)… and the run's output stays readable.
import { afterEach, beforeEach, vi } from 'vitest';

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
});
