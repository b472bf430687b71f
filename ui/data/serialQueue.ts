// Runs asynchronous jobs strictly one after another. Position writes of two quick drops would
// otherwise interleave at the host, leaving a stored order that neither drop produced.

export interface SerialQueue {
  /** Starts `job` once every earlier job has settled; resolves or rejects with the job's outcome. */
  run<T>(job: () => Promise<T>): Promise<T>;
  /** Settles once every job queued so far has settled. */
  idle(): Promise<void>;
}

export function createSerialQueue(): SerialQueue {
  let tail: Promise<unknown> = Promise.resolve();
  return {
    run<T>(job: () => Promise<T>): Promise<T> {
      const result = tail.then(job);
      // A failed job must not stop the ones queued behind it.
      tail = result.catch(() => undefined);
      return result;
    },
    idle(): Promise<void> {
      return tail.then(() => undefined);
    },
  };
}
