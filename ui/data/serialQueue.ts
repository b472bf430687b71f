// Runs asynchronous jobs strictly one after another. Position writes of two quick drops would
// otherwise interleave at the host, leaving a stored order that neither drop produced.

export interface SerialQueue {
  /**
   * Runs `job` once every earlier job has settled; resolves or rejects with the job's outcome. On an
   * idle queue the job starts at once, inside the caller: a drop's write then leaves before the
   * board re-renders for it, instead of waiting behind that render.
   */
  run<T>(job: () => Promise<T>): Promise<T>;
  /** Settles once every job queued so far has settled. */
  idle(): Promise<void>;
}

function startNow<T>(job: () => Promise<T>): Promise<T> {
  try {
    return Promise.resolve(job());
  } catch (error) {
    return Promise.reject(error);
  }
}

export function createSerialQueue(): SerialQueue {
  let tail: Promise<unknown> = Promise.resolve();
  let unsettled = 0;
  return {
    run<T>(job: () => Promise<T>): Promise<T> {
      const result = unsettled === 0 ? startNow(job) : tail.then(job);
      unsettled += 1;
      // A failed job must not stop the ones queued behind it.
      tail = result.then(
        () => void (unsettled -= 1),
        () => void (unsettled -= 1),
      );
      return result;
    },
    idle(): Promise<void> {
      return tail.then(() => undefined);
    },
  };
}
