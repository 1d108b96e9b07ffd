// The support modules for bash scripts (the shell benches):
//
//   node tests/support/cli.mjs x11 [--size WxH] [--black-root] [--no-window-manager]
//       starts a display (display.mjs), prints its DISPLAY value on a line of its own, and keeps it
//       until this process gets SIGTERM, SIGINT or SIGHUP; then ends it and exits.
//   node tests/support/cli.mjs tree <pid>
//       prints <pid> and every process below it, one a line (process.mjs).
import { startX } from './display.mjs';
import { descendants } from './process.mjs';

const [command, ...args] = process.argv.slice(2);

if (command === 'x11') {
  const size = args.includes('--size') ? args[args.indexOf('--size') + 1] : '1600x1200';
  const [width, height] = size.split('x').map(Number);
  const x = await startX({ width, height, blackRoot: args.includes('--black-root'), windowManager: !args.includes('--no-window-manager') });
  let closing = null;
  const stop = () => {
    closing ??= x.close().then(() => process.exit(0), (error) => {
      console.error(error.message);
      process.exit(1);
    });
  };
  for (const name of ['SIGTERM', 'SIGINT', 'SIGHUP']) process.on(name, stop);
  console.log(x.display);
  // Kept alive until a signal arrives.
  setInterval(() => {}, 1 << 30);
} else if (command === 'tree') {
  const pid = Number(args[0]);
  console.log([pid, ...descendants(pid)].join('\n'));
} else {
  console.error('usage: cli.mjs x11 [--size WxH] [--black-root] [--no-window-manager] | cli.mjs tree <pid>');
  process.exit(2);
}
