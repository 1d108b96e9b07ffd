// The sanitizer build's real window: the product built with AddressSanitizer (and LeakSanitizer) and
// UndefinedBehaviorSanitizer opens its window, applies the page's first quality profile, is asked to
// stop and ends with status 0 and no report. The libraries' own leaks are suppressed by
// sanitizers.supp, each entry with its reason.
//
//   SOAKWELL_PROGRAM=<sanitized soakwell> node --test tests/shell/sanitizers.test.mjs
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { it } from 'node:test';
import { removeFolder, scratchFolder } from '../support/scratch.mjs';
import { runEnv, runOnce } from './shell_runs.mjs';

const SUPPRESSIONS = fileURLToPath(new URL('sanitizers.supp', import.meta.url));

it('opens and closes a window with no sanitizer report', async () => {
  const folder = scratchFolder('sanitizers');
  try {
    const home = join(folder, 'home');
    const runtime = join(folder, 'runtime');
    mkdirSync(home);
    mkdirSync(runtime, { mode: 0o700 });
    const env = await runEnv({
      HOME: home,
      XDG_RUNTIME_DIR: runtime,
      // The slow unwinder follows frames through libraries built without frame pointers, so that a
      // leak's stack shows the library it came from.
      ASAN_OPTIONS: 'detect_leaks=1:fast_unwind_on_malloc=0:halt_on_error=1',
      LSAN_OPTIONS: `suppressions=${SUPPRESSIONS}:print_suppressions=0`,
      UBSAN_OPTIONS: 'print_stacktrace=1:halt_on_error=1',
    });
    const run = await runOnce(env);
    assert.doesNotMatch(run.stderr(), /AddressSanitizer|LeakSanitizer|runtime error:/);
  } finally {
    removeFolder(folder);
  }
});
