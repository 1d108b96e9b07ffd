// The shell's main window as the shell itself declares it (`mainWindow` in shell/core/app.hpp): its
// title, the page's size and its minimum size, for tests that check the real window against them; and
// the application identifier the build gives it (shell/CMakeLists.txt), which names its storage folders.
import { readdirSync, readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';

const HEADER = fileURLToPath(new URL('../../shell/core/app.hpp', import.meta.url));
const BUILD = fileURLToPath(new URL('../../shell/CMakeLists.txt', import.meta.url));

/** { title, width, height, minWidth, minHeight } from the header's designated initializer. */
export function mainWindow() {
  const source = readFileSync(HEADER, 'utf8');
  const block = /mainWindow\{([\s\S]*?)\n\};/.exec(source)?.[1];
  if (block === undefined) throw new Error(`no mainWindow in ${HEADER}`);
  const field = (name, pattern) => {
    const found = new RegExp(`\\.${name} = ${pattern},`).exec(block);
    if (found === null) throw new Error(`no .${name} in mainWindow of ${HEADER}`);
    return found[1];
  };
  const size = (name) => Number(field(name, '(\\d+)'));
  return {
    // A C++ string literal with \u escapes reads as JSON's.
    title: JSON.parse(field('title', '("(?:[^"\\\\]|\\\\.)*")')),
    width: size('width'),
    height: size('height'),
    minWidth: size('minWidth'),
    minHeight: size('minHeight'),
  };
}

/** The application identifier, as SOAKWELL_APP_ID is set in the shell's build. */
export function appId() {
  const id = /^set\(SOAKWELL_APP_ID "([^"]+)"\)$/m.exec(readFileSync(BUILD, 'utf8'))?.[1];
  if (id === undefined) throw new Error(`no SOAKWELL_APP_ID in ${BUILD}`);
  return id;
}

/** What the shell adds to the start page's query where GL is software (`softwareGlParameter`). */
export function softwareGlParameter() {
  const parameter = /softwareGlParameter = "([^"]+)";/.exec(readFileSync(HEADER, 'utf8'))?.[1];
  if (parameter === undefined) throw new Error(`no softwareGlParameter in ${HEADER}`);
  return parameter;
}

/**
 * Whether the shell finds GL software here, as it decides: no DRM render node, or Mesa told so by
 * LIBGL_ALWAYS_SOFTWARE (in `env`, the shell's environment).
 */
export function shellDrawsInSoftware(env = process.env) {
  let nodes = [];
  try {
    nodes = readdirSync('/dev/dri').filter((name) => name.startsWith('renderD'));
  } catch {
    // No /dev/dri at all: no render node.
  }
  return nodes.length === 0 || /^(1|t|true|y|yes)$/i.test(env.LIBGL_ALWAYS_SOFTWARE ?? '');
}
