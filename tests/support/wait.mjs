// Waiting on things that come in their own time: a probe's answer, a line on a process's output.

export const delay = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

/**
 * Polls `probe` (sync or async) every `interval` ms until it returns a value other than undefined, null
 * or false, and resolves with that value; fails with "timed out waiting for <what>" after `ms`.
 */
export async function until(probe, what, ms = 120_000, { interval = 50 } = {}) {
  const deadline = Date.now() + ms;
  for (;;) {
    const value = await probe();
    if (value !== undefined && value !== false && value !== null) return value;
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await delay(interval);
  }
}

/**
 * Keeps every line a readable stream gives, each with its arrival time (ms since the epoch), as
 * `lines` ({ at, line }); a last line without its newline counts once the stream ends.
 */
export function collectLines(stream) {
  const lines = [];
  let pending = '';
  stream.setEncoding('utf8');
  stream.on('data', (chunk) => {
    const parts = (pending + chunk).split('\n');
    pending = parts.pop();
    const at = Date.now();
    for (const line of parts) lines.push({ at, line });
  });
  stream.on('end', () => {
    if (pending !== '') lines.push({ at: Date.now(), line: pending });
    pending = '';
  });
  return lines;
}

/**
 * The first collected line that `match` (a string the line starts with, a RegExp, or a predicate)
 * finds, once it is there; fails after `ms`, or at once when `alive()` says the writer has ended.
 */
export function untilLine(lines, match, ms, { what, alive = () => true } = {}) {
  const test =
    typeof match === 'string' ? (line) => line.startsWith(match) : match instanceof RegExp ? (line) => match.test(line) : match;
  const name = what ?? `a line ${typeof match === 'function' ? 'matching' : `"${match}"`}`;
  return until(
    () => {
      const found = lines.find(({ line }) => test(line));
      if (found !== undefined) return found;
      if (!alive()) throw new Error(`the process ended before ${name}`);
      return undefined;
    },
    name,
    ms,
  );
}
