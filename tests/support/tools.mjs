// Tools a test needs from the system: a missing one fails the test, naming the Debian package that
// installs it; nothing is skipped.
import { accessSync, constants } from 'node:fs';
import { delimiter, join } from 'node:path';

/** The full path of an executable on PATH, or null. */
export function which(tool) {
  for (const folder of (process.env.PATH ?? '').split(delimiter)) {
    if (folder === '') continue;
    try {
      accessSync(join(folder, tool), constants.X_OK);
      return join(folder, tool);
    } catch {
      // not in this folder
    }
  }
  return null;
}

/** Throws unless every tool of `packages` (tool name to Debian package) is on PATH. */
export function requireTools(packages) {
  const missing = Object.entries(packages).filter(([tool]) => which(tool) === null);
  if (missing.length > 0) {
    throw new Error(
      missing.map(([tool, pkg]) => `${tool} is missing: install the Debian package ${pkg}`).join('; ') +
        ' (scripts/install-deps.sh installs them)',
    );
  }
}
